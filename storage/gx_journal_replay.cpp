// A look at a journal and its replay into the files it proved
// (gxJournal::Examine, Recover, ReadPaths, ReadCommitted; gx_journal.h).
#include "storage/gx_journal.h"
#include "storage/gx_journal_detail.h"
#include "storage/io_cause.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <utility>

#include "storage/absolute_path.h"
#include "storage/folder_entry.h"
#include "storage/gx_btree.h"
#include "storage/gx_database.h"
#include "storage/gx_database_errors.h"
#include "storage/gx_page_cache.h"
#include "storage/le_int.h"


using namespace gx_journal_detail;

namespace {

// Opens the journal name for a look or a replay: not through a symbolic
// link, the user's regular file only (anything else at the name is never
// waited on). Null with the code in rc and the reason; null with rc 0 when
// nothing has the name. facts receives the file's identity.
gxFileHandle* OpenJournalFile(const std::string& jname, bool writable, int& rc,
                              std::string& reason, gxJournalFacts& facts) {
  rc = 0;
  gxFolder folder;
  std::string name;
  int error = folder.OpenFolderOf(jname, name);
  const gxEntry there = error == 0 ? folder.Look(name, &error) : gxEntry();
  if (there.kind == gxEntryKind::kNone && (error == 0 || error == ENOENT)) return nullptr;
  if (there.kind == gxEntryKind::kNone || there.kind == gxEntryKind::kOther) {
    reason = "Cannot examine the journal " + jname;
    rc = gxDBASE_FILE_OPEN_ERROR;
    return nullptr;
  }
  if (there.kind != gxEntryKind::kFile) {
    reason = "The journal " + jname + " is " + gxEntryKindText(there.kind) +
             "; nothing was replayed";
    rc = gxDBASE_FILE_OPEN_ERROR;
    return nullptr;
  }
  gxFd fd;
  gxEntry opened;
  gxFileHandle* jf = folder.OpenRegularFile(name, writable, fd, &opened) == 0
                         ? gxFileDuplicate(fd.Get())
                         : nullptr;
  if (jf != nullptr) {
    facts.identified = true;
    facts.device = opened.device;
    facts.inode = opened.inode;
  } else {
    reason = "Cannot open the journal " + jname;
    rc = gxDBASE_FILE_OPEN_ERROR;
  }
  return jf;
}

}  // namespace

int gxJournal::Examine(const char* name, const char* data_path, const char* index_path,
                       gxJournalFacts& facts, UString* reason, const PassProgress* progress) {
  facts = gxJournalFacts();
  if (reason != nullptr) reason->Clear();
  if (name == nullptr || *name == '\0') return gxDBASE_NULL_PTR;
  const std::string jname(name);
  int rc = 0;
  std::string why;
  gxJournalFacts identity;
  gxFileHandle* jf = OpenJournalFile(jname, false, rc, why, identity);
  if (jf == nullptr) {
    SetReason(reason, why);
    return rc;
  }
  Inspection in;
  rc = InspectGuarded(jf, SizeOf(jf), jname, data_path, index_path, false, facts, in, why,
                      progress);
  facts.identified = identity.identified;
  facts.device = identity.device;
  facts.inode = identity.inode;
  gxFileClose(jf);
  SetReason(reason, why);
  return rc;
}

int gxJournal::Recover(const char* name, const char* data_path, const char* index_path,
                       int* replayed, UString* reason, gxJournalFacts* facts_out,
                       const PassProgress* progress) {
  if (replayed != nullptr) *replayed = 0;
  if (reason != nullptr) reason->Clear();
  gxJournalFacts local_facts;
  gxJournalFacts& facts = facts_out != nullptr ? *facts_out : local_facts;
  facts = gxJournalFacts();
  if (name == nullptr || *name == '\0') return gxDBASE_NULL_PTR;
  const std::string jname(name);

  int rc = 0;
  std::string why;
  gxJournalFacts identity;
  gxFileHandle* jf = OpenJournalFile(jname, true, rc, why, identity);
  if (jf == nullptr) {
    SetReason(reason, why);
    return rc;
  }
  const std::uint64_t file_size = SizeOf(jf);
  Inspection in;
  rc = InspectGuarded(jf, file_size, jname, data_path, index_path, true, facts, in, why,
                      progress);
  facts.identified = identity.identified;
  facts.device = identity.device;
  facts.inode = identity.inode;
  if (rc != 0 || in.header == HeaderRead::kNone) {
    gxFileClose(jf);
    SetReason(reason, why);
    return rc;
  }
  switch (facts.fit) {
    case gxJournalFit::kLaterVersion:
      gxFileClose(jf);
      SetReason(reason, "The journal " + jname + " was written by a later version of the program" +
                            " (journal version " + std::to_string(facts.version) +
                            "); nothing was replayed");
      return gxDBASE_VERSION_MISMATCH;
    case gxJournalFit::kOtherFiles:
    case gxJournalFit::kOtherState:
      gxFileClose(jf);
      SetReason(reason, why);
      return gxDBASE_PATH_ERROR;
    case gxJournalFit::kDamaged:
      gxFileClose(jf);
      SetReason(reason, why);
      return gxDBASE_CHECKSUM_ERROR;
    case gxJournalFit::kNothing:
    case gxJournalFit::kOwn:
    case gxJournalFit::kEarlierBuild:
      break;
  }

  const HeaderInfo& info = in.info;
  const ScanResult& scan = in.scan;
  // Whether the replay changed a database file. Transactions whose pages
  // the files already held (the journal is checkpointed only now and then,
  // so a stop between saves leaves saves that were written back) are made
  // durable but not counted as replayed.
  bool changed = false;

  if (scan.transactions > 0) {
    // The descriptors the proof read: nothing is opened again by name.
    std::vector<gxFileHandle*> files(info.count, nullptr);
    std::string failed;
    for (std::uint32_t i = 0; i < info.count && rc == 0; ++i) {
      if (in.left[i]) continue;
      files[i] = in.files[in.target[i]];
      if (files[i] == nullptr) {
        rc = gxDBASE_FILE_OPEN_ERROR;
        failed = "Cannot open " + in.expected[in.target[i]] + " to replay the journal " + jname +
                 ": " + std::strerror(ENOENT);
      }
    }
    // A name that no longer names the file proved (another version renamed
    // in meanwhile) is not written: the journal is kept for it.
    auto renamed = [&]() {
      for (std::uint32_t i = 0; i < info.count; ++i) {
        if (files[i] != nullptr && !NameIsFile(in.expected[in.target[i]], files[i])) {
          facts.fit = gxJournalFit::kOtherState;
          facts.differing_file = in.target[i];
          return static_cast<int>(i);
        }
      }
      return -1;
    };
    if (rc == 0) {
      const int moved = renamed();
      if (moved >= 0) {
        SetReason(reason, "The journal " + jname + " was not replayed: " +
                              in.expected[in.target[static_cast<std::uint32_t>(moved)]] +
                              " was replaced while the journal was being checked; nothing was "
                              "written");
        gxFileClose(jf);
        return gxDBASE_PATH_ERROR;
      }
    }
    // An earlier build's journal is marked changed now, so that its files,
    // written from here on, do not show it stale to a replay that follows
    // one cut short.
    if (rc == 0 && facts.fit == gxJournalFit::kEarlierBuild &&
        (futimens(jf->fd, nullptr) != 0 || gxFileFlush(jf) != 0)) {
      rc = gxDBASE_FILE_WRITE_ERROR;
      failed = "Cannot mark the journal " + jname + " before replaying it: " +
               std::strerror(errno);
    }
    std::vector<std::uint64_t> sizes_before(info.count, 0);
    for (std::uint32_t i = 0; i < info.count && rc == 0; ++i) sizes_before[i] = SizeOf(files[i]);
    // A replay makes a file no longer than it is or than the journal's
    // frames reach: a size past both is no size this program committed
    // (an earlier build's journal, whose header records no start size, is
    // held to it here).
    for (std::uint32_t i = 0; i < info.count && rc == 0; ++i) {
      const std::uint64_t limit = std::max(sizes_before[i], scan.reach[i]);
      if (static_cast<std::uint64_t>(scan.sizes[i]) > limit) {
        rc = gxDBASE_FILE_CORRUPT;
        failed = "The journal " + jname + " gives " + in.expected[in.target[i]] + " a size of " +
                 std::to_string(scan.sizes[i]) + " bytes, past what its pages reach (" +
                 std::to_string(limit) + " bytes); nothing was replayed";
      }
    }
    if (rc == 0) {
      std::unique_ptr<unsigned char[]> page(new (std::nothrow) unsigned char[2 * gxJournalPageSize]);
      if (!page) {
        rc = gxDBASE_MEM_ALLOC_ERROR;
        failed = "Out of memory replaying the journal " + jname;
      }
      unsigned char* stored = page ? page.get() + gxJournalPageSize : nullptr;
      for (auto it = scan.committed.begin(); rc == 0 && it != scan.committed.end(); ++it) {
        std::uint32_t fi = it->first.first;
        if (in.left[fi]) continue;
        std::uint64_t at = it->first.second * gxJournalPageSize;
        const std::uint64_t size = static_cast<std::uint64_t>(scan.sizes[fi]);
        if (at >= size) continue;
        // Only as far as the file's size reaches into the page, as the
        // write-back writes it.
        const std::size_t n =
            static_cast<std::size_t>(std::min<std::uint64_t>(gxJournalPageSize, size - at));
        if (gxFileReadAt(jf, page.get(), gxJournalPageSize, it->second) != gxJournalPageSize) {
          rc = gxDBASE_FILE_WRITE_ERROR;
          failed = gxWithIoCause(("Cannot read the journal " + jname).c_str(), gxFileError(jf));
        } else if (HoldsPage(files[fi], stored, page.get(), at, size)) {
          // The file holds the page already (written back before the stop).
        } else if (gxFileWriteAt(files[fi], page.get(), n, at) != n) {
          rc = gxDBASE_FILE_WRITE_ERROR;
          failed = gxWithIoCause(
              ("Cannot write " + in.expected[in.target[fi]] + " while replaying " + jname).c_str(),
              gxFileError(files[fi]));
        } else {
          changed = true;
        }
      }
    }
    for (std::uint32_t i = 0; i < info.count && rc == 0; ++i) {
      if (in.left[i]) continue;
      if (sizes_before[i] != static_cast<std::uint64_t>(scan.sizes[i])) changed = true;
      if (gxFileSetSize(files[i], static_cast<std::uint64_t>(scan.sizes[i])) != 0 ||
          gxFileFlush(files[i]) != 0) {
        rc = gxDBASE_FILE_WRITE_ERROR;
        failed = gxWithIoCause(("Cannot size or flush " + in.expected[in.target[i]] +
                                " while replaying " + jname).c_str(),
                               gxFileError(files[i]));
      }
    }
    if (rc == 0) {
      const int moved = renamed();
      if (moved >= 0) {
        rc = gxDBASE_PATH_ERROR;
        failed = "The journal " + jname + " is kept: " +
                 in.expected[in.target[static_cast<std::uint32_t>(moved)]] +
                 " was replaced while the journal was being replayed, and the file there now "
                 "was not written";
      }
    }
    if (rc != 0) {
      gxFileClose(jf);
      SetReason(reason, failed);
      return rc;
    }
  }

  static const unsigned char zeros[8] = {0, 0, 0, 0, 0, 0, 0, 0};
  if (gxFileWriteAt(jf, zeros, sizeof zeros, 0) != sizeof zeros || gxFileFlush(jf) != 0) {
    gxFileClose(jf);
    SetReason(reason, "Cannot empty the journal " + jname);
    return gxDBASE_FILE_WRITE_ERROR;
  }
  if (replayed != nullptr) *replayed = changed ? scan.transactions : 0;
  gxFileClose(jf);
  return 0;
}

bool gxJournal::ReadPaths(const char* name, std::vector<std::string>& paths) {
  paths.clear();
  gxFileHandle* jf = name != nullptr ? gxFileOpenNoFollow(name, 0) : nullptr;
  if (jf == nullptr) return false;
  const bool valid = ReadPaths(jf, paths);
  gxFileClose(jf);
  return valid;
}

bool gxJournal::ReadPaths(gxFileHandle* file, std::vector<std::string>& paths) {
  paths.clear();
  if (file == nullptr) return false;
  HeaderInfo info;
  const bool valid = ReadJournalHeader(file, SizeOf(file), info) == HeaderRead::kValid;
  if (valid) paths = std::move(info.paths);
  return valid;
}

bool gxJournal::ReadCommitted(const char* name, gxJournalCommitted& out) {
  out = gxJournalCommitted();
  gxFileHandle* jf = name != nullptr ? gxFileOpenNoFollow(name, 0) : nullptr;
  if (jf == nullptr) return false;
  const bool ok = ReadCommitted(jf, out);
  gxFileClose(jf);
  return ok;
}

bool gxJournal::ReadCommitted(gxFileHandle* jf, gxJournalCommitted& out) {
  out = gxJournalCommitted();
  if (jf == nullptr) return false;
  const std::uint64_t file_size = SizeOf(jf);
  HeaderInfo info;
  bool ok = ReadJournalHeader(jf, file_size, info) == HeaderRead::kValid &&
            info.version == gxJournalVersion && info.starts.size() == info.count;
  if (ok) {
    ScanResult scan;
    ScanRecords(jf, file_size, info, scan);
    out.paths = info.paths;
    out.start_sizes = info.start_sizes;
    out.starts = info.starts;
    out.transactions = scan.transactions;
    if (scan.transactions > 0) {
      out.sizes = scan.sizes;
    } else {
      for (std::uint64_t size : info.start_sizes) out.sizes.push_back(static_cast<std::int64_t>(size));
    }
    for (const auto& entry : scan.committed) {
      gxJournalCommitted::Page page;
      page.file = entry.first.first;
      page.page = entry.first.second;
      const auto start = scan.starts.find(entry.first);
      if (start == scan.starts.end()) {
        ok = false;  // every page written has its start state recorded
        break;
      }
      page.start = start->second;
      page.data.resize(gxJournalPageSize);
      if (gxFileReadAt(jf, page.data.data(), gxJournalPageSize, entry.second) != gxJournalPageSize) {
        ok = false;
        break;
      }
      // The frame before the data names its transaction.
      unsigned char frame[gxJournalFrameHeaderSize];
      if (entry.second >= gxJournalFrameHeaderSize &&
          gxFileReadAt(jf, frame, sizeof frame, entry.second - gxJournalFrameHeaderSize) ==
              sizeof frame &&
          std::memcmp(frame, "WFRM", 4) == 0) {
        page.sequence = static_cast<std::uint32_t>(frame[12]) |
                        static_cast<std::uint32_t>(frame[13]) << 8 |
                        static_cast<std::uint32_t>(frame[14]) << 16 |
                        static_cast<std::uint32_t>(frame[15]) << 24;
      }
      out.pages.push_back(std::move(page));
    }
  }
  if (!ok) out = gxJournalCommitted();
  return ok;
}
