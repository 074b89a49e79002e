#include "storage/gx_journal.h"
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
#include "storage/gx_btree.h"
#include "storage/gx_database.h"
#include "storage/gx_database_errors.h"
#include "storage/gx_page_cache.h"
#include "storage/le_int.h"

namespace {

constexpr std::uint64_t kGolden = 0x9E3779B97F4A7C15ULL;
constexpr char kHeaderMagic[8] = {'G', 'X', 'D', 'W', 'A', 'L', '0', '1'};
constexpr char kFrameMagic[4] = {'W', 'F', 'R', 'M'};
constexpr char kCommitMagic[4] = {'W', 'C', 'M', 'T'};
constexpr char kStartMagic[4] = {'W', 'S', 'T', 'A'};
constexpr std::uint64_t kFrameSeed = 4116;
constexpr std::uint64_t kPageSeed = 0x5041474546505232ULL;
constexpr std::uint64_t kSectorSeed = 0x534543544F523338ULL;

// Whether a header of this version records start states (fingerprints).
inline bool RecordsStartStates(std::uint32_t version) {
  return version == gxJournalVersion || version == gxJournalVersion2;
}

static_assert(gxJournalPageSize == gxPageSize, "journal frames hold whole cache pages");

inline std::uint64_t Mix(std::uint64_t v, std::uint64_t x) {
  v ^= x;
  v *= kGolden;
  v ^= v >> 29;
  return v;
}

// The finaliser of a page fingerprint's lanes.
inline std::uint64_t Finalise(std::uint64_t x) {
  x ^= x >> 30;
  x *= 0xBF58476D1CE4E5B9ULL;
  x ^= x >> 27;
  x *= 0x94D049BB133111EBULL;
  x ^= x >> 31;
  return x;
}

void Put32(std::vector<unsigned char>& out, std::uint32_t v) {
  unsigned char b[4];
  PutLE32(b, v);
  out.insert(out.end(), b, b + 4);
}

void Put64(std::vector<unsigned char>& out, std::uint64_t v) {
  unsigned char b[8];
  PutLE64(b, v);
  out.insert(out.end(), b, b + 8);
}

// Checksum of a frame: data bytes seeded with the checksum of its fields.
std::uint32_t FrameChecksum(const unsigned char* fields20, const unsigned char* data) {
  std::uint64_t seed = JournalChecksum(fields20, 20, kFrameSeed);
  return JournalChecksumFold(JournalChecksum(data, gxJournalPageSize, seed));
}

// Checksum of a commit record of n files (over bytes 4 .. 15 + 8n).
std::uint32_t CommitChecksum(const unsigned char* record, std::uint32_t n) {
  std::size_t len = 12 + 8 * static_cast<std::size_t>(n);
  return JournalChecksumFold(JournalChecksum(record + 4, len, len));
}

// Opens a file for reading and writing without following a symbolic link at
// its last component; with create the file is made when missing. The file
// must be a regular one. Null on failure (errno set).
// A FIFO at the name is opened without waiting (and then refused).
gxFileHandle* OpenNoFollow(const char* name, bool create, bool* created = nullptr) {
  int flags = O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;
  int fd = -1;
  if (created != nullptr) *created = false;
  if (create) {
    // A new journal is made exclusively, so that the caller knows to make
    // its name durable; an existing one is opened as it is.
    do {
      fd = open(name, flags | O_CREAT | O_EXCL, S_IRUSR | S_IWUSR);
    } while (fd < 0 && errno == EINTR);
    if (fd >= 0 && created != nullptr) *created = true;
    if (fd < 0 && errno != EEXIST) return nullptr;
  }
  while (fd < 0) {
    fd = open(name, flags);
    if (fd < 0 && errno != EINTR) return nullptr;
  }
  int fl = fcntl(fd, F_GETFL);
  if (fl >= 0) (void)fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
  struct stat st;
  int bad = 0;
  if (fstat(fd, &st) != 0) {
    bad = errno;
  } else if (!S_ISREG(st.st_mode)) {
    bad = EINVAL;
  }
  if (bad != 0) {
    close(fd);
    errno = bad;
    return nullptr;
  }
  gxFileHandle* h = new (std::nothrow) gxFileHandle;
  if (h == nullptr) {
    close(fd);
    errno = ENOMEM;
    return nullptr;
  }
  h->fd = fd;
  h->position = 0;
  return h;
}

std::uint64_t SizeOf(gxFileHandle* h) {
  struct stat st;
  if (h == nullptr || fstat(h->fd, &st) != 0 || st.st_size < 0) return 0;
  return static_cast<std::uint64_t>(st.st_size);
}

// The absolute path of name as stored in a journal header; empty when the
// name cannot be made absolute.
std::string JournalPathOf(const char* name) {
  if (name == nullptr || *name == '\0') return std::string();
  UString abs = AbsolutePath(name);
  if (abs.length() == 0 || abs[0] != '/') return std::string();
  return std::string(abs.c_str(), abs.length());
}

// A name read from a journal, fit to be shown: control bytes become "?".
std::string Shown(const std::string& name) {
  std::string out(name);
  for (char& c : out) {
    unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) c = '?';
  }
  return out;
}

void SetReason(UString* reason, const std::string& text) {
  if (reason != nullptr) reason->SetString(text.data(), static_cast<std::uint32_t>(text.size()));
}

// A journal header as read back from the file.
struct HeaderInfo {
  std::uint32_t version = 0;
  std::uint32_t id = 0;
  std::uint32_t count = 0;
  std::uint64_t length = 0;
  unsigned char identity[gxJournalIdentitySize] = {};
  std::vector<std::string> paths;
  std::vector<std::uint64_t> start_sizes;  // version 2
  std::vector<gxFingerprint> starts;
};

enum class HeaderRead {
  kNone,   // not a journal header, or a damaged one: nothing to replay
  kLater,  // this magic with a version this build does not know
  kValid,
};

// Reads and checks the header.
HeaderRead ReadJournalHeader(gxFileHandle* jf, std::uint64_t file_size, HeaderInfo& info) {
  unsigned char fixed[gxJournalHeaderV2FixedSize];
  if (file_size < gxJournalHeaderFixedSize ||
      gxFileReadAt(jf, fixed, gxJournalHeaderFixedSize, 0) != gxJournalHeaderFixedSize ||
      std::memcmp(fixed, kHeaderMagic, 8) != 0) {
    return HeaderRead::kNone;
  }
  info.version = GetLE32(fixed + 8);
  if (!RecordsStartStates(info.version) && info.version != gxJournalEarlierVersion) {
    return HeaderRead::kLater;
  }
  if (GetLE32(fixed + 20) != gxJournalPageSize) return HeaderRead::kNone;
  info.id = GetLE32(fixed + 12);
  const bool v2 = RecordsStartStates(info.version);
  std::uint64_t offset = gxJournalHeaderFixedSize;
  if (v2) {
    if (GetLE32(fixed + 16) != 0 || file_size < gxJournalHeaderV2FixedSize ||
        gxFileReadAt(jf, fixed + gxJournalHeaderFixedSize,
                     gxJournalHeaderV2FixedSize - gxJournalHeaderFixedSize,
                     gxJournalHeaderFixedSize) !=
            gxJournalHeaderV2FixedSize - gxJournalHeaderFixedSize) {
      return HeaderRead::kNone;
    }
    info.count = GetLE32(fixed + 24);
    std::memcpy(info.identity, fixed + 28, gxJournalIdentitySize);
    offset = gxJournalHeaderV2FixedSize;
  } else {
    info.count = GetLE32(fixed + 16);
  }
  if (info.count < 1 || info.count > gxJournalMaxFiles) return HeaderRead::kNone;

  std::vector<unsigned char> bytes(fixed, fixed + offset);
  for (std::uint32_t i = 0; i < info.count; ++i) {
    unsigned char lb[4];
    if (offset + 4 > file_size || gxFileReadAt(jf, lb, 4, offset) != 4) return HeaderRead::kNone;
    std::uint32_t len = GetLE32(lb);
    if (len < 1 || len > gxJournalMaxPathLength) return HeaderRead::kNone;
    offset += 4;
    if (offset + len > file_size) return HeaderRead::kNone;
    std::string path(len, '\0');
    if (gxFileReadAt(jf, &path[0], len, offset) != len) return HeaderRead::kNone;
    offset += len;
    bytes.insert(bytes.end(), lb, lb + 4);
    bytes.insert(bytes.end(), path.begin(), path.end());
    info.paths.push_back(std::move(path));
    if (v2) {
      unsigned char fp[24];
      if (offset + 24 > file_size || gxFileReadAt(jf, fp, 24, offset) != 24) {
        return HeaderRead::kNone;
      }
      offset += 24;
      bytes.insert(bytes.end(), fp, fp + 24);
      info.start_sizes.push_back(GetLE64(fp));
      gxFingerprint start;
      start.a = GetLE64(fp + 8);
      start.b = GetLE64(fp + 16);
      info.starts.push_back(start);
    }
  }
  unsigned char cb[4];
  if (offset + 4 > file_size || gxFileReadAt(jf, cb, 4, offset) != 4) return HeaderRead::kNone;
  std::uint32_t want = JournalChecksumFold(JournalChecksum(bytes.data(), bytes.size(), bytes.size()));
  if (GetLE32(cb) != want) return HeaderRead::kNone;
  info.length = offset + 4;
  return HeaderRead::kValid;
}

using PageKey = std::pair<std::uint32_t, std::uint64_t>;
// The start-state fingerprints of a page's sectors (version 3).
using SectorPrints = std::array<std::uint64_t, gxJournalSectorsPerPage>;
// Frames of committed transactions, by (file index, page number), with the
// journal offset of their page data.
using PageTable = std::map<PageKey, std::uint64_t>;

struct ScanResult {
  int transactions = 0;
  PageTable committed;
  std::vector<std::int64_t> sizes;  // committed logical size of each file
  // Version 2: the start-state fingerprint of each page a committed
  // transaction recorded first, and the fingerprints of every image the
  // committed transactions gave each page (as far as the file's size after
  // its transaction reaches into it).
  std::map<PageKey, gxFingerprint> starts;
  std::map<PageKey, SectorPrints> start_sectors;
  struct Image {
    gxFingerprint fp;
    std::uint64_t data_offset;  // in the journal
  };
  std::map<PageKey, std::vector<Image>> images;
  // How far the committed frames of each file reach (the end of their last
  // page), and the size each file had before them where the header records
  // it (version 2: its start size).
  std::vector<std::uint64_t> reach;
};

// Bytes of a record read at once: a start-state record is checked and read
// in pieces of this size, so that its claimed entry count never decides an
// allocation.
constexpr std::size_t kRecordPiece = 65536;
static_assert(kRecordPiece % 32 == 0, "pieces hold whole checksum blocks");

// JournalChecksum(length bytes of the journal at offset, seed), read in
// pieces of kRecordPiece bytes. False when a read fails.
bool ChecksumOfRange(gxFileHandle* jf, std::uint64_t offset, std::uint64_t length,
                     std::uint64_t seed, std::uint64_t& out) {
  unsigned char tail[32];
  if (length < 32) {
    const std::size_t n = static_cast<std::size_t>(length);
    if (gxFileReadAt(jf, tail, n, offset) != n) return false;
    out = JournalChecksum(tail, n, seed);
    return true;
  }
  std::unique_ptr<unsigned char[]> piece(new (std::nothrow) unsigned char[kRecordPiece]);
  if (!piece) return false;
  std::uint64_t a = seed;
  std::uint64_t b = seed ^ 0x6A09E667F3BCC909ULL;
  std::uint64_t c = seed ^ 0xBB67AE8584CAA73BULL;
  std::uint64_t d = seed ^ 0x3C6EF372FE94F82BULL;
  const std::uint64_t blocks = length - length % 32;
  for (std::uint64_t pos = 0; pos < blocks;) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(kRecordPiece, blocks - pos));
    if (gxFileReadAt(jf, piece.get(), n, offset + pos) != n) return false;
    for (std::size_t k = 0; k < n; k += 32) {
      a = Mix(a, GetLE64(piece.get() + k));
      b = Mix(b, GetLE64(piece.get() + k + 8));
      c = Mix(c, GetLE64(piece.get() + k + 16));
      d = Mix(d, GetLE64(piece.get() + k + 24));
    }
    pos += n;
  }
  std::uint64_t h = a * kGolden;
  h = (h ^ b) * kGolden;
  h = (h ^ c) * kGolden;
  h = (h ^ d) * kGolden;
  const std::size_t rest = static_cast<std::size_t>(length - blocks);
  if (gxFileReadAt(jf, tail, rest, offset + blocks) != rest) return false;
  std::size_t pos = 0;
  for (; rest - pos >= 8; pos += 8) h = Mix(h, GetLE64(tail + pos));
  for (; pos < rest; ++pos) h = Mix(h, tail[pos]);
  out = h;
  return true;
}

// Walks the records after the header. Stops at the first record that is
// foreign, damaged, out of sequence or cut short; only transactions whose
// commit record was read intact are taken.
void ScanRecords(gxFileHandle* jf, std::uint64_t file_size, const HeaderInfo& info,
                 ScanResult& result) {
  struct PendingFrame {
    PageKey key;
    std::uint64_t data_offset;
    gxFingerprint whole;  // of the whole page
  };
  const bool v2 = RecordsStartStates(info.version);
  const bool v3 = info.version == gxJournalVersion;
  const std::size_t entry_size = v3 ? gxJournalStartEntrySize : gxJournalStartEntrySizeV2;
  PageTable pending;
  std::vector<PendingFrame> pending_frames;
  std::vector<std::pair<PageKey, gxFingerprint>> pending_starts;
  std::vector<std::pair<PageKey, SectorPrints>> pending_sectors;
  result.sizes.assign(info.count, 0);
  // Where the file stood before the journal's first transaction (version
  // 2), raised by every frame read: a transaction grows a file only by the
  // pages it writes, so a commit record giving a file a larger size is no
  // record this program wrote.
  result.reach.assign(info.count, 0);
  if (v2) {
    for (std::uint32_t i = 0; i < info.count; ++i) result.reach[i] = info.start_sizes[i];
  }
  std::vector<std::uint64_t> reach = result.reach;
  std::uint32_t expected = 1;
  std::uint64_t offset = info.length;
  std::vector<unsigned char> rec(gxJournalFrameSize);
  const std::size_t commit_size = gxJournalCommitFixedSize + 8 * static_cast<std::size_t>(info.count);
  if (rec.size() < commit_size) rec.resize(commit_size);

  while (offset <= file_size && file_size - offset >= 8) {
    unsigned char head[16];
    if (gxFileReadAt(jf, head, 8, offset) != 8) break;
    if (GetLE32(head + 4) != info.id) break;
    if (std::memcmp(head, kFrameMagic, 4) == 0) {
      if (file_size - offset < gxJournalFrameSize) break;
      if (gxFileReadAt(jf, rec.data(), gxJournalFrameSize, offset) != gxJournalFrameSize) break;
      std::uint32_t file_index = GetLE32(rec.data() + 8);
      std::uint32_t sequence = GetLE32(rec.data() + 12);
      std::uint64_t page = GetLE64(rec.data() + 16);
      if (file_index >= info.count || sequence != expected || page >= gxJournalPageLimit) break;
      if (GetLE32(rec.data() + 24) != FrameChecksum(rec.data() + 4, rec.data() + 28)) break;
      const PageKey key(file_index, page);
      pending[key] = offset + gxJournalFrameHeaderSize;
      reach[file_index] = std::max<std::uint64_t>(reach[file_index], (page + 1) * gxJournalPageSize);
      if (v2) {
        pending_frames.push_back({key, offset + gxJournalFrameHeaderSize,
                                  gxPageFingerprint(page, rec.data() + 28, gxJournalPageSize)});
      }
      offset += gxJournalFrameSize;
    } else if (v2 && std::memcmp(head, kStartMagic, 4) == 0) {
      if (file_size - offset < gxJournalStartFixedSize) break;
      if (gxFileReadAt(jf, head, 16, offset) != 16) break;
      // Each entry is a page one of the transaction's frames writes: the
      // count is bounded by those frames (and by the file) before anything
      // of the record is read, and the record is checked and read in
      // pieces.
      const std::uint64_t m = GetLE32(head + 12);
      if (GetLE32(head + 8) != expected || m > pending.size() ||
          m > (file_size - offset - gxJournalStartFixedSize) / entry_size) {
        break;
      }
      const std::uint64_t len = 12 + entry_size * m;
      std::uint64_t sum = 0;
      unsigned char cb[4];
      if (!ChecksumOfRange(jf, offset + 4, len, len, sum) ||
          gxFileReadAt(jf, cb, 4, offset + 4 + len) != 4 ||
          GetLE32(cb) != JournalChecksumFold(sum)) {
        break;
      }
      bool entries_ok = true;
      const std::size_t kEntriesAtOnce = kRecordPiece / entry_size;
      std::unique_ptr<unsigned char[]> piece(
          new (std::nothrow) unsigned char[kEntriesAtOnce * entry_size]);
      if (!piece) break;
      const std::size_t first_start = pending_starts.size();
      const std::size_t first_sectors = pending_sectors.size();
      for (std::uint64_t k = 0; entries_ok && k < m;) {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(kEntriesAtOnce, m - k));
        const std::size_t bytes = n * entry_size;
        if (gxFileReadAt(jf, piece.get(), bytes, offset + 16 + entry_size * k) !=
            bytes) {
          entries_ok = false;
          break;
        }
        for (std::size_t j = 0; j < n; ++j) {
          const unsigned char* e = piece.get() + entry_size * j;
          const std::uint32_t file_index = GetLE32(e);
          const std::uint64_t page = GetLE64(e + 4);
          if (file_index >= info.count || page >= gxJournalPageLimit ||
              pending.count(PageKey(file_index, page)) == 0) {
            entries_ok = false;
            break;
          }
          gxFingerprint fp;
          fp.a = GetLE64(e + 12);
          fp.b = GetLE64(e + 20);
          pending_starts.emplace_back(PageKey(file_index, page), fp);
          if (v3) {
            SectorPrints sectors;
            for (std::size_t x = 0; x < gxJournalSectorsPerPage; ++x) {
              sectors[x] = GetLE64(e + 28 + 8 * x);
            }
            pending_sectors.emplace_back(PageKey(file_index, page), sectors);
          }
        }
        k += n;
      }
      if (!entries_ok) {
        pending_starts.resize(first_start);
        pending_sectors.resize(first_sectors);
        break;
      }
      offset += gxJournalStartFixedSize + len - 12;
    } else if (std::memcmp(head, kCommitMagic, 4) == 0) {
      if (file_size - offset < commit_size) break;
      if (gxFileReadAt(jf, head, 16, offset) != 16) break;
      if (GetLE32(head + 8) != expected || GetLE32(head + 12) != info.count) break;
      if (gxFileReadAt(jf, rec.data(), commit_size, offset) != commit_size) break;
      if (GetLE32(rec.data() + 16 + 8 * info.count) != CommitChecksum(rec.data(), info.count)) break;
      bool sizes_ok = true;
      std::vector<std::int64_t> sizes(info.count);
      for (std::uint32_t i = 0; i < info.count; ++i) {
        sizes[i] = static_cast<std::int64_t>(GetLE64(rec.data() + 16 + 8 * i));
        if (sizes[i] < 0) sizes_ok = false;
      }
      // No transaction makes a file longer than its frames reach (or, in
      // version 2, than it was before the journal's first transaction).
      for (std::uint32_t i = 0; v2 && sizes_ok && i < info.count; ++i) {
        if (static_cast<std::uint64_t>(sizes[i]) > reach[i]) sizes_ok = false;
      }
      if (!sizes_ok) break;
      // The images as the transaction left the files: a page that reaches
      // past the file's size holds only the part within it.
      bool images_ok = true;
      for (const PendingFrame& f : pending_frames) {
        const std::uint64_t at = f.key.second * gxJournalPageSize;
        const std::uint64_t size = static_cast<std::uint64_t>(sizes[f.key.first]);
        gxFingerprint fp = f.whole;
        if (at + gxJournalPageSize > size) {
          unsigned char page[gxJournalPageSize];
          if (gxFileReadAt(jf, page, gxJournalPageSize, f.data_offset) != gxJournalPageSize) {
            images_ok = false;
            break;
          }
          fp = gxPageFingerprint(f.key.second, page,
                                 static_cast<std::size_t>(at < size ? size - at : 0));
        }
        result.images[f.key].push_back({fp, f.data_offset});
      }
      if (!images_ok) break;
      for (const auto& s : pending_starts) result.starts.emplace(s.first, s.second);
      for (const auto& s : pending_sectors) result.start_sectors.emplace(s.first, s.second);
      result.sizes = std::move(sizes);
      result.reach = reach;
      for (auto& entry : pending) result.committed[entry.first] = entry.second;
      pending.clear();
      pending_frames.clear();
      pending_starts.clear();
      pending_sectors.clear();
      ++result.transactions;
      ++expected;
      offset += commit_size;
    } else {
      break;
    }
  }
}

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
// read through file, the descriptor a replay then writes through. 0 with
// proven set; or 27 (a read failed) or 1 (memory), with reason.
int ProveFile(gxFileHandle* jf, gxFileHandle* file, const std::string& path,
              std::uint32_t file_index, const HeaderInfo& info, const ScanResult& scan,
              bool& proven, std::string& reason) {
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

  gxFingerprint rest;
  bool ok = true;
  const std::uint64_t pages = (size + gxJournalPageSize - 1) / gxJournalPageSize;
  constexpr std::size_t kChunkPages = 256;
  std::unique_ptr<unsigned char[]> buffer(
      size > 0 ? new (std::nothrow) unsigned char[kChunkPages * gxJournalPageSize] : nullptr);
  if (size > 0 && !buffer) {
    reason = "Out of memory reading " + path;
    return gxDBASE_MEM_ALLOC_ERROR;
  }
  for (std::uint64_t p = 0; ok && p < pages; p += kChunkPages) {
    const std::uint64_t at = p * gxJournalPageSize;
    const std::uint64_t want64 = std::min<std::uint64_t>(size - at, kChunkPages * gxJournalPageSize);
    const std::size_t want = static_cast<std::size_t>(want64);
    if (gxFileReadAt(file, buffer.get(), want, at) != want) {
      reason = "Cannot read " + path;
      return gxDBASE_FILE_READ_ERROR;
    }
    for (std::size_t k = 0; k * gxJournalPageSize < want; ++k) {
      const std::size_t len = std::min<std::size_t>(gxJournalPageSize, want - k * gxJournalPageSize);
      const unsigned char* bytes = buffer.get() + k * gxJournalPageSize;
      const gxFingerprint fp = gxPageFingerprint(p + k, bytes, len);
      if (scan.committed.count(PageKey(file_index, p + k)) != 0) {
        if (!allowed(p + k, fp) && !(len < gxJournalPageSize && cut_image(p + k, bytes, len)) &&
            !torn(p + k, bytes, len)) {
          ok = false;
        }
      } else {
        rest += fp;
      }
    }
  }
  // Written pages past the end of the file hold zeros.
  for (auto it = first; ok && it != last; ++it) {
    if (it->first.second >= pages && !allowed(it->first.second, gxFingerprint())) ok = false;
  }
  proven = ok && rest == expected;
  return 0;
}

// Everything a look at a journal finds.
struct Inspection {
  HeaderRead header = HeaderRead::kNone;
  HeaderInfo info;
  ScanResult scan;
  std::vector<int> target;   // the caller's file of each entry
  std::string expected[2];   // the caller's files, absolute
  // The caller's files as opened for the proof (null: not opened, or no
  // file there); a replay writes through these.
  gxFileHandle* files[2] = {nullptr, nullptr};
  // Entries a replay leaves alone (an index that did not prove).
  std::vector<bool> left;

  Inspection() = default;
  Inspection(const Inspection&) = delete;
  Inspection& operator=(const Inspection&) = delete;
  ~Inspection() { CloseFiles(); }

  void CloseFiles() {
    for (gxFileHandle*& h : files) {
      if (h != nullptr) gxFileClose(h);
      h = nullptr;
    }
  }
  // Back to what a new look holds (after a look given up half way).
  void Reset() {
    CloseFiles();
    header = HeaderRead::kNone;
    info = HeaderInfo();
    scan = ScanResult();
    target.clear();
    expected[0].clear();
    expected[1].clear();
    left.clear();
  }
};

// Opens the caller's file path for a proof (and, writable, for the replay
// that follows): not through a symbolic link, a regular file only. A
// missing file gives 0 with a null handle. 0, or 25 with reason.
int OpenForProof(const std::string& path, bool writable, gxFileHandle*& out,
                 std::string& reason) {
  out = writable ? OpenNoFollow(path.c_str(), false) : gxFileOpenNoFollow(path.c_str(), 0);
  if (out != nullptr) return 0;
  const int cause = errno;
  if (cause == ENOENT) return 0;
  struct stat st;
  if (cause == ELOOP || (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode))) {
    reason = path + " is a symbolic link";
  } else if (cause == EINVAL) {
    reason = path + " is not a regular file";
  } else {
    reason = "Cannot open " + path + ": " + std::strerror(cause);
  }
  return gxDBASE_FILE_OPEN_ERROR;
}

// Whether a version 1 journal (jf) is older than file, journal entry i: the
// file is longer than the journal's last commit leaves it, or changed longer
// after the journal's last change than the write-back after a commit takes.
bool EarlierJournalIsStale(gxFileHandle* jf, gxFileHandle* file, std::uint32_t i,
                           const ScanResult& scan) {
  struct stat js;
  struct stat fs;
  if (file == nullptr || fstat(jf->fd, &js) != 0 || fstat(file->fd, &fs) != 0) return false;
  if (fs.st_size > scan.sizes[i]) return true;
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
            gxJournalFacts& facts, Inspection& in, std::string& reason) {
  const bool check_private = for_replay;
  facts = gxJournalFacts();
  in.header = ReadJournalHeader(jf, file_size, in.info);
  if (in.header == HeaderRead::kNone) return 0;
  facts.version = in.info.version;
  if (in.header == HeaderRead::kLater) {
    facts.fit = gxJournalFit::kLaterVersion;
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
        reason = "The journal " + jname + ", written by an earlier version of the program, is " +
                 "older than " + in.expected[in.target[i]] +
                 " (the file was changed after it); nothing was replayed";
        return 0;
      }
    }
    facts.fit = gxJournalFit::kEarlierBuild;
    return 0;
  }
  int unproven = -1;
  bool data_proven = false;
  for (std::uint32_t i = 0; i < in.info.count; ++i) {
    const int k = in.target[i];
    const std::string& path = in.expected[k];
    bool proven = false;
    const int rc = ProveFile(jf, in.files[k], path, i, in.info, in.scan, proven, reason);
    if (rc != 0) return rc;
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
                   gxJournalFacts& facts, Inspection& in, std::string& reason) {
  try {
    return Inspect(jf, file_size, jname, data_path, index_path, check_private, facts, in, reason);
  } catch (const std::bad_alloc&) {
  } catch (const std::length_error&) {
  }
  in.Reset();
  facts = gxJournalFacts();
  reason = "Out of memory reading the journal " + jname + "; nothing was replayed";
  return gxDBASE_MEM_ALLOC_ERROR;
}

}  // namespace

gxFingerprint gxPageFingerprint(std::uint64_t page_number, const unsigned char* data,
                                std::size_t length) {
  if (data == nullptr) length = 0;
  if (length > gxJournalPageSize) length = gxJournalPageSize;
  std::size_t nonzero = 0;
  while (nonzero < length && data[nonzero] == 0) ++nonzero;
  if (nonzero == length) return gxFingerprint();
  unsigned char padded[gxJournalPageSize];
  const unsigned char* p = data;
  if (length < gxJournalPageSize) {
    std::memcpy(padded, data, length);
    std::memset(padded + length, 0, gxJournalPageSize - length);
    p = padded;
  }
  const std::uint64_t seed = page_number * kGolden ^ kPageSeed;
  std::uint64_t a = seed;
  std::uint64_t b = seed ^ 0x6A09E667F3BCC909ULL;
  std::uint64_t c = seed ^ 0xBB67AE8584CAA73BULL;
  std::uint64_t d = seed ^ 0x3C6EF372FE94F82BULL;
  for (std::size_t pos = 0; pos < gxJournalPageSize; pos += 32) {
    a = Mix(a, GetLE64(p + pos));
    b = Mix(b, GetLE64(p + pos + 8));
    c = Mix(c, GetLE64(p + pos + 16));
    d = Mix(d, GetLE64(p + pos + 24));
  }
  gxFingerprint fp;
  fp.a = Finalise(((((a * kGolden) ^ b) * kGolden ^ c) * kGolden ^ d) * kGolden);
  fp.b = Finalise(((((d * kGolden) ^ c) * kGolden ^ b) * kGolden ^ a) * kGolden);
  return fp;
}

std::uint64_t gxSectorFingerprint(std::uint64_t page_number, std::uint32_t sector,
                                  const unsigned char* data, std::size_t length) {
  if (data == nullptr) length = 0;
  if (length > gxJournalSectorSize) length = gxJournalSectorSize;
  std::size_t nonzero = 0;
  while (nonzero < length && data[nonzero] == 0) ++nonzero;
  if (nonzero == length) return 0;
  unsigned char padded[gxJournalSectorSize];
  std::memcpy(padded, data, length);
  std::memset(padded + length, 0, gxJournalSectorSize - length);
  const std::uint64_t seed =
      (page_number * gxJournalSectorsPerPage + sector) * kGolden ^ kSectorSeed;
  return JournalChecksum(padded, gxJournalSectorSize, seed);
}

int gxFileFingerprint(gxFileHandle* file, gxFingerprint& out) {
  out = gxFingerprint();
  struct stat st;
  if (file == nullptr || fstat(file->fd, &st) != 0) return file == nullptr ? EBADF : errno;
  const std::uint64_t size = static_cast<std::uint64_t>(st.st_size);
  constexpr std::size_t kChunk = 256 * gxJournalPageSize;
  std::unique_ptr<unsigned char[]> buffer(new (std::nothrow) unsigned char[kChunk]);
  if (!buffer) return ENOMEM;
  for (std::uint64_t at = 0; at < size; at += kChunk) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, size - at));
    if (gxFileReadAt(file, buffer.get(), want, at) != want) {
      return file->error != 0 ? file->error : EIO;
    }
    for (std::size_t k = 0; k < want; k += gxJournalPageSize) {
      out += gxPageFingerprint((at + k) / gxJournalPageSize, buffer.get() + k,
                               std::min<std::size_t>(gxJournalPageSize, want - k));
    }
  }
  return 0;
}

namespace {

// Whether name still names the open file h: another program may have put
// another file there since (a file-sync program carrying in another
// machine's journal), which is not this journal's to remove.
bool NameIsFile(const std::string& name, gxFileHandle* h) {
  struct stat at_name;
  struct stat open_file;
  return h != nullptr && ::lstat(name.c_str(), &at_name) == 0 && fstat(h->fd, &open_file) == 0 &&
         at_name.st_dev == open_file.st_dev && at_name.st_ino == open_file.st_ino;
}

// A process-wide count of journal headers, one of the sources of the id.
std::uint64_t g_header_counter = 0;

}  // namespace

std::uint64_t JournalChecksum(const void* data, std::size_t length, std::uint64_t seed) {
  const unsigned char* p = static_cast<const unsigned char*>(data);
  if (p == nullptr) length = 0;
  std::uint64_t h = seed;
  std::size_t pos = 0;
  if (length >= 32) {
    std::uint64_t a = seed;
    std::uint64_t b = seed ^ 0x6A09E667F3BCC909ULL;
    std::uint64_t c = seed ^ 0xBB67AE8584CAA73BULL;
    std::uint64_t d = seed ^ 0x3C6EF372FE94F82BULL;
    for (; length - pos >= 32; pos += 32) {
      a = Mix(a, GetLE64(p + pos));
      b = Mix(b, GetLE64(p + pos + 8));
      c = Mix(c, GetLE64(p + pos + 16));
      d = Mix(d, GetLE64(p + pos + 24));
    }
    h = a * kGolden;
    h = (h ^ b) * kGolden;
    h = (h ^ c) * kGolden;
    h = (h ^ d) * kGolden;
  }
  for (; length - pos >= 8; pos += 8) h = Mix(h, GetLE64(p + pos));
  for (; pos < length; ++pos) h = Mix(h, p[pos]);
  return h;
}

std::uint32_t JournalChecksumFold(std::uint64_t h) {
  return static_cast<std::uint32_t>(h ^ (h >> 32));
}

gxJournal::gxJournal() = default;

gxJournal::~gxJournal() { Close(); }

int gxJournal::Fail(int code, int system_error) {
  last_error_ = code;
  system_error_ = code != 0 ? system_error : 0;
  return code;
}

const char* gxJournal::ErrorMessage() const {
  if (system_error_ == 0) return gxDatabaseExceptionMessage(last_error_);
  error_message_ = gxWithIoCause(gxDatabaseExceptionMessage(last_error_), system_error_);
  return error_message_.c_str();
}

const char* gxJournal::AttachedPath(std::size_t i) const {
  return i < files_.size() ? files_[i].path.c_str() : nullptr;
}

std::uint64_t gxJournal::EffectiveThreshold() const {
  return threshold_ == 0 ? gxJournalDefaultThreshold : threshold_;
}

int gxJournal::Open(const char* name, const char* data_path, const char* index_path) {
  Close();
  reason_.Clear();
  int rc = Recover(name, data_path, index_path, nullptr, &reason_);
  if (rc != 0) return Fail(rc);

  bool created = false;
  gxFileHandle* h = OpenNoFollow(name, true, &created);
  if (h == nullptr || fchmod(h->fd, S_IRUSR | S_IWUSR) != 0 ||
      (created && gxSyncFolderOf(name) != 0)) {
    const int system_error = errno;
    // A new journal whose name might not survive a power cut is no journal:
    // a crash could lose it after its pages reached the database files.
    if (h != nullptr) gxFileClose(h);
    if (created) unlink(name);
    reason_ = UString(UString("Cannot open or create the journal "), name);
    return Fail(gxDBASE_FILE_OPEN_ERROR, system_error);
  }
  file_ = h;
  name_ = name;
  write_offset_ = 0;
  allocated_size_ = SizeOf(h);
  header_written_ = false;
  unflushed_ = false;
  sequence_ = 0;
  return 0;
}

void gxJournal::ReleaseCaches() {
  for (Attached& f : files_) {
    if (f.db != nullptr && f.db->PageCache() != nullptr && f.db->PageCache()->Journal() == this) {
      f.db->PageCache()->SetJournal(nullptr);
    }
  }
}

void gxJournal::ForgetFile() {
  name_.clear();
  header_written_ = false;
  unflushed_ = false;
  lost_file_ = false;
  write_offset_ = 0;
  allocated_size_ = 0;
  sequence_ = 0;
  std::vector<unsigned char>().swap(buffer_);
}

int gxJournal::Close() {
  if (in_transaction_) Rollback();
  int rc = 0;
  if (file_ != nullptr) rc = Checkpoint();
  ReleaseCaches();
  files_.clear();
  if (file_ != nullptr) {
    bool emptied = rc == 0 && !lost_file_ && gxFileSetSize(file_, 0) == 0;
    const bool ours = NameIsFile(name_, file_);
    gxFileClose(file_);
    file_ = nullptr;
    if (emptied && ours) unlink(name_.c_str());
  }
  ForgetFile();
  return rc == 0 ? 0 : Fail(rc, system_error_);
}

namespace {

// Opens the journal name for a look or a replay: not through a symbolic
// link, a regular file only. Null with the code in rc and the reason.
gxFileHandle* OpenJournalFile(const std::string& jname, bool writable, int& rc,
                              std::string& reason) {
  rc = 0;
  struct stat st;
  if (lstat(jname.c_str(), &st) != 0) {
    if (errno == ENOENT) return nullptr;
    reason = "Cannot examine the journal " + jname;
    rc = gxDBASE_FILE_OPEN_ERROR;
    return nullptr;
  }
  if (S_ISLNK(st.st_mode)) {
    reason = "The journal " + jname + " is a symbolic link; nothing was replayed";
    rc = gxDBASE_FILE_OPEN_ERROR;
    return nullptr;
  }
  gxFileHandle* jf =
      writable ? OpenNoFollow(jname.c_str(), false) : gxFileOpenNoFollow(jname.c_str(), 0);
  if (jf == nullptr) {
    reason = "Cannot open the journal " + jname;
    rc = gxDBASE_FILE_OPEN_ERROR;
  }
  return jf;
}

}  // namespace

int gxJournal::Examine(const char* name, const char* data_path, const char* index_path,
                       gxJournalFacts& facts, UString* reason) {
  facts = gxJournalFacts();
  if (reason != nullptr) reason->Clear();
  if (name == nullptr || *name == '\0') return gxDBASE_NULL_PTR;
  const std::string jname(name);
  int rc = 0;
  std::string why;
  gxFileHandle* jf = OpenJournalFile(jname, false, rc, why);
  if (jf == nullptr) {
    SetReason(reason, why);
    return rc;
  }
  Inspection in;
  rc = InspectGuarded(jf, SizeOf(jf), jname, data_path, index_path, false, facts, in, why);
  gxFileClose(jf);
  SetReason(reason, why);
  return rc;
}

int gxJournal::Recover(const char* name, const char* data_path, const char* index_path,
                       int* replayed, UString* reason, gxJournalFacts* facts_out) {
  if (replayed != nullptr) *replayed = 0;
  if (reason != nullptr) reason->Clear();
  gxJournalFacts local_facts;
  gxJournalFacts& facts = facts_out != nullptr ? *facts_out : local_facts;
  facts = gxJournalFacts();
  if (name == nullptr || *name == '\0') return gxDBASE_NULL_PTR;
  const std::string jname(name);

  int rc = 0;
  std::string why;
  gxFileHandle* jf = OpenJournalFile(jname, true, rc, why);
  if (jf == nullptr) {
    SetReason(reason, why);
    return rc;
  }
  const std::uint64_t file_size = SizeOf(jf);
  Inspection in;
  rc = InspectGuarded(jf, file_size, jname, data_path, index_path, true, facts, in, why);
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
  HeaderInfo info;
  const bool valid = ReadJournalHeader(jf, SizeOf(jf), info) == HeaderRead::kValid;
  gxFileClose(jf);
  if (valid) paths = std::move(info.paths);
  return valid;
}

bool gxJournal::ReadCommitted(const char* name, gxJournalCommitted& out) {
  out = gxJournalCommitted();
  gxFileHandle* jf = name != nullptr ? gxFileOpenNoFollow(name, 0) : nullptr;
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
      out.pages.push_back(std::move(page));
    }
  }
  gxFileClose(jf);
  if (!ok) out = gxJournalCommitted();
  return ok;
}

void gxJournal::SetIdentity(const unsigned char* identity) {
  if (identity == nullptr) {
    std::memset(identity_, 0, sizeof identity_);
  } else {
    std::memcpy(identity_, identity, sizeof identity_);
  }
}

int gxJournal::AttachFile(gxDatabase* db, std::uint64_t cache_bytes) {
  if (db == nullptr || !db->IsOpen() || !db->IsReady() || in_transaction_) {
    return Fail(gxDBASE_FILE_NOT_READY);
  }
  for (const Attached& f : files_) {
    if (f.db == db) return 0;
  }
  // A header that a replay could not read back would lose the journal's
  // transactions: refuse what it cannot hold.
  std::string path = JournalPathOf(db->DatabaseName());
  if (path.empty() || path.size() > gxJournalMaxPathLength) return Fail(gxDBASE_PATH_ERROR);
  if (files_.size() >= gxJournalMaxFiles) return Fail(gxDBASE_BUFFER_OVERFLOW);

  int rc = Checkpoint();
  if (rc != 0) return rc;
  if (db->PageCache() == nullptr) {
    rc = db->AttachPageCache(cache_bytes);
    if (rc != 0) return Fail(rc);
  }
  db->PageCache()->SetJournal(this);
  Attached entry;
  entry.db = db;
  entry.path = std::move(path);
  files_.push_back(std::move(entry));
  return 0;
}

int gxJournal::AttachBtree(gxBtree* tree, std::uint64_t cache_bytes) {
  if (tree == nullptr) return Fail(gxDBASE_NULL_PTR);
  gxDatabase* db = tree->IndexFile();
  int rc = AttachFile(db, cache_bytes);
  if (rc != 0) return rc;
  for (Attached& f : files_) {
    if (f.db == db) f.tree = tree;
  }
  return 0;
}

int gxJournal::DetachAll() {
  if (in_transaction_) return Fail(gxDBASE_FILE_NOT_READY);
  int rc = Checkpoint();
  if (rc != 0) return rc;
  ReleaseCaches();
  files_.clear();
  return 0;
}

int gxJournal::Abandon() {
  for (Attached& f : files_) {
    gxPageCache* cache = f.db != nullptr ? f.db->PageCache() : nullptr;
    if (cache == nullptr || cache->Journal() != this) continue;
    if (in_transaction_ && cache->InTransaction()) {
      cache->Rollback();
      f.db->RaiseWriteCount();
    }
  }
  in_transaction_ = false;
  write_back_due_ = false;
  spilled_ = false;
  ReleaseCaches();
  files_.clear();
  int rc = 0;
  if (file_ != nullptr) {
    // Emptied before it goes, so that a name kept alive elsewhere (another
    // link) holds nothing a replay would use.
    if (gxFileSetSize(file_, 0) != 0) rc = gxDBASE_FILE_WRITE_ERROR;
    const bool ours = NameIsFile(name_, file_);
    gxFileClose(file_);
    file_ = nullptr;
    if (ours) unlink(name_.c_str());
  }
  ForgetFile();
  return rc == 0 ? 0 : Fail(rc);
}

void gxJournal::FileClosing(gxDatabase* db) {
  std::size_t i = 0;
  while (i < files_.size() && files_[i].db != db) ++i;
  if (i == files_.size() || db == nullptr) return;
  if (db->PageCache() != nullptr && db->PageCache()->Journal() == this) {
    db->PageCache()->SetJournal(nullptr);
  }
  if (in_transaction_) {
    files_[i].db = nullptr;
    files_[i].tree = nullptr;
    lost_file_ = true;
    return;
  }
  // Every attached file is made durable while this one can still be
  // flushed; its pages were written back by the checkpoint.
  if (Checkpoint() != 0) lost_file_ = true;
  files_.erase(files_.begin() + static_cast<std::ptrdiff_t>(i));
}

int gxJournal::BeforeDirectWrite() {
  if (in_transaction_ || file_ == nullptr || !header_written_) return 0;
  return Checkpoint();
}

int gxJournal::Begin() {
  if (file_ == nullptr || in_transaction_ || files_.empty()) return Fail(gxDBASE_FILE_NOT_READY);
  // The last transaction's pages reach the files before the next one may
  // change or spill pages.
  if (write_back_due_) {
    const int rc = FinishWriteBack();
    if (rc != 0) return rc;
  }
  for (const Attached& f : files_) {
    if (f.db == nullptr || !f.db->IsOpen() || !f.db->IsReady() || f.db->PageCache() == nullptr ||
        f.db->PageCache()->InTransaction()) {
      return Fail(gxDBASE_FILE_NOT_READY);
    }
  }
  // The next header's start state is what the files hold.
  if (!header_written_) {
    const int rc = WriteBackBeforeHeader();
    if (rc != 0) return rc;
  }
  for (Attached& f : files_) f.db->PageCache()->BeginTransaction();
  in_transaction_ = true;
  spilled_ = false;
  return 0;
}

int gxJournal::Spill(gxPageCache* cache) {
  if (!in_transaction_ || file_ == nullptr || cache == nullptr) return gxDBASE_FILE_NOT_READY;
  std::size_t index = files_.size();
  for (std::size_t i = 0; i < files_.size(); ++i) {
    if (files_[i].db != nullptr && files_[i].db->PageCache() == cache) index = i;
  }
  if (index == files_.size()) return gxDBASE_FILE_NOT_READY;
  if (!header_written_) {
    const int rc = WriteHeader();
    if (rc != 0) return rc;
  }
  if (!spilled_) {
    transaction_start_ = write_offset_;
    spilled_ = true;
  }
  const std::uint32_t s = sequence_ + 1;
  std::vector<const gxCachePage*> pages;
  cache->SpillablePages(pages);
  std::vector<std::pair<std::uint64_t, std::uint64_t>> spilled;
  spilled.reserve(pages.size());
  buffer_.clear();
  buffer_.reserve(gxJournalWriteChunk + 1 + gxJournalFrameSize);
  for (const gxCachePage* page : pages) {
    spilled.emplace_back(page->page_number,
                         write_offset_ + buffer_.size() + gxJournalFrameHeaderSize);
    AppendFrame(static_cast<std::uint32_t>(index), s, page->page_number, page->data);
    if (buffer_.size() > gxJournalWriteChunk) {
      const int rc = WriteOutBuffer();
      if (rc != 0) {
        // What was written is superseded by the frames of the commit.
        buffer_.clear();
        return rc;
      }
    }
  }
  const int rc = WriteOutBuffer();
  if (rc != 0) {
    buffer_.clear();
    return rc;
  }
  cache->DropSpilledPages(spilled, file_);
  return 0;
}

std::uint32_t gxJournal::NewJournalId() {
  std::uint32_t previous = journal_id_;
  // The id left in the file by the last cycle (its magic may be zeroed).
  unsigned char old_id[4];
  std::uint32_t in_file = 0;
  if (gxFileReadAt(file_, old_id, 4, 12) == 4) in_file = GetLE32(old_id);

  struct timespec mono = {0, 0};
  clock_gettime(CLOCK_MONOTONIC, &mono);
  std::uint64_t c = ++g_header_counter;
  std::uint64_t t = static_cast<std::uint64_t>(std::time(nullptr));
  std::uint64_t k = static_cast<std::uint64_t>(std::clock());
  std::uint64_t q = static_cast<std::uint64_t>(mono.tv_sec) * 1000000000ULL +
                    static_cast<std::uint64_t>(mono.tv_nsec);
  std::uint64_t p = static_cast<std::uint64_t>(getpid());
  std::uint64_t m = q / 1000000ULL;
  std::uint64_t x = (c * kGolden) ^ (t * 0x9E3779B1ULL) ^
                    static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(this)) ^ (k << 20) ^
                    q ^ (((p << 16) ^ m) << 16);
  x ^= x >> 29;
  x *= 0xBF58476D1CE4E5B9ULL;
  std::uint32_t id = static_cast<std::uint32_t>(x ^ (x >> 32));
  while (id == 0 || id == previous || id == in_file) id = 1u - id * 1640531535u;
  return id;
}

int gxJournal::WriteHeader() {
  // The start state: nothing committed waits to be written back (Begin saw
  // to it), so the files hold it.
  for (Attached& f : files_) {
    f.written.clear();
    f.start = gxFingerprint();
    f.start_size = 0;
    if (f.db == nullptr || f.db->PageCache() == nullptr) continue;
    gxFileHandle* h = f.db->PageCache()->FileHandle();
    struct stat st;
    if (h == nullptr || fstat(h->fd, &st) != 0) {
      return Fail(gxDBASE_FILE_READ_ERROR, h == nullptr ? EBADF : errno);
    }
    f.start_size = static_cast<std::uint64_t>(st.st_size);
    const int err = gxFileFingerprint(h, f.start);
    if (err != 0) return Fail(gxDBASE_FILE_READ_ERROR, err);
  }
  journal_id_ = NewJournalId();
  std::vector<unsigned char> hdr;
  hdr.insert(hdr.end(), kHeaderMagic, kHeaderMagic + 8);
  Put32(hdr, gxJournalVersion);
  Put32(hdr, journal_id_);
  // Where an earlier build reads its file count: 0 makes it refuse the
  // journal as one naming other files and leave it alone.
  Put32(hdr, 0);
  Put32(hdr, static_cast<std::uint32_t>(gxJournalPageSize));
  Put32(hdr, static_cast<std::uint32_t>(files_.size()));
  hdr.insert(hdr.end(), identity_, identity_ + sizeof identity_);
  for (const Attached& f : files_) {
    Put32(hdr, static_cast<std::uint32_t>(f.path.size()));
    hdr.insert(hdr.end(), f.path.begin(), f.path.end());
    Put64(hdr, f.start_size);
    Put64(hdr, f.start.a);
    Put64(hdr, f.start.b);
  }
  Put32(hdr, JournalChecksumFold(JournalChecksum(hdr.data(), hdr.size(), hdr.size())));
  if (gxFileWriteAt(file_, hdr.data(), hdr.size(), 0) != hdr.size()) {
    return gxDBASE_FILE_WRITE_ERROR;
  }
  write_offset_ = hdr.size();
  sequence_ = 0;
  header_written_ = true;
  return 0;
}

int gxJournal::AppendStartRecord(std::uint32_t sequence,
                                 std::vector<std::vector<std::uint64_t>>& firsts) {
  firsts.assign(files_.size(), std::vector<std::uint64_t>());
  std::vector<unsigned char> entries;
  std::uint32_t count = 0;
  std::vector<const gxCachePage*> dirty;
  std::vector<std::uint64_t> pages;
  std::vector<std::uint64_t> spilled;
  unsigned char data[gxJournalPageSize];
  for (std::size_t i = 0; i < files_.size(); ++i) {
    gxPageCache* cache = files_[i].db->PageCache();
    cache->GetDirtyPages(dirty);
    cache->SpilledPageNumbers(spilled);
    pages.clear();
    for (const gxCachePage* page : dirty) pages.push_back(page->page_number);
    pages.insert(pages.end(), spilled.begin(), spilled.end());
    std::sort(pages.begin(), pages.end());
    pages.erase(std::unique(pages.begin(), pages.end()), pages.end());
    gxFileHandle* h = cache->FileHandle();
    for (std::uint64_t p : pages) {
      if (files_[i].written.count(p) != 0) continue;
      // Nothing of the journal reached this page yet: the file holds its
      // start state.
      const std::size_t n = gxFileReadAt(h, data, gxJournalPageSize, p * gxJournalPageSize);
      if (n != gxJournalPageSize && h->error != 0) return h->error;
      const gxFingerprint fp = gxPageFingerprint(p, data, n);
      Put32(entries, static_cast<std::uint32_t>(i));
      Put64(entries, p);
      Put64(entries, fp.a);
      Put64(entries, fp.b);
      // Each sector's start state, so that a page torn by a power cut is
      // known as this journal's.
      for (std::uint32_t x = 0; x < gxJournalSectorsPerPage; ++x) {
        const std::size_t begin = x * gxJournalSectorSize;
        Put64(entries, gxSectorFingerprint(p, x, data + begin,
                                           n > begin ? std::min(n - begin, gxJournalSectorSize)
                                                     : 0));
      }
      firsts[i].push_back(p);
      ++count;
    }
  }
  if (count == 0) return 0;
  const std::size_t start = buffer_.size();
  buffer_.insert(buffer_.end(), kStartMagic, kStartMagic + 4);
  Put32(buffer_, journal_id_);
  Put32(buffer_, sequence);
  Put32(buffer_, count);
  buffer_.insert(buffer_.end(), entries.begin(), entries.end());
  const std::size_t len = 12 + entries.size();
  Put32(buffer_, JournalChecksumFold(JournalChecksum(buffer_.data() + start + 4, len, len)));
  return 0;
}

int gxJournal::WriteBackBeforeHeader() {
  for (Attached& f : files_) {
    gxPageCache* cache = f.db != nullptr ? f.db->PageCache() : nullptr;
    if (cache == nullptr || cache->InTransaction() ||
        (cache->CommittedCount() == 0 && cache->SpilledCount() == 0)) {
      continue;
    }
    if (cache->WriteBack() != 0) {
      return Fail(gxDBASE_FILE_WRITE_ERROR, gxFileError(cache->FileHandle()));
    }
    f.written_back = true;
  }
  return 0;
}

void gxJournal::AppendFrame(std::uint32_t file_index, std::uint32_t sequence,
                            std::uint64_t page_number, const unsigned char* data) {
  unsigned char head[gxJournalFrameHeaderSize];
  std::memcpy(head, kFrameMagic, 4);
  PutLE32(head + 4, journal_id_);
  PutLE32(head + 8, file_index);
  PutLE32(head + 12, sequence);
  PutLE64(head + 16, page_number);
  PutLE32(head + 24, FrameChecksum(head + 4, data));
  buffer_.insert(buffer_.end(), head, head + sizeof head);
  buffer_.insert(buffer_.end(), data, data + gxJournalPageSize);
}

void gxJournal::AppendCommitRecord(std::uint32_t sequence) {
  std::size_t start = buffer_.size();
  buffer_.insert(buffer_.end(), kCommitMagic, kCommitMagic + 4);
  Put32(buffer_, journal_id_);
  Put32(buffer_, sequence);
  Put32(buffer_, static_cast<std::uint32_t>(files_.size()));
  for (const Attached& f : files_) Put64(buffer_, f.db->PageCache()->LogicalSize());
  std::uint32_t sum = CommitChecksum(buffer_.data() + start, static_cast<std::uint32_t>(files_.size()));
  Put32(buffer_, sum);
}

int gxJournal::WriteOutBuffer() {
  if (buffer_.empty()) return 0;
  std::uint64_t need = write_offset_ + buffer_.size();
  if (need > allocated_size_) {
    std::uint64_t grown = (need / gxJournalGrowStep) * gxJournalGrowStep + gxJournalGrowStep;
    if (gxFileExtend(file_, grown) != 0) return gxDBASE_FILE_WRITE_ERROR;
    allocated_size_ = grown;
  }
  if (gxFileWriteAt(file_, buffer_.data(), buffer_.size(), write_offset_) != buffer_.size()) {
    return gxDBASE_FILE_WRITE_ERROR;
  }
  write_offset_ += buffer_.size();
  buffer_.clear();
  return 0;
}

// A commit whose records could not be written or flushed stays open and is
// rolled back by the caller: its records must never count. The next records
// go where they began (so no frame of the attempt can join a later
// transaction of the same sequence number), and the first of them is spoiled
// in case part of the attempt reaches the device.
void gxJournal::AbandonRecords(std::uint64_t start) {
  buffer_.clear();
  static const unsigned char zeros[4] = {0, 0, 0, 0};
  (void)gxFileWriteAt(file_, zeros, sizeof zeros, start);
  write_offset_ = start;
}

int gxJournal::Commit(int flush) {
  const int rc = CommitRecords(flush);
  return rc != 0 ? rc : FinishWriteBack();
}

int gxJournal::CommitRecords(int flush) {
  if (!in_transaction_) return Fail(gxDBASE_FILE_NOT_READY);
  // A file closed meanwhile has dropped its part of the transaction.
  for (const Attached& f : files_) {
    if (f.db == nullptr || !f.db->IsOpen() || f.db->PageCache() == nullptr ||
        !f.db->PageCache()->InTransaction()) {
      return Fail(gxDBASE_FILE_NOT_READY);
    }
  }

  // The headers go into the caches as part of the transaction. The file
  // header was written with every change to it during the transaction, so
  // rewriting it tells the file's change callback of nothing new.
  for (Attached& f : files_) {
    if (f.tree != nullptr && f.tree->WriteHeader() != 0) return Fail(gxDBASE_FILE_WRITE_ERROR);
    if (f.db->IsWritable() && f.db->RewriteFileHeader() != 0) {
      return Fail(gxDBASE_FILE_WRITE_ERROR);
    }
  }

  bool any_dirty = false;
  for (const Attached& f : files_) {
    if (f.db->PageCache()->DirtyCount() > 0 || f.db->PageCache()->SpilledCount() > 0) {
      any_dirty = true;
    }
  }

  if (any_dirty) {
    if (!header_written_) {
      int rc = WriteHeader();
      if (rc != 0) return Fail(rc, gxFileError(file_));
    }
    // The transaction's records begin with what it spilled.
    const std::uint64_t start = spilled_ ? transaction_start_ : write_offset_;
    const std::uint32_t s = sequence_ + 1;
    buffer_.clear();
    buffer_.reserve(gxJournalWriteChunk + 1 + gxJournalFrameSize);
    std::vector<const gxCachePage*> pages;
    for (std::size_t i = 0; i < files_.size(); ++i) {
      files_[i].db->PageCache()->GetDirtyPages(pages);
      for (const gxCachePage* page : pages) {
        AppendFrame(static_cast<std::uint32_t>(i), s, page->page_number, page->data);
        if (buffer_.size() > gxJournalWriteChunk) {
          int rc = WriteOutBuffer();
          if (rc != 0) {
            const int system_error = gxFileError(file_);
            AbandonRecords(start);
            return Fail(rc, system_error);
          }
        }
      }
    }
    std::vector<std::vector<std::uint64_t>> firsts;
    const int read_error = AppendStartRecord(s, firsts);
    if (read_error != 0) {
      AbandonRecords(start);
      return Fail(gxDBASE_FILE_READ_ERROR, read_error);
    }
    AppendCommitRecord(s);
    int rc = WriteOutBuffer();
    if (rc != 0) {
      const int system_error = gxFileError(file_);
      AbandonRecords(start);
      return Fail(rc, system_error);
    }
    if (flush) {
      if (gxFileFlush(file_) != 0) {
        const int system_error = gxFileError(file_);
        AbandonRecords(start);
        return Fail(gxDBASE_FILE_WRITE_ERROR, system_error);
      }
      unflushed_ = false;
    } else {
      unflushed_ = true;
    }
    sequence_ = s;
    for (std::size_t i = 0; i < files_.size(); ++i) {
      files_[i].written.insert(firsts[i].begin(), firsts[i].end());
    }
  }

  // Durable: now the pages may reach the database files.
  for (Attached& f : files_) {
    gxPageCache* cache = f.db->PageCache();
    cache->CommitPages();
  }
  in_transaction_ = false;
  spilled_ = false;
  write_back_due_ = true;
  return 0;
}

int gxJournal::FinishWriteBack() {
  if (!write_back_due_) return 0;
  write_back_due_ = false;
  bool write_back_failed = false;
  int system_error = 0;
  for (Attached& f : files_) {
    if (f.db == nullptr || f.db->PageCache() == nullptr) continue;
    gxPageCache* cache = f.db->PageCache();
    if (cache->CommittedCount() > 0 || cache->SpilledCount() > 0) {
      if (cache->WriteBack() != 0) {
        if (!write_back_failed) system_error = gxFileError(cache->FileHandle());
        write_back_failed = true;
      }
      f.written_back = true;
    }
  }
  if (write_back_failed) return Fail(gxDBASE_FILE_WRITE_ERROR, system_error);

  bool over = write_offset_ > EffectiveThreshold();
  for (const Attached& f : files_) {
    const gxPageCache* cache = f.db != nullptr ? f.db->PageCache() : nullptr;
    if (cache != nullptr && cache->CommittedCount() > cache->Capacity()) over = true;
  }
  return over ? Checkpoint() : 0;
}

int gxJournal::Rollback() {
  if (!in_transaction_) return Fail(gxDBASE_FILE_NOT_READY);
  // Spilled frames never count: their place is taken by the next records.
  if (spilled_) AbandonRecords(transaction_start_);
  spilled_ = false;
  for (Attached& f : files_) {
    if (f.db != nullptr && f.db->PageCache() != nullptr) f.db->PageCache()->Rollback();
  }
  in_transaction_ = false;
  // A file closed during the transaction is gone for good.
  files_.erase(std::remove_if(files_.begin(), files_.end(),
                              [](const Attached& f) { return f.db == nullptr; }),
               files_.end());
  for (Attached& f : files_) {
    f.db->RaiseWriteCount();
    if (!f.db->IsOpen()) continue;
    f.db->ReadFileHeader();
    if (f.tree != nullptr && f.tree->IsOpen()) f.tree->ReadHeader();
  }
  return 0;
}

int gxJournal::Checkpoint() {
  if (in_transaction_) return Fail(gxDBASE_FILE_NOT_READY);
  if (file_ == nullptr || !header_written_) return 0;
  if (unflushed_) {
    if (gxFileFlush(file_) != 0) return Fail(gxDBASE_FILE_WRITE_ERROR, gxFileError(file_));
    unflushed_ = false;
  }
  for (Attached& f : files_) {
    if (f.db == nullptr) continue;
    gxPageCache* cache = f.db->PageCache();
    if (cache != nullptr && (cache->CommittedCount() > 0 || cache->SpilledCount() > 0)) {
      if (cache->WriteBack() != 0) {
        return Fail(gxDBASE_FILE_WRITE_ERROR, gxFileError(cache->FileHandle()));
      }
      f.written_back = true;
    }
    if (f.written_back) {
      if (f.db->SyncFile() != 0) return Fail(gxDBASE_FILE_WRITE_ERROR, f.db->SystemError());
      f.written_back = false;
    }
  }
  write_back_due_ = false;
  // A file that closed inside a transaction may not be durable: its records
  // stay for a replay.
  if (lost_file_) return Fail(gxDBASE_FILE_WRITE_ERROR);
  // The database files are durable: the journal's records are no longer
  // needed. The emptied magic is flushed so that a stale journal cannot come
  // back after a crash and replay old pages over later direct writes.
  static const unsigned char zeros[8] = {0, 0, 0, 0, 0, 0, 0, 0};
  if (gxFileWriteAt(file_, zeros, sizeof zeros, 0) != sizeof zeros || gxFileFlush(file_) != 0) {
    return Fail(gxDBASE_FILE_WRITE_ERROR, gxFileError(file_));
  }
  header_written_ = false;
  write_offset_ = 0;
  sequence_ = 0;
  const std::uint64_t t = EffectiveThreshold();
  if (allocated_size_ > 2 * t + gxJournalGrowStep && gxFileSetSize(file_, 0) == 0) {
    allocated_size_ = 0;
  }
  return 0;
}
