// The in-file log ring (securedb/logs/in_file_log_ring.h) read with a fixed
// master key and database id. The first input byte picks how the rest, the
// ring region (its length is the region's size), is prepared:
//   0: as it is;
//   1: the header fields as given, with a header MAC made with the keys, so
//      that the entries are read;
//   2: as 1, and every slot sealed anew (WriteEntry) with the first 32 bytes
//      of the slot as its plaintext, so that entries open and their
//      sequence numbers and fields are looked at.
// The region is verified; then an entry is appended and the region verified
// again.
//
// Promises checked: no crash, hang or over-read; Verify's result is -1, 0
// or 1 and it lists at most the ring's entry count; after an append that
// succeeded on a ring whose header keeps the program's rule (next slot = last
// sequence number modulo the entry count) the last sequence number is one
// higher and the newest listed entry carries it.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "securedb/logs/in_file_log_ring.h"
#include "storage/gx_dlist.h"
#include "storage/ustring.h"

namespace {

const InFileLogKeys& Keys() {
  static InFileLogKeys* keys = nullptr;
  if (keys == nullptr) {
    fuzz::StartCrypto();
    keys = new InFileLogKeys;
    if (keys->Derive(fuzz::FixedMasterKey(), fuzz::FixedDatabaseId()) != 1) {
      fuzz::Fail("cannot derive the ring keys");
    }
  }
  return *keys;
}

int VerifyRegion(const std::vector<unsigned char>& region, std::uint64_t& last,
                 std::uint64_t& newest, std::size_t& listed) {
  gxDList<InFileLogEntry> entries;
  UString message;
  const int r = InFileLogRing::Verify(region.data(), region.size(), fuzz::FixedMasterKey(),
                                      fuzz::FixedDatabaseId(), entries, last, message);
  if (r < -1 || r > 1) fuzz::Fail("Verify gave an undocumented result");
  listed = 0;
  newest = 0;
  for (auto* n = entries.head; n != nullptr; n = n->next) {
    ++listed;
    newest = n->data.sequence;
  }
  if (region.size() >= InFileLogRing::kHeaderSize &&
      listed > (region.size() - InFileLogRing::kHeaderSize) / InFileLogRing::kEntrySize) {
    fuzz::Fail("Verify listed more entries than the region holds");
  }
  return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const InFileLogKeys& keys = Keys();
  if (size == 0) return 0;
  const std::uint8_t mode = data[0];
  std::vector<unsigned char> region(data + 1, data + size);

  if (mode >= 1 && region.size() >= InFileLogRing::kHeaderSize) {
    if (mode >= 2) {
      const std::size_t slots =
          (region.size() - InFileLogRing::kHeaderSize) / InFileLogRing::kEntrySize;
      for (std::size_t s = 0; s < slots && s < 512; ++s) {
        unsigned char plain[InFileLogRing::kPlaintextSize];
        std::memcpy(plain, region.data() + InFileLogRing::RegionSize(static_cast<std::uint32_t>(s)),
                    sizeof plain);
        InFileLogRing::WriteEntry(region.data(), region.size(), keys, fuzz::FixedDatabaseId(),
                                  static_cast<std::uint32_t>(s), plain);
      }
    }
    InFileLogRing::SignHeader(region.data(), region.size(), keys, fuzz::FixedDatabaseId());
  }

  std::uint64_t last = 0, newest = 0;
  std::size_t listed = 0;
  VerifyRegion(region, last, newest, listed);

  // The program keeps the next slot at the last sequence number modulo the
  // entry count; a signed header that breaks this (only a holder of the
  // ring keys can make one) lets an append land where a read does not look.
  bool consistent = false;
  if (region.size() >= InFileLogRing::kHeaderSize) {
    std::uint32_t count = 0, next = 0;
    std::uint64_t sequence = 0;
    for (int i = 3; i >= 0; --i) count = (count << 8) | region[12 + i];
    for (int i = 3; i >= 0; --i) next = (next << 8) | region[16 + i];
    for (int i = 7; i >= 0; --i) sequence = (sequence << 8) | region[24 + i];
    consistent = count != 0 && next == sequence % count;
  }

  InFileLogEvent event;
  event.time = 1700000000;
  event.event_code = mode;
  event.unlock_method = 2;
  event.result = 1;
  UString message;
  const std::uint64_t before = last;
  if (InFileLogRing::Append(region.data(), region.size(), fuzz::FixedMasterKey(),
                            fuzz::FixedDatabaseId(), event, UString("fuzz user"), message) == 1 &&
      consistent) {
    const int r = VerifyRegion(region, last, newest, listed);
    if (r == -1 || last != before + 1) fuzz::Fail("an append did not raise the last sequence number");
    if (listed == 0 || newest != before + 1) fuzz::Fail("the appended entry is not the newest listed");
  }
  return 0;
}
