// The proof that a journal was written for the files beside it, in a state
// it started from or made (what it proves: gx_journal.h).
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


namespace gx_journal_detail {

// Whether the file holds a page image already, as far as the file's
// committed size reaches into the page (what lies beyond is cut off).
bool HoldsPage(gxFileHandle* file, unsigned char* scratch, const unsigned char* image,
               std::uint64_t at, std::uint64_t committed_size) {
  const std::size_t n = static_cast<std::size_t>(
      committed_size - at < gxJournalPageSize ? committed_size - at : gxJournalPageSize);
  return gxFileReadAt(file, scratch, n, at) == n && std::memcmp(scratch, image, n) == 0;
}

// The last component of a normalised absolute path.
std::string LastComponent(const std::string& normal) {
  const std::size_t slash = normal.rfind('/');
  return slash == std::string::npos ? normal : normal.substr(slash + 1);
}

// Which of the caller's files (given as normalised absolute paths, either
// may be empty) each header entry is: by path; for version 2 then by file
// name, then by position. False when the entries cannot all be given a
// file of their own.
bool MapEntries(const HeaderInfo& info, const std::string expected_norm[2],
                std::vector<int>& target) {
  const std::uint32_t n = info.count;
  auto complete = [&](const std::vector<int>& t) {
    bool used[2] = {false, false};
    for (int k : t) {
      if (k < 0 || used[k]) return false;
      used[k] = true;
    }
    return true;
  };
  std::vector<int> by_path(n, -1);
  std::vector<int> by_name(n, -1);
  for (std::uint32_t i = 0; i < n; ++i) {
    const std::string norm = NormalisePath(info.paths[i]);
    if (norm.empty()) continue;
    const std::string name = LastComponent(norm);
    int named = -1;
    for (int k = 0; k < 2; ++k) {
      if (expected_norm[k].empty()) continue;
      if (expected_norm[k] == norm) by_path[i] = k;
      if (!name.empty() && LastComponent(expected_norm[k]) == name) {
        named = named < 0 ? k : -2;  // both files of that name: no telling
      }
    }
    by_name[i] = named >= 0 ? named : by_path[i];
  }
  if (complete(by_path)) {
    target = by_path;
    return true;
  }
  if (!RecordsStartStates(info.version)) return false;
  if (complete(by_name)) {
    target = by_name;
    return true;
  }
  std::vector<int> by_position(n, -1);
  for (std::uint32_t i = 0; i < n && i < 2; ++i) {
    if (!expected_norm[i].empty()) by_position[i] = static_cast<int>(i);
  }
  if (complete(by_position)) {
    target = by_position;
    return true;
  }
  return false;
}

// Whether the file open as file (named path; null when there is no file
// there, which counts as an empty one) is journal entry file_index in a
// state the journal started from or made (see the header). Everything is
// read through file, the descriptor a replay then writes through; only its
// written parts are read (a hole holds zeros). Progress is told bytes of
// the file passed. 0 with proven set; or 27 (a read failed), 1 (memory) or
// kPassStopped, with reason.
int ProveFile(gxFileHandle* jf, gxFileHandle* file, const std::string& path,
              std::uint32_t file_index, const HeaderInfo& info, const ScanResult& scan,
              bool& proven, std::string& reason, const PassProgress* progress) {
  proven = false;
  const std::uint64_t size = file != nullptr ? SizeOf(file) : 0;
  // Write-backs only grow a file.
  if (size < info.start_sizes[file_index]) return 0;
  const bool torn_pages = info.version == gxJournalVersion;
  // The pages this journal writes in the file, with what each may hold.
  auto first = scan.committed.lower_bound(PageKey(file_index, 0));
  auto last = scan.committed.lower_bound(PageKey(file_index + 1, 0));
  auto allowed = [&](std::uint64_t page, const gxFingerprint& fp) {
    const PageKey key(file_index, page);
    auto s = scan.starts.find(key);
    if (s != scan.starts.end() && s->second == fp) return true;
    auto im = scan.images.find(key);
    if (im == scan.images.end()) return false;
    for (const ScanResult::Image& image : im->second) {
      if (image.fp == fp) return true;
    }
    return false;
  };
  // The last page of a file that a write-back or replay was growing when
  // it stopped (a full disk, a size limit) may hold only the first part of
  // an image: the file ends there.
  auto cut_image = [&](std::uint64_t page, const unsigned char* bytes, std::size_t length) {
    auto im = scan.images.find(PageKey(file_index, page));
    if (im == scan.images.end()) return false;
    unsigned char image[gxJournalPageSize];
    for (const ScanResult::Image& i : im->second) {
      if (gxFileReadAt(jf, image, length, i.data_offset) == length &&
          std::memcmp(image, bytes, length) == 0) {
        return true;
      }
    }
    return false;
  };
  // Version 3: a page torn at sector boundaries (a power cut inside the
  // write of a page, also one growing the file): every sector holds its
  // recorded start state or the same sector of one of the page's images.
  auto torn = [&](std::uint64_t page, const unsigned char* bytes, std::size_t length) {
    if (!torn_pages) return false;
    const PageKey key(file_index, page);
    auto s = scan.start_sectors.find(key);
    auto im = scan.images.find(key);
    if (s == scan.start_sectors.end() || im == scan.images.end()) return false;
    std::vector<std::array<unsigned char, gxJournalPageSize>> images(im->second.size());
    for (std::size_t k = 0; k < images.size(); ++k) {
      if (gxFileReadAt(jf, images[k].data(), gxJournalPageSize, im->second[k].data_offset) !=
          gxJournalPageSize) {
        return false;
      }
    }
    for (std::uint32_t x = 0; x * gxJournalSectorSize < length; ++x) {
      const std::size_t begin = x * gxJournalSectorSize;
      const std::size_t n = std::min(gxJournalSectorSize, length - begin);
      bool known = gxSectorFingerprint(page, x, bytes + begin, n) == s->second[x];
      for (std::size_t k = 0; !known && k < images.size(); ++k) {
        known = std::memcmp(images[k].data() + begin, bytes + begin, n) == 0;
      }
      if (!known) return false;
    }
    return true;
  };
  gxFingerprint expected = info.starts[file_index];
  for (auto it = first; it != last; ++it) {
    auto s = scan.starts.find(it->first);
    // A page written without its start state recorded: nothing proves it.
    if (s == scan.starts.end()) return 0;
    expected -= s->second;
  }

  // The pages the journal writes, checked as the walk meets them; those in
  // a hole of the file (zeros) or past its end are checked as zeros.
  std::vector<std::uint64_t> written;
  for (auto it = first; it != last; ++it) written.push_back(it->first.second);
  std::size_t next_written = 0;
  const std::uint64_t pages = (size + gxJournalPageSize - 1) / gxJournalPageSize;
  static const unsigned char kZeros[gxJournalPageSize] = {};
  auto holds_allowed = [&](std::uint64_t page, const unsigned char* bytes, std::size_t len,
                           const gxFingerprint& fp) {
    return allowed(page, fp) || (len < gxJournalPageSize && cut_image(page, bytes, len)) ||
           torn(page, bytes, len);
  };
  // A written page the walk passed over unread: zeros as far as the file
  // reaches into it.
  auto check_unread = [&](std::uint64_t page) {
    if (page >= pages) return allowed(page, gxFingerprint());
    const std::uint64_t at = page * gxJournalPageSize;
    const std::size_t len = static_cast<std::size_t>(std::min<std::uint64_t>(gxJournalPageSize, size - at));
    return holds_allowed(page, kZeros, len, gxFingerprint());
  };

  gxFingerprint rest;
  bool ok = true;
  std::unique_ptr<unsigned char[]> buffer(
      size > 0 ? new (std::nothrow) unsigned char[kFingerprintChunk] : nullptr);
  if (size > 0 && !buffer) {
    reason = "Out of memory reading " + path;
    return gxDBASE_MEM_ALLOC_ERROR;
  }
  std::uint64_t begin = 0;
  std::uint64_t end = 0;
  for (std::uint64_t at = 0; ok && NextWrittenPages(file, at, size, begin, end);) {
    for (at = begin; ok && at < end;) {
      if (!TellPassProgress(progress, static_cast<std::int64_t>(at), static_cast<std::int64_t>(size))) {
        reason = "The check of " + path + " was stopped";
        return kPassStopped;
      }
      const std::size_t want =
          static_cast<std::size_t>(std::min<std::uint64_t>(kFingerprintChunk, end - at));
      if (gxFileReadAt(file, buffer.get(), want, at) != want) {
        reason = "Cannot read " + path;
        return gxDBASE_FILE_READ_ERROR;
      }
      const std::uint64_t p = at / gxJournalPageSize;
      for (std::size_t k = 0; ok && k * gxJournalPageSize < want; ++k) {
        while (ok && next_written < written.size() && written[next_written] < p + k) {
          ok = check_unread(written[next_written++]);
        }
        const std::size_t len = std::min<std::size_t>(gxJournalPageSize, want - k * gxJournalPageSize);
        const unsigned char* bytes = buffer.get() + k * gxJournalPageSize;
        const gxFingerprint fp = gxPageFingerprint(p + k, bytes, len);
        if (next_written < written.size() && written[next_written] == p + k) {
          ++next_written;
          if (!holds_allowed(p + k, bytes, len, fp)) ok = false;
        } else {
          rest += fp;
        }
      }
      at += want;
    }
  }
  while (ok && next_written < written.size()) ok = check_unread(written[next_written++]);
  proven = ok && rest == expected;
  return 0;
}

// Opens the caller's file path for a proof (and, writable, for the replay
// that follows): not through a symbolic link, a regular file only. A
// missing file gives 0 with a null handle. 0, or 25 with reason.
int OpenForProof(const std::string& path, bool writable, gxFileHandle*& out,
                 std::string& reason) {
  out = nullptr;
  gxFolder folder;
  std::string name;
  gxFd fd;
  int cause = folder.OpenFolderOf(path, name);
  if (cause == 0) cause = folder.OpenRegularFile(name, writable, fd);
  if (cause == 0) {
    out = gxFileDuplicate(fd.Get());
    if (out != nullptr) return 0;
    cause = errno;
  }
  if (cause == ENOENT) return 0;
  if (cause == ELOOP) {
    reason = path + " is a symbolic link";
  } else if (cause == EINVAL || cause == EISDIR || cause == ENXIO) {
    reason = path + " is not a regular file";
  } else {
    reason = "Cannot open " + path + ": " + std::strerror(cause);
  }
  return gxDBASE_FILE_OPEN_ERROR;
}

// Whether a version 1 journal (jf) cannot continue from file, journal entry
// i (see gx_journal.h): the file is missing, its size is not the one the
// journal's last commit gives it, a page the last committed transaction
// wrote does not hold that transaction's image (its headers among them:
// every commit writes them), or it was changed longer after the journal's
// last change than the write-back after a commit takes.
bool EarlierJournalIsStale(gxFileHandle* jf, gxFileHandle* file, std::uint32_t i,
                           const ScanResult& scan) {
  struct stat js;
  struct stat fs;
  if (file == nullptr || fstat(jf->fd, &js) != 0 || fstat(file->fd, &fs) != 0) return true;
  const std::uint64_t size = static_cast<std::uint64_t>(scan.sizes[i]);
  if (static_cast<std::uint64_t>(fs.st_size) != size) return true;
  const auto first = scan.committed.lower_bound(PageKey(i, 0));
  const auto last = scan.committed.lower_bound(PageKey(i + 1, 0));
  unsigned char image[gxJournalPageSize];
  unsigned char held[gxJournalPageSize];
  for (auto it = first; it != last; ++it) {
    unsigned char sequence[4];
    const std::uint64_t frame = it->second - gxJournalFrameHeaderSize;
    if (gxFileReadAt(jf, sequence, 4, frame + 12) != 4) return true;
    if (GetLE32(sequence) != static_cast<std::uint32_t>(scan.transactions)) continue;
    const std::uint64_t at = it->first.second * gxJournalPageSize;
    if (at >= size) continue;
    const std::size_t n =
        static_cast<std::size_t>(std::min<std::uint64_t>(gxJournalPageSize, size - at));
    if (gxFileReadAt(jf, image, n, it->second) != n || gxFileReadAt(file, held, n, at) != n ||
        std::memcmp(image, held, n) != 0) {
      return true;
    }
  }
  const long long journal_ns =
      static_cast<long long>(js.st_mtim.tv_sec) * 1000000000LL + js.st_mtim.tv_nsec;
  const long long file_ns =
      static_cast<long long>(fs.st_mtim.tv_sec) * 1000000000LL + fs.st_mtim.tv_nsec;
  return file_ns - journal_ns > gxJournalEarlierWriteBackSeconds * 1000000000LL;
}

// Reads the journal jf (named jname) and judges it against the caller's
// files (see gxJournal::Examine). 0, or an error code with reason.
int Inspect(gxFileHandle* jf, std::uint64_t file_size, const std::string& jname,
            const char* data_path, const char* index_path, bool for_replay,
            gxJournalFacts& facts, Inspection& in, std::string& reason,
            const PassProgress* progress) {
  const bool check_private = for_replay;
  facts = gxJournalFacts();
  in.header = ReadJournalHeader(jf, file_size, in.info);
  if (in.header == HeaderRead::kNone) return 0;
  facts.version = in.info.version;
  if (in.header == HeaderRead::kLater) {
    facts.fit = gxJournalFit::kLaterVersion;
    return 0;
  }
  if (in.header == HeaderRead::kDamaged) {
    facts.version = 0;
    facts.fit = gxJournalFit::kDamaged;
    reason = "The journal " + jname +
             " cannot be read whole: its header is damaged or cut short; "
             "nothing was replayed";
    return 0;
  }
  std::memcpy(facts.identity, in.info.identity, gxJournalIdentitySize);
  for (unsigned char b : in.info.identity) facts.has_identity = facts.has_identity || b != 0;
  facts.paths = in.info.paths;
  // The journal decides what is written into the database files: only one
  // that this user made, and that nobody else could have changed, is used.
  // One planted by another user in a shared folder is refused.
  if (check_private && !gxFileIsPrivate(jf)) {
    reason = "The journal " + jname +
             " belongs to another user or can be written by others; nothing was replayed";
    return gxDBASE_ACCESS_VIOLATION;
  }

  std::string expected_norm[2];
  const char* given[2] = {data_path, index_path};
  for (int k = 0; k < 2; ++k) {
    if (given[k] == nullptr || *given[k] == '\0') continue;
    in.expected[k] = JournalPathOf(given[k]);
    expected_norm[k] = NormalisePath(in.expected[k]);
  }
  if (!MapEntries(in.info, expected_norm, in.target)) {
    facts.fit = gxJournalFit::kOtherFiles;
    std::string names;
    for (std::size_t i = 0; i < in.info.paths.size(); ++i) {
      if (i > 0) names += i + 1 == in.info.paths.size() ? " and " : ", ";
      names += Shown(in.info.paths[i]);
    }
    reason = "The journal " + jname + " names " + names +
             ", which are not the files of this database; nothing was replayed";
    return 0;
  }

  ScanRecords(jf, file_size, in.info, in.scan);
  facts.transactions = in.scan.transactions;
  if (in.scan.damaged) {
    facts.fit = gxJournalFit::kDamaged;
    reason = "The journal " + jname + " cannot be read whole: a record of save " +
             std::to_string(in.scan.transactions + 1) + " in it is damaged; nothing was replayed";
    return 0;
  }
  if (in.scan.transactions == 0) return 0;
  in.left.assign(in.info.count, false);
  // Each file is opened once: what is proved is what a replay writes.
  for (std::uint32_t i = 0; i < in.info.count; ++i) {
    const int k = in.target[i];
    if (in.files[k] != nullptr) continue;
    const int rc = OpenForProof(in.expected[k], for_replay, in.files[k], reason);
    if (rc != 0) return rc;
  }
  if (!RecordsStartStates(in.info.version)) {
    for (std::uint32_t i = 0; i < in.info.count; ++i) {
      if (EarlierJournalIsStale(jf, in.files[in.target[i]], i, in.scan)) {
        facts.fit = gxJournalFit::kOtherState;
        facts.differing_file = in.target[i];
        reason = "The journal " + jname + ", written by an earlier version of the program, " +
                 "does not continue from " + in.expected[in.target[i]] +
                 " as it is now (its size or a page differs from what the journal's last save "
                 "left, or it was changed after it); nothing was replayed";
        return 0;
      }
    }
    facts.fit = gxJournalFit::kEarlierBuild;
    return 0;
  }
  int unproven = -1;
  bool data_proven = false;
  // The progress runs over the files' bytes together.
  std::int64_t total = 0;
  for (std::uint32_t i = 0; i < in.info.count; ++i) {
    total += static_cast<std::int64_t>(SizeOf(in.files[in.target[i]]));
  }
  std::int64_t base = 0;
  const PassProgress whole = [&](std::int64_t done, std::int64_t) {
    return TellPassProgress(progress, base + done, total);
  };
  for (std::uint32_t i = 0; i < in.info.count; ++i) {
    const int k = in.target[i];
    const std::string& path = in.expected[k];
    bool proven = false;
    const int rc = ProveFile(jf, in.files[k], path, i, in.info, in.scan, proven, reason,
                             progress != nullptr ? &whole : nullptr);
    if (rc != 0) return rc;
    base += static_cast<std::int64_t>(SizeOf(in.files[k]));
    if (proven) {
      if (k == 0) data_proven = true;
      continue;
    }
    if (k == 1 && unproven < 0) {
      // An index that is missing, damaged or replaced beside a data file
      // that proves: the data file's saves are replayed, the index is made
      // again from the records by its owner.
      in.left[i] = true;
      continue;
    }
    unproven = static_cast<int>(i);
    break;
  }
  if (unproven < 0 && !data_proven) {
    for (std::uint32_t i = 0; i < in.info.count; ++i) {
      if (in.left[i]) unproven = static_cast<int>(i);
    }
  }
  if (unproven >= 0) {
    const int k = in.target[static_cast<std::uint32_t>(unproven)];
    in.left.assign(in.info.count, false);
    facts.fit = gxJournalFit::kOtherState;
    facts.differing_file = k;
    reason = "The journal " + jname + " was not written for " + in.expected[k] +
             " as it is now (another file, or one changed since); nothing was replayed";
    return 0;
  }
  for (std::uint32_t i = 0; i < in.info.count; ++i) {
    if (in.left[i]) facts.index_left = true;
  }
  facts.fit = gxJournalFit::kOwn;
  return 0;
}

// Inspect, for a journal that may be anyone's: what its records make the
// look keep (every frame's place, every start state) grows with the bytes
// the file really holds, and a lack of memory for them is a refusal, not an
// end of the program.
int InspectGuarded(gxFileHandle* jf, std::uint64_t file_size, const std::string& jname,
                   const char* data_path, const char* index_path, bool check_private,
                   gxJournalFacts& facts, Inspection& in, std::string& reason,
                   const PassProgress* progress) {
  try {
    return Inspect(jf, file_size, jname, data_path, index_path, check_private, facts, in, reason,
                   progress);
  } catch (const std::bad_alloc&) {
  } catch (const std::length_error&) {
  }
  in.Reset();
  facts = gxJournalFacts();
  reason = "Out of memory reading the journal " + jname + "; nothing was replayed";
  return gxDBASE_MEM_ALLOC_ERROR;
}

}  // namespace gx_journal_detail
