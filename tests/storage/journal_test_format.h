// The journal file as the tests read and forge it: the header of any
// version, the records after it, their checksums, and an earlier build's
// journal made from one of this build (the same transactions in the
// version 1 form, without database identity, start fingerprints or
// start-state records, or in the version 2 form, whose start-state records
// carry no sector fingerprints).
#ifndef TULMORA_TESTS_STORAGE_JOURNAL_TEST_FORMAT_H
#define TULMORA_TESTS_STORAGE_JOURNAL_TEST_FORMAT_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "storage/gx_journal.h"

namespace journal_test {

using Bytes = std::vector<unsigned char>;

inline std::uint32_t U32(const Bytes& b, std::size_t off) {
  return static_cast<std::uint32_t>(b.at(off)) | (static_cast<std::uint32_t>(b.at(off + 1)) << 8) |
         (static_cast<std::uint32_t>(b.at(off + 2)) << 16) |
         (static_cast<std::uint32_t>(b.at(off + 3)) << 24);
}

inline std::uint64_t U64(const Bytes& b, std::size_t off) {
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | b.at(off + static_cast<std::size_t>(i));
  return v;
}

inline void Put32(Bytes& b, std::size_t off, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) {
    b.at(off + static_cast<std::size_t>(i)) = static_cast<unsigned char>(v >> (8 * i));
  }
}

inline void Append32(Bytes& b, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<unsigned char>(v >> (8 * i)));
}

inline std::uint32_t Fold(std::uint64_t h) { return static_cast<std::uint32_t>(h ^ (h >> 32)); }

// Whether the header is one with start states (version 2 or 3), and the
// size of a start-state entry in it.
inline bool HasStartStates(const Bytes& j) {
  return j.size() >= 12 && (U32(j, 8) == 2 || U32(j, 8) == 3);
}
inline std::size_t StartEntrySize(const Bytes& j) { return U32(j, 8) == 3 ? 92 : 28; }

// The file count and where the entries begin.
inline std::uint32_t FileCount(const Bytes& j) {
  return HasStartStates(j) ? U32(j, 24) : U32(j, 16);
}
inline std::size_t EntriesStart(const Bytes& j) { return HasStartStates(j) ? 44 : 24; }

// Offset of entry i's path length field.
inline std::size_t EntryOffset(const Bytes& j, std::uint32_t i) {
  std::size_t off = EntriesStart(j);
  const std::size_t tail = HasStartStates(j) ? 24 : 0;
  for (std::uint32_t k = 0; k < i; ++k) off += 4 + U32(j, off) + tail;
  return off;
}

inline std::size_t HeaderLength(const Bytes& j) { return EntryOffset(j, FileCount(j)) + 4; }

// A record of the journal file.
struct Record {
  char kind;  // 'F' frame, 'S' start-state record, 'C' commit
  std::size_t offset;
  std::size_t size;
  std::uint32_t sequence;
};

// The records after the header in file order, up to the first bytes that
// are not a record of this journal id.
inline std::vector<Record> ParseRecords(const Bytes& j) {
  std::vector<Record> out;
  std::size_t off = HeaderLength(j);
  const std::uint32_t id = U32(j, 12);
  const std::uint32_t n = FileCount(j);
  while (off + 16 <= j.size() && U32(j, off + 4) == id) {
    if (std::memcmp(&j[off], "WFRM", 4) == 0 && off + 4124 <= j.size()) {
      out.push_back({'F', off, 4124, U32(j, off + 12)});
      off += 4124;
    } else if (std::memcmp(&j[off], "WSTA", 4) == 0 &&
               off + 20 + StartEntrySize(j) * static_cast<std::size_t>(U32(j, off + 12)) <=
                   j.size()) {
      const std::size_t size = 20 + StartEntrySize(j) * static_cast<std::size_t>(U32(j, off + 12));
      out.push_back({'S', off, size, U32(j, off + 8)});
      off += size;
    } else if (std::memcmp(&j[off], "WCMT", 4) == 0 && off + 20 + 8 * n <= j.size()) {
      out.push_back({'C', off, 20 + 8 * n, U32(j, off + 8)});
      off += 20 + 8 * n;
    } else {
      break;
    }
  }
  return out;
}

// Recomputes the stored checksums of a forged frame, start-state record,
// commit record or header.
inline void ResealFrame(Bytes& j, std::size_t off) {
  const std::uint64_t seed = JournalChecksum(&j[off + 4], 20, 4116);
  Put32(j, off + 24, Fold(JournalChecksum(&j[off + 28], 4096, seed)));
}
inline void ResealStart(Bytes& j, std::size_t off) {
  const std::size_t len = 12 + StartEntrySize(j) * static_cast<std::size_t>(U32(j, off + 12));
  Put32(j, off + 4 + len, Fold(JournalChecksum(&j[off + 4], len, len)));
}
inline void ResealCommit(Bytes& j, std::size_t off, std::uint32_t n) {
  const std::size_t len = 12 + 8 * static_cast<std::size_t>(n);
  Put32(j, off + 16 + 8 * n, Fold(JournalChecksum(&j[off + 4], len, len)));
}
inline void ResealHeader(Bytes& j) {
  const std::size_t len = HeaderLength(j) - 4;
  Put32(j, len, Fold(JournalChecksum(j.data(), len, len)));
}

// The journal an earlier build would have written for the same
// transactions: a version 1 header naming the same paths, then the frames
// and commit records (the start-state records dropped), up to the end of
// the records.
inline Bytes AsEarlierBuild(const Bytes& j) {
  Bytes out(j.begin(), j.begin() + 24);
  Put32(out, 8, 1);
  const std::uint32_t n = FileCount(j);
  Put32(out, 16, n);
  for (std::uint32_t i = 0; i < n; ++i) {
    const std::size_t off = EntryOffset(j, i);
    const std::uint32_t len = U32(j, off);
    out.insert(out.end(), j.begin() + static_cast<long>(off),
               j.begin() + static_cast<long>(off + 4 + len));
  }
  Append32(out, Fold(JournalChecksum(out.data(), out.size(), out.size())));
  for (const Record& r : ParseRecords(j)) {
    if (r.kind == 'S') continue;
    out.insert(out.end(), j.begin() + static_cast<long>(r.offset),
               j.begin() + static_cast<long>(r.offset + r.size));
  }
  return out;
}

// The journal the build before sector fingerprints would have written for
// the same transactions: version 2, each start-state entry without its
// sector fingerprints.
inline Bytes AsVersion2(const Bytes& j) {
  const std::size_t header = HeaderLength(j);
  Bytes out(j.begin(), j.begin() + static_cast<long>(header));
  Put32(out, 8, 2);
  ResealHeader(out);
  for (const Record& r : ParseRecords(j)) {
    const std::size_t at = out.size();
    if (r.kind != 'S') {
      out.insert(out.end(), j.begin() + static_cast<long>(r.offset),
                 j.begin() + static_cast<long>(r.offset + r.size));
      continue;
    }
    const std::uint32_t m = U32(j, r.offset + 12);
    out.insert(out.end(), j.begin() + static_cast<long>(r.offset),
               j.begin() + static_cast<long>(r.offset + 16));
    for (std::uint32_t k = 0; k < m; ++k) {
      const std::size_t e = r.offset + 16 + 92 * static_cast<std::size_t>(k);
      out.insert(out.end(), j.begin() + static_cast<long>(e), j.begin() + static_cast<long>(e + 28));
    }
    Append32(out, 0);
    ResealStart(out, at);
  }
  return out;
}

}  // namespace journal_test

#endif  // TULMORA_TESTS_STORAGE_JOURNAL_TEST_FORMAT_H
