// Journal recovery (storage/gx_journal.h): the input is a journal file,
// replayed with gxJournal::Recover into a small database pair (a data file
// and an index file made by the engine) in the process's folder.
//
// Each input is tried twice:
//   1. as it is: the header as given (its paths almost never name this
//      process's files, so this exercises the header reader and the path
//      checks);
//   2. "fixed up": the header rebuilt to name this process's data file (and
//      index file, for two or more entries) with a correct checksum (for a
//      version 2 header also the files' start sizes and fingerprints as they
//      are), and the checksum of every page frame, start-state record and
//      commit record that follows recomputed, while every other field (ids,
//      file indexes, sequence numbers, page numbers, start fingerprints of
//      pages, sizes, page contents) stays as the fuzzer made it. This
//      reaches the replay's proof and the replay itself.
// Every other run the fixed-up journal is opened with gxJournal::Open (which
// replays, then takes the file over) instead of Recover. Each journal is
// first looked at with gxJournal::Examine, as the open of a database does.
// When bit 1 of the input's last byte is set, each journal file is then
// extended sparsely by 4 GiB, so that counts claimed by its records (a
// start-state record of 0xFFFFFFF0 entries, a header entry's path length)
// find a file large enough to hold them: they must cost neither memory nor
// time.
//
// Promises checked: no crash, hang or over-read, and no allocation from a
// claimed count (the run's memory limit); replay creates no file other
// than the journal and the two database files; a replay that is refused (a
// journal not proved to be the files') writes nothing into them; no replay
// makes a database file longer than the journal's frames reach (past the
// larger of its size and the end of the last page a frame writes).
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <set>
#include <string>

#include "fuzz/fuzz_support.h"
#include "storage/file_handle.h"
#include "storage/gx_database_errors.h"
#include "storage/gx_journal.h"
#include "storage/ustring.h"

namespace {

std::uint32_t Get32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

void Put32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

void Set32(std::string& out, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

const unsigned char* Bytes(const std::string& s, std::size_t at = 0) {
  return reinterpret_cast<const unsigned char*>(s.data()) + at;
}

void Put64(std::string& out, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// A version 2 header entry's start size and fingerprint: those of the file
// as it is (so that the replay's proof is reached and decided by the
// records).
void PutStart(std::string& out, const std::string& path) {
  gxFileHandle* h = gxFileOpen(path.c_str(), 0);
  gxFingerprint fp;
  std::uint64_t size = 0;
  if (h != nullptr) {
    const std::int64_t n = gxFileSeek(h, 0, gxSeekEnd);
    size = n > 0 ? static_cast<std::uint64_t>(n) : 0;
    gxFileFingerprint(h, fp);
    gxFileClose(h);
  }
  Put64(out, size);
  Put64(out, fp.a);
  Put64(out, fp.b);
}

// The fixed-up form of the input, or an empty string when the input does not
// begin with a journal header.
std::string FixUp(const std::uint8_t* data, std::size_t size, const std::string& data_path,
                  const std::string& index_path) {
  if (size < gxJournalHeaderFixedSize || std::memcmp(data, "GXDWAL01", 8) != 0) return {};
  const bool v2 = Get32(data + 8) == gxJournalVersion;
  if (v2 && size < gxJournalHeaderV2FixedSize) return {};
  const std::uint32_t count = Get32(data + (v2 ? 24 : 16));
  // Skip the input's own entries (as far as they go) and its checksum.
  std::size_t pos = v2 ? gxJournalHeaderV2FixedSize : gxJournalHeaderFixedSize;
  for (std::uint32_t i = 0; i < count && i < gxJournalMaxFiles; ++i) {
    if (size - pos < 4) break;
    const std::uint32_t len = Get32(data + pos);
    const std::size_t entry = 4 + static_cast<std::size_t>(len) + (v2 ? 24 : 0);
    if (entry > size - pos) {
      pos = size;
      break;
    }
    pos += entry;
  }
  pos = size - pos < 4 ? size : pos + 4;

  const bool two = count >= 2;
  std::string out(reinterpret_cast<const char*>(data), gxJournalHeaderFixedSize);
  if (v2) {
    Set32(out, 16, 0);
    Put32(out, two ? 2u : 1u);
    out.append(reinterpret_cast<const char*>(data + 28), gxJournalIdentitySize);
  } else {
    Set32(out, 16, two ? 2u : 1u);
  }
  Put32(out, static_cast<std::uint32_t>(data_path.size()));
  out += data_path;
  if (v2) PutStart(out, data_path);
  if (two) {
    Put32(out, static_cast<std::uint32_t>(index_path.size()));
    out += index_path;
    if (v2) PutStart(out, index_path);
  }
  Put32(out, JournalChecksumFold(JournalChecksum(out.data(), out.size(), out.size())));

  // Records: fix the checksum of each frame, start-state record and commit
  // record in turn; the first bytes that are none of them end the fixing
  // and are copied as they are.
  while (pos < size) {
    const std::size_t left = size - pos;
    if (left >= gxJournalFrameSize && std::memcmp(data + pos, "WFRM", 4) == 0) {
      const std::size_t at = out.size();
      out.append(reinterpret_cast<const char*>(data + pos), gxJournalFrameSize);
      const std::uint64_t seed = JournalChecksum(Bytes(out, at + 4), 20, 4116);
      Set32(out, at + 24,
            JournalChecksumFold(
                JournalChecksum(Bytes(out, at + gxJournalFrameHeaderSize), gxJournalPageSize, seed)));
      pos += gxJournalFrameSize;
      continue;
    }
    if (left >= gxJournalStartFixedSize && std::memcmp(data + pos, "WSTA", 4) == 0) {
      const std::uint32_t m = Get32(data + pos + 12);
      if (m <= (left - gxJournalStartFixedSize) / gxJournalStartEntrySize) {
        const std::size_t record = gxJournalStartFixedSize + gxJournalStartEntrySize * m;
        const std::size_t at = out.size();
        out.append(reinterpret_cast<const char*>(data + pos), record);
        const std::size_t covered = 12 + gxJournalStartEntrySize * m;
        Set32(out, at + 4 + covered,
              JournalChecksumFold(JournalChecksum(Bytes(out, at + 4), covered, covered)));
        pos += record;
        continue;
      }
    }
    if (left >= gxJournalCommitFixedSize && std::memcmp(data + pos, "WCMT", 4) == 0) {
      const std::uint32_t n = Get32(data + pos + 12);
      const std::size_t record = gxJournalCommitFixedSize + 8 * static_cast<std::size_t>(n);
      if (n <= gxJournalMaxFiles && record <= left) {
        const std::size_t at = out.size();
        out.append(reinterpret_cast<const char*>(data + pos), record);
        const std::size_t covered = 12 + 8 * static_cast<std::size_t>(n);
        Set32(out, at + 16 + 8 * n,
              JournalChecksumFold(JournalChecksum(Bytes(out, at + 4), covered, covered)));
        pos += record;
        continue;
      }
    }
    out.append(reinterpret_cast<const char*>(data + pos), left);
    break;
  }
  return out;
}

struct Files {
  std::string folder, data, index, journal;
  std::string data_bytes, index_bytes;
};

const Files& TheFiles() {
  static Files* files = nullptr;
  if (files == nullptr) {
    files = new Files;
    files->folder = fuzz::TempDir();
    files->data = fuzz::TempPath("vault.ehd");
    files->index = fuzz::TempPath("vault.ehx");
    files->journal = fuzz::TempPath("vault.ehd.jnl");
    fuzz::MakeSmallDatabase(files->data);
    fuzz::MakeSmallIndex(files->index, 5, 30);
    files->data_bytes = fuzz::ReadFile(files->data);
    files->index_bytes = fuzz::ReadFile(files->index);
  }
  return *files;
}

void CheckFolder(const Files& f) {
  static const std::set<std::string> allowed = {".", "..", "vault.ehd", "vault.ehx",
                                                "vault.ehd.jnl"};
  DIR* dir = opendir(f.folder.c_str());
  if (dir == nullptr) return;
  while (dirent* e = readdir(dir)) {
    if (allowed.count(e->d_name) == 0) {
      closedir(dir);
      fuzz::Fail("journal replay created a file that is not the database's");
    }
  }
  closedir(dir);
}

// The end of the last page that a frame of the journal writes in file
// index i (frames are found by their magic wherever they stand).
std::uint64_t FramesReach(const std::string& journal, std::uint32_t file) {
  std::uint64_t reach = 0;
  for (std::size_t at = journal.find("WFRM"); at != std::string::npos && journal.size() - at >= 24;
       at = journal.find("WFRM", at + 1)) {
    const std::uint8_t* p = Bytes(journal, at);
    if (Get32(p + 8) != file) continue;
    std::uint64_t page = 0;
    for (int k = 7; k >= 0; --k) page = (page << 8) | p[16 + k];
    if (page < gxJournalPageLimit) reach = std::max<std::uint64_t>(reach, (page + 1) * gxJournalPageSize);
  }
  return reach;
}

void Replay(const Files& f, const std::string& journal, bool use_open, bool sparse) {
  fuzz::WriteFile(f.data, f.data_bytes.data(), f.data_bytes.size());
  fuzz::WriteFile(f.index, f.index_bytes.data(), f.index_bytes.size());
  fuzz::WriteFile(f.journal, journal.data(), journal.size());
  if (sparse && truncate(f.journal.c_str(), static_cast<off_t>(journal.size() + (1ULL << 32))) != 0) {
    fuzz::Fail("cannot extend the journal");
  }
  {
    gxJournalFacts facts;
    UString reason;
    gxJournal::Examine(f.journal.c_str(), f.data.c_str(), f.index.c_str(), facts, &reason);
  }
  if (use_open) {
    gxJournal j;
    j.Open(f.journal.c_str(), f.data.c_str(), f.index.c_str());
    j.Close();
  } else {
    int replayed = 0;
    UString reason;
    const int rc =
        gxJournal::Recover(f.journal.c_str(), f.data.c_str(), f.index.c_str(), &replayed, &reason);
    if ((rc == gxDBASE_PATH_ERROR || rc == gxDBASE_VERSION_MISMATCH) &&
        (fuzz::ReadFile(f.data) != f.data_bytes || fuzz::ReadFile(f.index) != f.index_bytes)) {
      fuzz::Fail("a refused journal wrote into the database files");
    }
  }
  CheckFolder(f);
  struct stat st;
  if (stat(f.data.c_str(), &st) == 0 &&
      static_cast<std::uint64_t>(st.st_size) >
          std::max<std::uint64_t>(f.data_bytes.size(), FramesReach(journal, 0))) {
    fuzz::Fail("a replay made the data file longer than the journal's frames reach");
  }
  if (stat(f.index.c_str(), &st) == 0 &&
      static_cast<std::uint64_t>(st.st_size) >
          std::max<std::uint64_t>(f.index_bytes.size(), FramesReach(journal, 1))) {
    fuzz::Fail("a replay made the index file longer than the journal's frames reach");
  }
  fuzz::RemoveFile(f.journal);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const Files& f = TheFiles();
  const bool sparse = size > 0 && (data[size - 1] & 2) != 0;
  Replay(f, std::string(reinterpret_cast<const char*>(data), size), false, sparse);
  const std::string fixed = FixUp(data, size, f.data, f.index);
  if (!fixed.empty()) Replay(f, fixed, size > 0 && (data[size - 1] & 1) != 0, sparse);
  return 0;
}
