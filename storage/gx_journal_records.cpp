// The journal as read back: its checksums and fingerprints, its header and
// the walk over its records (the format: gx_journal.h).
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
#include "storage/pass_progress.h"


namespace gx_journal_detail {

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

namespace {

// Reads and checks the header whose first 24 bytes are fixed (the magic
// included, as the checksum covers it). The versions this build reads
// each have their layout; a higher version keeps the layout of the one
// written (see gx_journal.h), so that only a header that reads whole under
// it is a later version's. Any other version, and a header that does not
// read whole, is damage.
HeaderRead ReadHeaderAfterMagic(gxFileHandle* jf, std::uint64_t file_size,
                                const unsigned char* fixed24, HeaderInfo& info) {
  unsigned char fixed[gxJournalHeaderV2FixedSize];
  std::memcpy(fixed, fixed24, gxJournalHeaderFixedSize);
  info.version = GetLE32(fixed + 8);
  const bool later = info.version > gxJournalVersion;
  if (!later && !RecordsStartStates(info.version) && info.version != gxJournalEarlierVersion) {
    return HeaderRead::kDamaged;
  }
  if (GetLE32(fixed + 20) != gxJournalPageSize) return HeaderRead::kDamaged;
  info.id = GetLE32(fixed + 12);
  const bool v2 = later || RecordsStartStates(info.version);
  std::uint64_t offset = gxJournalHeaderFixedSize;
  if (v2) {
    if (GetLE32(fixed + 16) != 0 || file_size < gxJournalHeaderV2FixedSize ||
        gxFileReadAt(jf, fixed + gxJournalHeaderFixedSize,
                     gxJournalHeaderV2FixedSize - gxJournalHeaderFixedSize,
                     gxJournalHeaderFixedSize) !=
            gxJournalHeaderV2FixedSize - gxJournalHeaderFixedSize) {
      return HeaderRead::kDamaged;
    }
    info.count = GetLE32(fixed + 24);
    std::memcpy(info.identity, fixed + 28, gxJournalIdentitySize);
    offset = gxJournalHeaderV2FixedSize;
  } else {
    info.count = GetLE32(fixed + 16);
  }
  if (info.count < 1 || info.count > gxJournalMaxFiles) return HeaderRead::kDamaged;

  std::vector<unsigned char> bytes(fixed, fixed + offset);
  for (std::uint32_t i = 0; i < info.count; ++i) {
    unsigned char lb[4];
    if (offset + 4 > file_size || gxFileReadAt(jf, lb, 4, offset) != 4) return HeaderRead::kDamaged;
    std::uint32_t len = GetLE32(lb);
    if (len < 1 || len > gxJournalMaxPathLength) return HeaderRead::kDamaged;
    offset += 4;
    if (offset + len > file_size) return HeaderRead::kDamaged;
    std::string path(len, '\0');
    if (gxFileReadAt(jf, &path[0], len, offset) != len) return HeaderRead::kDamaged;
    offset += len;
    bytes.insert(bytes.end(), lb, lb + 4);
    bytes.insert(bytes.end(), path.begin(), path.end());
    info.paths.push_back(std::move(path));
    if (v2) {
      unsigned char fp[24];
      if (offset + 24 > file_size || gxFileReadAt(jf, fp, 24, offset) != 24) {
        return HeaderRead::kDamaged;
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
  if (offset + 4 > file_size || gxFileReadAt(jf, cb, 4, offset) != 4) return HeaderRead::kDamaged;
  std::uint32_t want = JournalChecksumFold(JournalChecksum(bytes.data(), bytes.size(), bytes.size()));
  if (GetLE32(cb) != want) return HeaderRead::kDamaged;
  info.length = offset + 4;
  return later ? HeaderRead::kLater : HeaderRead::kValid;
}

// Whether the file holds zeros only (its holes skipped, so a sparse file
// costs nothing), reading at most kZerosOnlyLimit bytes of data: a larger
// file is no journal this program left.
constexpr std::uint64_t kZerosOnlyLimit = std::uint64_t{1} << 30;

bool HoldsZerosOnly(gxFileHandle* file, std::uint64_t size) {
  std::vector<unsigned char> piece(kRecordPiece);
  std::uint64_t read = 0;
  for (std::uint64_t at = 0; at < size;) {
    const off_t data = ::lseek(file->fd, static_cast<off_t>(at), SEEK_DATA);
    if (data < 0) return errno == ENXIO;  // no data past at: holes to the end
    at = static_cast<std::uint64_t>(data);
    if (at >= size) return true;
    const std::size_t n =
        static_cast<std::size_t>(std::min<std::uint64_t>(piece.size(), size - at));
    if (gxFileReadAt(file, piece.data(), n, at) != n) return false;
    for (std::size_t k = 0; k < n; ++k) {
      if (piece[k] != 0) return false;
    }
    at += n;
    read += n;
    if (read > kZerosOnlyLimit) return false;
  }
  return true;
}

}  // namespace

HeaderRead ReadJournalHeader(gxFileHandle* jf, std::uint64_t file_size, HeaderInfo& info) {
  unsigned char fixed[gxJournalHeaderFixedSize];
  const std::size_t n =
      static_cast<std::size_t>(std::min<std::uint64_t>(file_size, gxJournalHeaderFixedSize));
  if (n < 8 || gxFileReadAt(jf, fixed, n, 0) != n || std::memcmp(fixed, kHeaderMagic, 8) != 0) {
    return HeaderRead::kNone;
  }
  // The magic, cut short inside the header.
  if (n < gxJournalHeaderFixedSize) return HeaderRead::kDamaged;
  return ReadHeaderAfterMagic(jf, file_size, fixed, info);
}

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

// Calls found(at, head) for each place at or after offset, up to limit
// bytes on, where a record of this journal could begin (at - the header's
// length a multiple of 4: every record's length is) and its first 8 bytes
// are a record magic and the journal's id; head holds those 8 bytes.
// Stops when found returns true, and then returns true; false when none
// did, or a read failed.
template <typename Found>
bool FindRecordsOfId(gxFileHandle* jf, std::uint64_t file_size, const HeaderInfo& info,
                     std::uint64_t offset, std::uint64_t limit, Found found) {
  std::vector<unsigned char> piece(kRecordPiece + 8);
  const std::uint64_t end = limit < file_size - offset ? offset + limit : file_size;
  for (std::uint64_t at = offset; at + 8 <= end;) {
    // Holes hold zeros, and no record: the next data is read, from a place
    // a record could begin.
    const off_t data = ::lseek(jf->fd, static_cast<off_t>(at), SEEK_DATA);
    if (data < 0 && errno == ENXIO) break;
    if (data > 0 && static_cast<std::uint64_t>(data) > at) {
      const std::uint64_t next = static_cast<std::uint64_t>(data);
      at = next + (4 - (next - offset) % 4) % 4;
      if (at + 8 > end) break;
    }
    const std::size_t n =
        static_cast<std::size_t>(std::min<std::uint64_t>(piece.size(), file_size - at));
    if (gxFileReadAt(jf, piece.data(), n, at) != n) return false;
    std::size_t k = 0;
    for (; k + 8 <= n && at + k + 8 <= end; k += 4) {
      const unsigned char* head = piece.data() + k;
      if (GetLE32(head + 4) != info.id) continue;
      if (std::memcmp(head, kFrameMagic, 4) != 0 && std::memcmp(head, kStartMagic, 4) != 0 &&
          std::memcmp(head, kCommitMagic, 4) != 0) {
        continue;
      }
      if (found(at + k, head)) return true;
    }
    if (k == 0) break;
    at += k;
  }
  return false;
}

// Whether the journal's records go on past the place where a scan stopped
// (offset, expecting transaction expected next): a journal that was cut
// short or torn by a crash while a transaction was written ends there (what
// follows is zeros or an earlier cycle's records, which carry another id);
// but a commit record of this journal's, of that transaction or a later
// one, that lies beyond and is intact shows that the records before it
// were written whole and have since been damaged. The records of this
// journal's id are looked for within a little past the stop (a damaged
// piece is followed by the next record within a frame's length or so),
// and only then is the rest read for such a commit record.
bool RecordsGoOnPast(gxFileHandle* jf, std::uint64_t file_size, const HeaderInfo& info,
                     std::uint64_t offset, std::uint32_t expected) {
  constexpr std::uint64_t kNearStop = 1 << 20;
  if (offset >= file_size || file_size - offset < 8) return false;
  // A transaction given up before its commit (gxJournal::AbandonRecords)
  // ends the journal by a zeroed magic before the journal's id: what
  // follows it was never committed.
  unsigned char stop[8];
  if (gxFileReadAt(jf, stop, 8, offset) == 8 && GetLE32(stop) == 0 &&
      GetLE32(stop + 4) == info.id) {
    return false;
  }
  const bool ours_near = FindRecordsOfId(jf, file_size, info, offset, kNearStop,
                                         [](std::uint64_t, const unsigned char*) { return true; });
  if (!ours_near) return false;
  const std::size_t commit_size =
      gxJournalCommitFixedSize + 8 * static_cast<std::size_t>(info.count);
  std::vector<unsigned char> rec(commit_size);
  return FindRecordsOfId(
      jf, file_size, info, offset, file_size - offset,
      [&](std::uint64_t at, const unsigned char* head) {
        if (std::memcmp(head, kCommitMagic, 4) != 0 || file_size - at < commit_size ||
            gxFileReadAt(jf, rec.data(), commit_size, at) != commit_size) {
          return false;
        }
        return GetLE32(rec.data() + 8) >= expected && GetLE32(rec.data() + 12) == info.count &&
               GetLE32(rec.data() + 16 + 8 * info.count) == CommitChecksum(rec.data(), info.count);
      });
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
  result.damaged = RecordsGoOnPast(jf, file_size, info, offset, expected);
}

bool NextWrittenPages(gxFileHandle* file, std::uint64_t from, std::uint64_t size,
                      std::uint64_t& begin, std::uint64_t& end) {
  if (file == nullptr || from >= size) return false;
  begin = from;
  end = size;
  const off_t data = lseek(file->fd, static_cast<off_t>(from), SEEK_DATA);
  if (data < 0) {
    // ENXIO: nothing is written from there on. Any other failure (a file
    // system that cannot tell) reads the rest.
    return errno != ENXIO;
  }
  const std::uint64_t page = gxJournalPageSize;
  begin = std::max(from, static_cast<std::uint64_t>(data) / page * page);
  if (begin >= size) return false;
  const off_t hole = lseek(file->fd, static_cast<off_t>(begin), SEEK_HOLE);
  if (hole > 0 && static_cast<std::uint64_t>(hole) < size) {
    end = std::min(size, (static_cast<std::uint64_t>(hole) + page - 1) / page * page);
  }
  if (end <= begin) end = std::min(size, begin + page);
  return true;
}

// Whether name still names the open file h: another program may have put
// another file there since (a file-sync program carrying in another
// machine's journal), which is not this journal's to remove.
// The name is looked at through its folder, never followed.
bool NameIsFile(const std::string& name, gxFileHandle* h) {
  if (h == nullptr) return false;
  const gxEntry at_name = gxLookInFolderOf(name);
  struct stat open_file;
  return at_name.kind == gxEntryKind::kFile && fstat(h->fd, &open_file) == 0 &&
         at_name.device == open_file.st_dev && at_name.inode == open_file.st_ino;
}

}  // namespace gx_journal_detail

using namespace gx_journal_detail;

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

int gxFileFingerprintRange(gxFileHandle* file, std::uint64_t from, std::uint64_t end,
                           gxFingerprint& out, const PassProgress* progress, std::uint64_t total) {
  out = gxFingerprint();
  if (file == nullptr) return EBADF;
  if (total == 0) total = end;
  std::unique_ptr<unsigned char[]> buffer(new (std::nothrow) unsigned char[kFingerprintChunk]);
  if (!buffer) return ENOMEM;
  // Holes count nothing: a page of zeros has the fingerprint zero.
  std::uint64_t begin = 0;
  std::uint64_t stop = 0;
  for (std::uint64_t at = from; NextWrittenPages(file, at, end, begin, stop);) {
    for (at = begin; at < stop;) {
      if (!TellPassProgress(progress, static_cast<std::int64_t>(at), static_cast<std::int64_t>(total))) {
        return kPassStopped;
      }
      const std::size_t want =
          static_cast<std::size_t>(std::min<std::uint64_t>(kFingerprintChunk, stop - at));
      if (gxFileReadAt(file, buffer.get(), want, at) != want) {
        return file->error != 0 ? file->error : EIO;
      }
      for (std::size_t k = 0; k < want; k += gxJournalPageSize) {
        out += gxPageFingerprint((at + k) / gxJournalPageSize, buffer.get() + k,
                                 std::min<std::size_t>(gxJournalPageSize, want - k));
      }
      at += want;
    }
  }
  return 0;
}

int gxFileFingerprint(gxFileHandle* file, gxFingerprint& out, const PassProgress* progress) {
  out = gxFingerprint();
  struct stat st;
  if (file == nullptr || fstat(file->fd, &st) != 0) return file == nullptr ? EBADF : errno;
  const std::uint64_t size = static_cast<std::uint64_t>(st.st_size);
  return gxFileFingerprintRange(file, 0, size, out, progress, size);
}

gxJournalContent gxJournalContentOf(gxFileHandle* file, int* read_error) {
  if (read_error != nullptr) *read_error = 0;
  if (file == nullptr) return gxJournalContent::kOther;
  const std::uint64_t size = SizeOf(file);
  if (size == 0) return gxJournalContent::kEmpty;
  unsigned char fixed[gxJournalHeaderFixedSize] = {};
  const std::size_t n =
      static_cast<std::size_t>(std::min<std::uint64_t>(size, gxJournalHeaderFixedSize));
  auto unreadable = [&]() {
    if (read_error != nullptr) *read_error = file->error != 0 ? file->error : EIO;
    return gxJournalContent::kUnreadable;
  };
  if (gxFileReadAt(file, fixed, n, 0) != n) return unreadable();
  HeaderInfo info;
  if (n >= 8 && std::memcmp(fixed, kHeaderMagic, 8) == 0) {
    return n < gxJournalHeaderFixedSize ||
                   ReadHeaderAfterMagic(file, size, fixed, info) == HeaderRead::kDamaged
               ? gxJournalContent::kDamaged
               : gxJournalContent::kJournal;
  }
  // The rest of a journal's header, under other first bytes.
  unsigned char restored[gxJournalHeaderFixedSize];
  std::memcpy(restored, fixed, sizeof restored);
  std::memcpy(restored, kHeaderMagic, 8);
  const HeaderRead under = n == gxJournalHeaderFixedSize
                               ? ReadHeaderAfterMagic(file, size, restored, info)
                               : HeaderRead::kDamaged;
  const bool whole = under == HeaderRead::kValid || under == HeaderRead::kLater;
  static const unsigned char kZeros[8] = {};
  if (std::memcmp(fixed, kZeros, std::min<std::size_t>(n, 8)) != 0) {
    // Its magic damaged, or no journal at all.
    return whole ? gxJournalContent::kDamaged : gxJournalContent::kOther;
  }
  // Emptied by a checkpoint or a replay (its magic zeroed), or grown for
  // records never written.
  if (whole) return gxJournalContent::kEmpty;
  // An open or emptied journal's own stamp (zero magic, this version, an
  // id): no save in it is complete, whatever an earlier header left after
  // it. A header that was being written over it is a save never finished.
  if (n >= 16 && GetLE32(fixed + 8) == gxJournalVersion && GetLE32(fixed + 12) != 0) {
    return gxJournalContent::kEmpty;
  }
  if (HoldsZerosOnly(file, size)) return gxJournalContent::kEmpty;
  if (file->error != 0) return unreadable();
  // An emptied journal whose next header was cut short while written.
  const std::uint32_t version = GetLE32(fixed + 8);
  if (n == gxJournalHeaderFixedSize && GetLE32(fixed + 20) == gxJournalPageSize &&
      (RecordsStartStates(version) || version == gxJournalEarlierVersion)) {
    return gxJournalContent::kDamaged;
  }
  return gxJournalContent::kOther;
}

gxJournalContent gxJournalContentAt(const gxFolder& folder, const std::string& name, gxEntry& entry,
                                    int* read_error) {
  if (read_error != nullptr) *read_error = 0;
  entry = folder.Look(name);
  if (entry.kind == gxEntryKind::kNone) return gxJournalContent::kEmpty;
  if (entry.kind != gxEntryKind::kFile || !entry.owned) return gxJournalContent::kOther;
  gxFd fd;
  const int opened = folder.OpenFile(name, false, fd, &entry);
  if (opened == ENOENT) {
    entry = gxEntry();
    return gxJournalContent::kEmpty;
  }
  if (opened != 0) {
    if (entry.kind != gxEntryKind::kFile || !entry.owned) return gxJournalContent::kOther;
    if (read_error != nullptr) *read_error = opened;
    return gxJournalContent::kUnreadable;
  }
  gxFileHandle h;
  h.fd = fd.Get();
  const gxJournalContent content = gxJournalContentOf(&h, read_error);
  h.fd = -1;
  return content;
}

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
