// The in-file log ring: layout checked against an independent computation
// with OpenSSL's own HMAC and AES, wrap-around, replay and rollback
// detection, and the file-level operations on a real data file.
#include "securedb/logs/in_file_log_ring.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include <openssl/evp.h>

#include "securedb/crypto/crypto_labels.h"
#include "securedb/format/key_blob.h"
#include "securedb/format/static_area.h"
#include "securedb/format/v2_header.h"
#include "storage/gx_database.h"
#include "tests/securedb/crypto_test_helpers.h"
#include "tests/support/file_bytes.h"

namespace {

using Bytes = std::vector<unsigned char>;

using crypto_test::Hmac;
using crypto_test::Kbkdf;

// Appends n raw bytes; used to build MAC and tag inputs independently of the ring code.
void Append(Bytes& to, const void* p, size_t n) {
  const unsigned char* b = static_cast<const unsigned char*>(p);
  to.insert(to.end(), b, b + n);
}

// A prefix text with its zero byte.
void AppendPrefix(Bytes& to, const char* prefix) { Append(to, prefix, std::strlen(prefix) + 1); }

// Walks from the highest byte down, shifting each time, so p[0] ends as the least significant
// byte.
std::uint64_t Le64(const unsigned char* p) {
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}
// Only p[3] is cast, because it is the only byte that can reach bit 31 of an int.
std::uint32_t Le32(const unsigned char* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// The ring is a 64-byte header followed by 96-byte entries, so slot n starts at 64 + 96n. Each
// entry is a 16-byte IV, 48 bytes of ciphertext and a 32-byte MAC.
constexpr size_t kHeader = 64;
constexpr size_t kEntry = 96;

class InFileLogRingTest : public crypto_test::CryptoTest {
 protected:
  // The 0xCC fill means the check that every entry byte is zero proves Initialise wrote the whole
  // region. The keys are derived here with Kbkdf from the same labels, so the layout checks do not
  // depend on the ring's own key code.
  void SetUp() override {
    for (int i = 0; i < 32; ++i) master_[i] = static_cast<unsigned char>(0x5A ^ (i * 7));
    for (int i = 0; i < 16; ++i) id_[i] = static_cast<unsigned char>(0x11 * (i + 1));
    region_.assign(kLogRingSize, 0xCC);
    ASSERT_EQ(InFileLogRing::Initialise(region_.data(), region_.size(), master_, id_), 1);
    enc_key_ = Kbkdf(master_, crypto_labels::kLogRingEncryptionLabel, id_);
    mac_key_ = Kbkdf(master_, crypto_labels::kLogRingMacLabel, id_);
  }

  // Returns Append's result, which is 1 on success and 0 when refused, as the tests below assert.
  int AppendEvent(std::int64_t time, std::uint32_t event, std::uint32_t method, std::uint32_t ok,
                  const char* user = "") {
    InFileLogEvent e;
    e.time = time;
    e.event_code = event;
    e.unlock_method = method;
    e.result = ok;
    UString message;
    return InFileLogRing::Append(region_.data(), region_.size(), master_, id_, e, UString(user),
                                 message);
  }

  // Returns 0 when the ring verifies, 1 when the header or an entry fails, and -1 when the ring is
  // not set up, as the cases below show.
  int Verify(gxDList<InFileLogEntry>& entries, std::uint64_t& last, UString& message) {
    return InFileLogRing::Verify(region_.data(), region_.size(), master_, id_, entries, last,
                                 message);
  }

  unsigned char* Slot(std::uint32_t slot) { return region_.data() + kHeader + kEntry * slot; }

  // Decrypts an entry with independently derived keys after checking its MAC.
  Bytes OpenIndependently(std::uint32_t slot) {
    const unsigned char* e = Slot(slot);
    Bytes mac_input;
    AppendPrefix(mac_input, crypto_labels::kLogRingEntryPrefix);
    Append(mac_input, id_, 16);
    unsigned char slot_le[4] = {static_cast<unsigned char>(slot), static_cast<unsigned char>(slot >> 8),
                                static_cast<unsigned char>(slot >> 16),
                                static_cast<unsigned char>(slot >> 24)};
    Append(mac_input, slot_le, 4);
    Append(mac_input, e, 64);
    EXPECT_EQ(Hmac(mac_key_.data(), mac_input), Bytes(e + 64, e + 96)) << "entry MAC, slot " << slot;
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    unsigned char out[64];
    int len1 = 0, len2 = 0;
    EVP_DecryptInit_ex(ctx, EVP_aes_256_cbc(), nullptr, enc_key_.data(), e);
    EVP_DecryptUpdate(ctx, out, &len1, e + 16, 48);
    EXPECT_EQ(EVP_DecryptFinal_ex(ctx, out + len1, &len2), 1);
    EVP_CIPHER_CTX_free(ctx);
    return Bytes(out, out + len1 + len2);
  }

  unsigned char master_[32];
  unsigned char id_[16];
  Bytes region_;
  Bytes enc_key_;
  Bytes mac_key_;
};

// The header holds the magic, entry size 96 at offset 8, entry count 160 at 12, next slot 0 at 16,
// and last sequence 0 at 24. Its MAC, at 32..64, covers the first 32 bytes.
TEST_F(InFileLogRingTest, InitialiseWritesAnEmptySignedHeaderAndZeroEntries) {
  const unsigned char* h = region_.data();
  EXPECT_EQ(std::memcmp(h, "VSRING01", 8), 0);
  EXPECT_EQ(Le32(h + 8), 96u);
  EXPECT_EQ(Le32(h + 12), 160u);
  EXPECT_EQ(Le32(h + 16), 0u);
  EXPECT_EQ(Le32(h + 20), 0u);
  EXPECT_EQ(Le64(h + 24), 0u);
  Bytes mac_input;
  AppendPrefix(mac_input, crypto_labels::kLogRingHeaderPrefix);
  Append(mac_input, id_, 16);
  Append(mac_input, h, 32);
  EXPECT_EQ(Hmac(mac_key_.data(), mac_input), Bytes(h + 32, h + 64));
  for (size_t i = kHeader; i < region_.size(); ++i) ASSERT_EQ(region_[i], 0) << i;

  gxDList<InFileLogEntry> entries;
  // last starts at 99, so a result of 0 shows that Verify sets it even for an empty ring.
  std::uint64_t last = 99;
  UString message;
  EXPECT_EQ(Verify(entries, last, message), 0);
  EXPECT_TRUE(entries.IsEmpty());
  EXPECT_EQ(last, 0u);
}

TEST_F(InFileLogRingTest, InitialiseSizesTheRingToTheRegionAndRefusesTinyRegions) {
  // The count is how many whole entries fit after the header. The 50 spare bytes cannot hold a
  // fourth 96-byte entry, so the count is 3.
  Bytes small(InFileLogRing::RegionSize(3) + 50, 0xEE);
  ASSERT_EQ(InFileLogRing::Initialise(small.data(), small.size(), master_, id_), 1);
  EXPECT_EQ(Le32(small.data() + 12), 3u);

  // 159 bytes is the header plus 95, one short of a single entry. Initialise refuses and leaves
  // every byte as it was.
  Bytes tiny(159, 0xEE);
  EXPECT_EQ(InFileLogRing::Initialise(tiny.data(), tiny.size(), master_, id_), 0);
  EXPECT_EQ(tiny, Bytes(159, 0xEE));
  // RegionSize(160) = 64 + 160 × 96 = 15424.
  EXPECT_EQ(InFileLogRing::RegionSize(160), 15424u);
}

// The plaintext layout is: sequence (64-bit) at 0, time (64-bit) at 8, event code at 16, unlock
// method at 17, result at 18, a zero byte at 19, the first 8 bytes of the user tag at 20..28, and
// 4 zero bytes. Sequences start at 1.
TEST_F(InFileLogRingTest, EntryPlaintextHasTheDocumentedLayout) {
  ASSERT_EQ(AppendEvent(1700000000, 4, 3, 7, "alice"), 1);
  ASSERT_EQ(AppendEvent(0, 1, 1, 0, ""), 1);

  Bytes p = OpenIndependently(0);
  ASSERT_EQ(p.size(), 32u);
  EXPECT_EQ(Le64(&p[0]), 1u);
  EXPECT_EQ(Le64(&p[8]), 1700000000u);
  EXPECT_EQ(p[16], 4);
  EXPECT_EQ(p[17], 3);
  EXPECT_EQ(p[18], 1);  // any nonzero result is stored as 1
  EXPECT_EQ(p[19], 0);
  // The user tag is an HMAC over the slot prefix with its zero byte, the id, and the user name
  // without its terminator.
  Bytes tag_input;
  AppendPrefix(tag_input, crypto_labels::kLogRingSlotPrefix);
  Append(tag_input, id_, 16);
  Append(tag_input, "alice", 5);
  Bytes tag = Hmac(mac_key_.data(), tag_input);
  EXPECT_EQ(Bytes(p.begin() + 20, p.begin() + 28), Bytes(tag.begin(), tag.begin() + 8));
  EXPECT_EQ(Bytes(p.begin() + 28, p.end()), Bytes(4, 0));

  // Time 0 means now; an empty user name stores a zero user tag.
  std::int64_t before = std::time(nullptr);
  Bytes q = OpenIndependently(1);
  ASSERT_EQ(q.size(), 32u);
  EXPECT_EQ(Le64(&q[0]), 2u);
  EXPECT_LE(static_cast<std::int64_t>(Le64(&q[8])), before);
  EXPECT_GE(static_cast<std::int64_t>(Le64(&q[8])), before - 60);
  EXPECT_EQ(q[18], 0);
  EXPECT_EQ(Bytes(q.begin() + 20, q.begin() + 28), Bytes(8, 0));

  // The header moved on and is signed again.
  EXPECT_EQ(Le32(region_.data() + 16), 2u);
  EXPECT_EQ(Le64(region_.data() + 24), 2u);
  // Each entry has its own IV.
  EXPECT_NE(Bytes(Slot(0), Slot(0) + 16), Bytes(Slot(1), Slot(1) + 16));

  gxDList<InFileLogEntry> entries;
  std::uint64_t last = 0;
  UString message;
  ASSERT_EQ(Verify(entries, last, message), 0) << message.c_str();
  ASSERT_EQ(entries.Count(), 2u);
  // head is the oldest entry. Its result reads back as 1 although 7 was appended.
  const InFileLogEntry& e = entries.head->data;
  EXPECT_EQ(e.sequence, 1u);
  EXPECT_EQ(e.time, 1700000000);
  EXPECT_EQ(e.event_code, 4u);
  EXPECT_EQ(e.unlock_method, 3u);
  EXPECT_EQ(e.result, 1u);
  EXPECT_EQ(e.slot, 0u);
  EXPECT_EQ(Bytes(e.user_tag, e.user_tag + 8), Bytes(tag.begin(), tag.begin() + 8));
}

TEST_F(InFileLogRingTest, After161AppendsTheLast160AreKeptOldestFirstFromSlot1) {
  // Sequence s goes to slot (s - 1) % 160, so sequence 161 overwrote slot 0 and the next slot is
  // 1. Each event field is computed from i so every entry can be matched to its own append.
  for (int i = 1; i <= 161; ++i) ASSERT_EQ(AppendEvent(1000 + i, i % 14, i % 5, i % 2), 1) << i;
  EXPECT_EQ(Le32(region_.data() + 16), 1u);
  EXPECT_EQ(Le64(region_.data() + 24), 161u);

  gxDList<InFileLogEntry> entries;
  std::uint64_t last = 0;
  UString message;
  ASSERT_EQ(Verify(entries, last, message), 0) << message.c_str();
  EXPECT_EQ(last, 161u);
  ASSERT_EQ(entries.Count(), 160u);
  // The oldest kept entry is sequence 2, in slot 1. The walk then wraps, so the tail is sequence
  // 161 in slot 0.
  std::uint64_t seq = 2;
  for (auto* n = entries.head; n != nullptr; n = n->next, ++seq) {
    const InFileLogEntry& e = n->data;
    ASSERT_EQ(e.sequence, seq);
    EXPECT_EQ(e.slot, (seq - 1) % 160);
    EXPECT_EQ(e.time, static_cast<std::int64_t>(1000 + seq));
    EXPECT_EQ(e.event_code, seq % 14);
    EXPECT_EQ(e.unlock_method, seq % 5);
    EXPECT_EQ(e.result, seq % 2);
  }
  EXPECT_EQ(entries.head->data.slot, 1u);
  EXPECT_EQ(entries.tail->data.slot, 0u);
}

TEST_F(InFileLogRingTest, ReplayedCopiedAndRolledBackEntriesAreReportedExactly) {
  for (int i = 1; i <= 3; ++i) ASSERT_EQ(AppendEvent(100 + i, 1, 1, 1), 1);
  // A snapshot after three appends: a fully valid, older ring, used for the rollback cases.
  const Bytes three = region_;
  for (int i = 4; i <= 165; ++i) ASSERT_EQ(AppendEvent(100 + i, 2, 1, 1), 1);
  // Now slot 2 holds sequence 163 (and slot 5 the oldest, 6).

  struct Case {
    const char* name;
    std::function<void(Bytes&)> damage;
    int result;
    const char* message;
    size_t entries;
  };
  // Case one: the old bytes still pass the MAC for slot 2 but carry sequence 3, so all 160 entries
  // come back with an out-of-sequence error. Cases two and three fail the MAC, and the bad entry
  // is left out (159). A whole-ring rollback verifies with its 3 entries. A header change fails
  // before any entry is read.
  const std::vector<Case> cases = {
      {"older entry put back into its own slot",
       [&](Bytes& r) { std::memcpy(&r[kHeader + kEntry * 2], &three[kHeader + kEntry * 2], kEntry); },
       1, "In-file access log entry 2 is out of sequence (an entry was replaced or rolled back)",
       160},
      {"entry copied into another slot",
       [&](Bytes& r) { std::memcpy(&r[kHeader + kEntry * 7], &r[kHeader + kEntry * 6], kEntry); },
       1, "In-file access log entry 7 does not verify", 159},
      {"one ciphertext bit flipped",
       [&](Bytes& r) { r[kHeader + kEntry * 9 + 20] ^= 0x01; },
       1, "In-file access log entry 9 does not verify", 159},
      {"whole ring rolled back", [&](Bytes& r) { r = three; }, 0, "", 3},
      {"header field changed", [&](Bytes& r) { r[16] ^= 0x01; }, 1,
       "The in-file access log header does not verify (changed outside this program or by "
       "another key)",
       0},
  };
  // Each case starts from this copy, so damage from one case cannot leak into the next.
  const Bytes good = region_;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    region_ = good;
    c.damage(region_);
    gxDList<InFileLogEntry> entries;
    std::uint64_t last = 0;
    UString message;
    EXPECT_EQ(Verify(entries, last, message), c.result);
    // On success the message is not checked; only failures have a fixed text.
    if (c.result != 0) {
      EXPECT_STREQ(message.c_str(), c.message);
    }
    EXPECT_EQ(entries.Count(), c.entries);
  }

  // The rolled-back ring is valid but tells its lower count.
  region_ = three;
  gxDList<InFileLogEntry> entries;
  std::uint64_t last = 0;
  UString message;
  ASSERT_EQ(Verify(entries, last, message), 0);
  EXPECT_EQ(last, 3u);
}

TEST_F(InFileLogRingTest, ARingOfAnotherDatabaseOrKeyDoesNotVerify) {
  ASSERT_EQ(AppendEvent(5, 1, 1, 1), 1);
  unsigned char other_master[32];
  std::memcpy(other_master, master_, 32);
  other_master[0] ^= 0xFF;
  unsigned char other_id[16];
  std::memcpy(other_id, id_, 16);
  other_id[15] ^= 0x01;
  const char* kMsg =
      "The in-file access log header does not verify (changed outside this program or by another "
      "key)";
  // which = 0 uses another master key and which = 1 another database id. Either one changes the
  // derived keys, so the header MAC fails first and no entries are returned.
  for (int which = 0; which < 2; ++which) {
    gxDList<InFileLogEntry> entries;
    std::uint64_t last = 7;
    UString message;
    int r = InFileLogRing::Verify(region_.data(), region_.size(), which ? master_ : other_master,
                                  which ? other_id : id_, entries, last, message);
    EXPECT_EQ(r, 1);
    EXPECT_STREQ(message.c_str(), kMsg);
    EXPECT_TRUE(entries.IsEmpty());
    // Appending with the wrong key is refused and changes nothing.
    Bytes before = region_;
    InFileLogEvent e;
    e.event_code = 1;
    // Append checks the header before writing: it returns 0 with the same message and leaves the
    // region byte-identical.
    EXPECT_EQ(InFileLogRing::Append(region_.data(), region_.size(), which ? master_ : other_master,
                                    which ? other_id : id_, e, UString(), message),
              0);
    EXPECT_STREQ(message.c_str(), kMsg);
    EXPECT_EQ(region_, before);
  }
}

TEST_F(InFileLogRingTest, HeaderChecksTellNotSetUpFromDamaged) {
  InFileLogKeys keys;
  ASSERT_EQ(keys.Derive(master_, id_), 1);
  std::uint32_t count = 0;
  UString message;
  // VerifyHeader returns 1 and the entry count when the header is sound.
  ASSERT_EQ(InFileLogRing::VerifyHeader(region_.data(), region_.size(), keys, id_, count, message), 1);
  EXPECT_EQ(count, 160u);

  struct Case {
    const char* name;
    size_t offset;
    std::uint32_t value;
    size_t region_size;
    int result;
    const char* message;
  };
  // The field rules shown are: entry size must be 96, count from 1 to what the region holds, next
  // slot below the count, and the region big enough for the count. A missing magic or a region
  // under 64 bytes means not set up (-1) rather than damaged (0).
  const Case cases[] = {
      {"entry size", 8, 95, kLogRingSize, 0, "The in-file access log header is damaged"},
      {"entry count 0", 12, 0, kLogRingSize, 0, "The in-file access log header is damaged"},
      {"entry count past the region", 12, 161, kLogRingSize, 0,
       "The in-file access log header is damaged"},
      {"next slot at the count", 16, 160, kLogRingSize, 0,
       "The in-file access log header is damaged"},
      {"region too small for the count", 16, 0, kLogRingSize - 1, 0,
       "The in-file access log header is damaged"},
      {"no magic", 0, 0, kLogRingSize, -1, "The in-file access log is not set up"},
      {"region under 64 bytes", 16, 0, 63, -1, "The in-file access log is not set up"},
  };
  const Bytes good = region_;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    region_ = good;
    // Writes the value as a 32-bit little-endian field. The upper two bytes are set to zero, which
    // is enough because every case value fits in 16 bits.
    unsigned char* p = region_.data() + c.offset;
    p[0] = static_cast<unsigned char>(c.value);
    p[1] = static_cast<unsigned char>(c.value >> 8);
    p[2] = p[3] = 0;
    // Re-signed, so only the field check can object (except for the magic).
    ASSERT_EQ(InFileLogRing::SignHeader(region_.data(), region_.size(), keys, id_), 1);
    EXPECT_EQ(InFileLogRing::VerifyHeader(region_.data(), c.region_size, keys, id_, count, message),
              c.result);
    EXPECT_STREQ(message.c_str(), c.message);

    gxDList<InFileLogEntry> entries;
    std::uint64_t last = 0;
    // Verify maps a damaged header (0 from VerifyHeader) to its failure result 1 and passes -1
    // through unchanged.
    EXPECT_EQ(InFileLogRing::Verify(region_.data(), c.region_size, master_, id_, entries, last,
                                    message),
              c.result < 0 ? -1 : 1);
  }
}

TEST_F(InFileLogRingTest, SlotTagIsTheDocumentedHmac) {
  InFileLogKeys keys;
  ASSERT_EQ(keys.Derive(master_, id_), 1);
  unsigned char tag[32];
  // SlotTag gives the full 32-byte HMAC; entries store only its first 8 bytes.
  ASSERT_EQ(InFileLogRing::SlotTag(keys, id_, UString("Bob Smith"), tag), 1);
  Bytes input;
  AppendPrefix(input, crypto_labels::kLogRingSlotPrefix);
  Append(input, id_, 16);
  Append(input, "Bob Smith", 9);
  EXPECT_EQ(Bytes(tag, tag + 32), Hmac(mac_key_.data(), input));
  EXPECT_EQ(Bytes(keys.encryption, keys.encryption + 32), enc_key_);
  EXPECT_EQ(Bytes(keys.mac, keys.mac + 32), mac_key_);
}

// --- File-level operations on a real data file ------------------------------

class InFileLogFileTest : public InFileLogRingTest {
 protected:
  // The data file gets a v2 header carrying the test's database id, and the key blob is built from
  // the same master and id. This lets the file-level calls derive the same ring keys as the
  // fixture.
  void SetUp() override {
    InFileLogRingTest::SetUp();
    path_ = dir_.File("ring.ehd");
    gxDatabase db;
    ASSERT_EQ(db.Create(path_.c_str(), kStaticAreaSize, kDataFileRevision), 0);
    V2Header header;
    header.InitNew();
    std::memcpy(header.database_id, id_, 16);
    ASSERT_EQ(WriteV2Header(&db, header), 0);
    ASSERT_EQ(db.Close(), 0);
    ASSERT_EQ(BuildKeyBlob(master_, id_, blob_), 1);
  }

  // Absolute file offset of the ring: the static-area start, byte 86, plus kLogRingOffset.
  std::int64_t RingFileOffset() const { return 86 + kLogRingOffset; }

  crypto_test::TempDir dir_;
  std::string path_;
  SecureBuffer blob_;
};

TEST_F(InFileLogFileTest, SetUpAppendAndReadThroughTheDataFile) {
  gxDatabase db;
  ASSERT_EQ(db.Open(path_.c_str(), 1), 0);
  UString message;
  ASSERT_EQ(SetUpInFileLog(&db, blob_, message), 0) << message.c_str();
  gxDList<InFileLogEntry> entries;
  std::uint64_t last = 5;
  ASSERT_EQ(ReadInFileLog(&db, blob_, entries, last, message), 0);
  EXPECT_TRUE(entries.IsEmpty());
  EXPECT_EQ(last, 0u);

  // Odd i appends user "carol" and even i an empty name. This lets the check below tell a zero
  // user tag from a real one after the wrap.
  for (int i = 1; i <= 161; ++i) {
    InFileLogEvent e;
    e.time = 5000 + i;
    e.event_code = 2;
    e.unlock_method = 1;
    e.result = 1;
    ASSERT_EQ(AppendInFileLogEntry(&db, blob_, e, UString(i % 2 ? "carol" : ""), message), 0)
        << i << ": " << message.c_str();
  }
  ASSERT_EQ(db.Close(), 0);

  // The ring is in the file, exactly where the static area puts it.
  Bytes stored = ReadBytes(path_, RingFileOffset(), kLogRingSize);
  ASSERT_EQ(stored.size(), kLogRingSize);
  EXPECT_EQ(std::memcmp(stored.data(), "VSRING01", 8), 0);
  EXPECT_EQ(Le64(stored.data() + 24), 161u);

  // Mode 0 opens the file read-only, which is enough for reading the log.
  ASSERT_EQ(db.Open(path_.c_str(), 0), 0);
  ASSERT_EQ(ReadInFileLog(&db, blob_, entries, last, message), 0) << message.c_str();
  EXPECT_EQ(last, 161u);
  ASSERT_EQ(entries.Count(), 160u);
  EXPECT_EQ(entries.head->data.sequence, 2u);
  EXPECT_EQ(entries.head->data.slot, 1u);
  // The oldest kept entry is sequence 2 (i = 2, time 5002, empty user, zero tag). The newest is
  // 161, with an odd i and so a nonzero tag.
  EXPECT_EQ(entries.head->data.time, 5002);
  EXPECT_EQ(Bytes(entries.head->data.user_tag, entries.head->data.user_tag + 8), Bytes(8, 0));
  EXPECT_NE(Bytes(entries.tail->data.user_tag, entries.tail->data.user_tag + 8), Bytes(8, 0));
  EXPECT_EQ(entries.tail->data.sequence, 161u);

  // A slot rolled back in the file is reported with its exact text.
  db.Close();
  // Slot 3 at this point holds sequence 4. The next 160 appends (sequences 162..321) put sequence
  // 164 there. Writing the old bytes back leaves a validly signed entry carrying the wrong
  // sequence.
  Bytes old_slot = ReadBytes(path_, RingFileOffset() + kHeader + kEntry * 3, kEntry);
  ASSERT_EQ(db.Open(path_.c_str(), 1), 0);
  for (int i = 0; i < 160; ++i) {
    InFileLogEvent e;
    e.event_code = 3;
    ASSERT_EQ(AppendInFileLogEntry(&db, blob_, e, UString(), message), 0);
  }
  db.Close();
  WriteBytes(path_, RingFileOffset() + kHeader + kEntry * 3, old_slot);
  ASSERT_EQ(db.Open(path_.c_str(), 0), 0);
  EXPECT_EQ(ReadInFileLog(&db, blob_, entries, last, message), 1);
  EXPECT_STREQ(message.c_str(),
               "In-file access log entry 3 is out of sequence (an entry was replaced or rolled "
               "back)");
  // last still comes from the header: 161 + 160 = 321.
  EXPECT_EQ(last, 321u);
}

TEST_F(InFileLogFileTest, FailuresAreReportedAndLeaveTheFileUnchanged) {
  gxDatabase db;
  ASSERT_EQ(db.Open(path_.c_str(), 1), 0);
  UString message;
  InFileLogEvent e;
  e.event_code = 1;

  // Not set up: nothing is written.
  Bytes before = ReadAll(path_);
  // A new v2 file has no ring: append and read both return -1, and the file is unchanged.
  EXPECT_EQ(AppendInFileLogEntry(&db, blob_, e, UString(), message), -1);
  EXPECT_STREQ(message.c_str(), "The in-file access log is not set up");
  gxDList<InFileLogEntry> entries;
  std::uint64_t last = 0;
  EXPECT_EQ(ReadInFileLog(&db, blob_, entries, last, message), -1);
  EXPECT_STREQ(message.c_str(), "The in-file access log is not set up");
  EXPECT_EQ(ReadAll(path_), before);

  ASSERT_EQ(SetUpInFileLog(&db, blob_, message), 0);
  ASSERT_EQ(AppendInFileLogEntry(&db, blob_, e, UString(), message), 0);

  // A key that is not a v2 key blob (a v1 key) derives no ring keys.
  SecureBuffer v1_key;
  // These are plain passphrase bytes, not a key blob, so no ring keys can be derived. Setup
  // reports its own message instead.
  ASSERT_EQ(v1_key.Load("a v1 secret passphrase", 22), 1);
  before = ReadAll(path_);
  EXPECT_EQ(AppendInFileLogEntry(&db, v1_key, e, UString(), message), -1);
  EXPECT_STREQ(message.c_str(), "Cannot derive the access log keys");
  EXPECT_EQ(ReadInFileLog(&db, v1_key, entries, last, message), -1);
  EXPECT_STREQ(message.c_str(), "Cannot derive the access log keys");
  EXPECT_EQ(SetUpInFileLog(&db, v1_key, message), -1);
  EXPECT_STREQ(message.c_str(), "Cannot set up the in-file access log");

  // Another database's key: the header check refuses, nothing is written.
  SecureBuffer other;
  unsigned char other_master[32];
  std::memcpy(other_master, master_, 32);
  // One flipped bit gives a valid blob with a different master key, so the header MAC fails and
  // nothing is written.
  other_master[31] ^= 0x80;
  ASSERT_EQ(BuildKeyBlob(other_master, id_, other), 1);
  EXPECT_EQ(AppendInFileLogEntry(&db, other, e, UString(), message), -1);
  EXPECT_STREQ(message.c_str(),
               "The in-file access log header does not verify (changed outside this program or "
               "by another key)");
  db.Close();
  // Compared with the snapshot taken after the last successful append, the file is unchanged.
  EXPECT_EQ(ReadAll(path_), before);

  // Read-only file: the append cannot write back.
  ASSERT_EQ(db.Open(path_.c_str(), 0), 0);
  EXPECT_EQ(AppendInFileLogEntry(&db, blob_, e, UString(), message), -1);
  EXPECT_STREQ(message.c_str(), "Cannot write the in-file access log");
  EXPECT_EQ(SetUpInFileLog(&db, blob_, message), -1);
  EXPECT_STREQ(message.c_str(), "Cannot set up the in-file access log");
  db.Close();
  EXPECT_EQ(ReadAll(path_), before);

  // A data file whose static area cannot hold the ring.
  std::string small = dir_.File("small.ehd");
  gxDatabase tiny;
  // This static area is too small to hold the ring at its offset. Setup fails with its own
  // message, while read and append both fail to read.
  ASSERT_EQ(tiny.Create(small.c_str(), 0x1000, 'E'), 0);
  EXPECT_EQ(SetUpInFileLog(&tiny, blob_, message), -1);
  EXPECT_STREQ(message.c_str(), "Cannot set up the in-file access log");
  EXPECT_EQ(ReadInFileLog(&tiny, blob_, entries, last, message), -1);
  EXPECT_STREQ(message.c_str(), "Cannot read the in-file access log");
  EXPECT_EQ(AppendInFileLogEntry(&tiny, blob_, e, UString(), message), -1);
  EXPECT_STREQ(message.c_str(), "Cannot read the in-file access log");
}

TEST_F(InFileLogFileTest, SettingUpAgainErasesEveryEntry) {
  gxDatabase db;
  ASSERT_EQ(db.Open(path_.c_str(), 1), 0);
  UString message;
  ASSERT_EQ(SetUpInFileLog(&db, blob_, message), 0);
  InFileLogEvent e;
  e.event_code = 5;
  for (int i = 0; i < 4; ++i) ASSERT_EQ(AppendInFileLogEntry(&db, blob_, e, UString("x"), message), 0);
  // Setting up again resets the header, so last reads as 0 and no entries come back. Every entry
  // byte in the file is zeroed.
  ASSERT_EQ(SetUpInFileLog(&db, blob_, message), 0);
  gxDList<InFileLogEntry> entries;
  std::uint64_t last = 0;
  EXPECT_EQ(ReadInFileLog(&db, blob_, entries, last, message), 0);
  EXPECT_EQ(last, 0u);
  EXPECT_TRUE(entries.IsEmpty());
  Bytes stored = ReadBytes(path_, RingFileOffset() + kHeader, kLogRingSize - kHeader);
  EXPECT_EQ(stored, Bytes(kLogRingSize - kHeader, 0));
}

}  // namespace
