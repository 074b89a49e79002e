/*
 * Exercises SecureBuffer, a byte block with a length kept apart from its capacity, through
 * loading, growing, inserting, comparing, copying and moving. Most tests start from Filled, whose
 * capacity equals the loaded size, then shorten the length with Alloc so that bytes remain past
 * the end. They check by the data pointer whether a call reuses the block or takes a new one of
 * exactly the asked size. The last test watches each block a call gives up and requires it to be
 * all zero when freed.
 */
#include "storage/secure_buffer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "tests/storage/wipe_check_helpers.h"

namespace {

// Only the first length() bytes; the block may hold more past them.
std::string Bytes(const SecureBuffer& b) { return std::string(b.chars(), b.length()); }

// The whole block, including the bytes past the length.
std::string Block(const SecureBuffer& b) { return std::string(b.chars(), b.capacity()); }

// Load returns 1 on success, and the tests below rely on the new block being exactly s.size()
// bytes, e.g. capacity 32 for 32 bytes.
SecureBuffer Filled(const std::string& s) {
  SecureBuffer b;
  EXPECT_EQ(b.Load(s.data(), static_cast<uint32_t>(s.size())), 1);
  return b;
}

TEST(SecureBufferTest, DefaultHasNoMemory) {
  SecureBuffer b;
  EXPECT_FALSE(b.HasMemory());
  EXPECT_EQ(b.data(), nullptr);
  EXPECT_EQ(b.capacity(), 0u);
  EXPECT_EQ(b.length(), 0u);
  // Copying a buffer that has no block gives another without one.
  SecureBuffer copy(b);
  EXPECT_FALSE(copy.HasMemory());
}

TEST(SecureBufferTest, AllocReusesALargeEnoughBlockAndKeepsItsBytes) {
  SecureBuffer b = Filled(std::string(32, 'k'));
  unsigned char* block = b.data();
  // 16 fits in the 32-byte block, so the same pointer comes back and only the length changes.
  ASSERT_EQ(b.Alloc(16), block);
  EXPECT_EQ(b.capacity(), 32u);
  EXPECT_EQ(b.length(), 16u);
  // Bytes 16 to 31 are untouched until a wiping Clear.
  EXPECT_EQ(Block(b), std::string(32, 'k'));
  // Clear(1) zeroes the whole capacity, not just the length, and keeps the block: all 32 bytes
  // read as zero.
  b.Clear(1);
  EXPECT_EQ(b.length(), 0u);
  EXPECT_EQ(b.capacity(), 32u);
  EXPECT_EQ(b.data(), block);
  EXPECT_EQ(Block(b), std::string(32, '\0'));
}

TEST(SecureBufferTest, ClearWithoutWipeKeepsTheBytes) {
  SecureBuffer b = Filled("secret");
  // Clear(0) only resets the length; the bytes stay readable in the block.
  b.Clear(0);
  EXPECT_EQ(b.length(), 0u);
  EXPECT_EQ(Block(b), "secret");
}

TEST(SecureBufferTest, AllocGrowsIntoAnExactBlock) {
  SecureBuffer b = Filled("abc");
  // Growth allocates exactly the asked size, with no rounding up: 40 gives capacity 40.
  ASSERT_NE(b.Alloc(40), nullptr);
  EXPECT_EQ(b.capacity(), 40u);
  EXPECT_EQ(b.length(), 40u);
}

TEST(SecureBufferTest, LoadReplacesASmallBlockWithAnExactOne) {
  SecureBuffer b = Filled(std::string(32, 'o'));
  const std::string value(40, 'n');
  ASSERT_EQ(b.Load(value.data(), 40), 1);
  EXPECT_EQ(b.capacity(), 40u);
  EXPECT_EQ(Bytes(b), value);
  // A shorter value reuses the block.
  unsigned char* block = b.data();
  // Two bytes fit in the 40-byte block, so it is reused.
  ASSERT_EQ(b.Load("xy", 2), 1);
  EXPECT_EQ(b.data(), block);
  EXPECT_EQ(b.capacity(), 40u);
  EXPECT_EQ(Bytes(b), "xy");
  // A null source only makes room.
  ASSERT_EQ(b.Load(nullptr, 5), 1);
  EXPECT_EQ(b.length(), 5u);
  // Load(nullptr, 5) sets the length without writing, so bytes 2 to 4 still hold 'n' from the
  // 40-byte value.
  EXPECT_EQ(Bytes(b), "xynnn");
}

struct InsertCase {
  const char* what;
  std::string start;
  uint32_t pos;
  std::string insert;
  uint32_t result;
  std::string after;
};

TEST(SecureBufferTest, InsertAt) {
  // Each case gives the expected return, the number of bytes inserted; a position past the end
  // counts as the end (99 on "ab" acts as 2), and an empty insert returns 0 and changes nothing.
  const InsertCase cases[] = {
      {"into empty", "", 0, "abc", 3, "abc"},
      {"at start", "cd", 0, "ab", 2, "abcd"},
      {"in middle", "ad", 1, "bc", 2, "abcd"},
      {"at end", "ab", 2, "cd", 2, "abcd"},
      {"past the end appends", "ab", 99, "cd", 2, "abcd"},
      {"nothing", "ab", 1, "", 0, "ab"},
      {"NUL bytes", "ab", 1, std::string("\0\0", 2), 2, std::string("a\0\0b", 4)},
  };
  for (const InsertCase& c : cases) {
    SecureBuffer b;
    // An empty start stays a default buffer with no block, so "into empty" inserts into no memory
    // at all.
    if (!c.start.empty()) b = Filled(c.start);
    EXPECT_EQ(b.InsertAt(c.pos, c.insert.data(), static_cast<uint32_t>(c.insert.size())), c.result)
        << c.what;
    EXPECT_EQ(Bytes(b), c.after) << c.what;
    if (c.result > 0) {
      // A grown block is exactly the new length: "ab" plus "cd" gives capacity 4.
      EXPECT_EQ(b.capacity(), c.after.size()) << c.what;  // exact growth
    }
  }
}

TEST(SecureBufferTest, InsertAtUsesSpareCapacityAndAcceptsItsOwnBytes) {
  SecureBuffer b = Filled("0123456789");
  // Length 4 with capacity 10 leaves 6 spare bytes, so the 2-byte insert fits without moving the
  // block.
  b.Alloc(4);  // "0123", capacity 10
  unsigned char* block = b.data();
  ASSERT_EQ(b.InsertAt(4, "xy", 2), 2u);
  EXPECT_EQ(b.data(), block);
  EXPECT_EQ(Bytes(b), "0123xy");
  // The source lies inside the buffer; the insert must read "xy" before shifting the bytes, or the
  // copy would take shifted bytes instead.
  ASSERT_EQ(b.InsertAt(0, b.data() + 4, 2), 2u);  // in place
  EXPECT_EQ(Bytes(b), "xy0123xy");
  // All 8 bytes need 16 > 10, so the block grows while the source points into the old one; the
  // result shows the source was read before that block was released.
  ASSERT_EQ(b.InsertAt(0, b.data(), 8), 8u);      // growing
  EXPECT_EQ(Bytes(b), "xy0123xyxy0123xy");
  // A null source with a nonzero count inserts nothing and returns 0.
  EXPECT_EQ(b.InsertAt(0, nullptr, 3), 0u);
  EXPECT_EQ(b.Append("!", 1), 1u);
  EXPECT_EQ(Bytes(b), "xy0123xyxy0123xy!");
}

TEST(SecureBufferTest, ReallocKeepsAndReusesAsAsked) {
  struct {
    const char* what;
    uint32_t n;
    int keep;
    int reuse;
    bool same_block;
    uint32_t capacity;
    std::string prefix;  // expected leading bytes
  } cases[] = {
      {"reuse smaller", 4, 1, 1, true, 8, "abcd"},
      {"no reuse smaller keeps", 4, 1, 0, false, 4, "abcd"},
      {"grow keeps", 12, 1, 1, false, 12, "abcdefgh"},
      {"same size no reuse", 8, 1, 0, false, 8, "abcdefgh"},
  };
  // Reuse lets a smaller length keep the 8-byte block; without it a new exact block is taken even
  // at the same size 8; growth to 12 always moves. With keep set the leading bytes survive in each
  // case.
  for (const auto& c : cases) {
    SecureBuffer b = Filled("abcdefgh");
    unsigned char* block = b.data();
    unsigned char* result = b.Realloc(c.n, c.keep, c.reuse);
    ASSERT_NE(result, nullptr) << c.what;
    EXPECT_EQ(result == block, c.same_block) << c.what;
    EXPECT_EQ(b.length(), c.n) << c.what;
    EXPECT_EQ(b.capacity(), c.capacity) << c.what;
    EXPECT_EQ(std::string(b.chars(), c.prefix.size()), c.prefix) << c.what;
  }
  SecureBuffer b = Filled("abcdefgh");
  // Resize(3, 1) returns 1 and shortens the value within the same 8-byte block.
  ASSERT_EQ(b.Resize(3, 1), 1);
  EXPECT_EQ(Bytes(b), "abc");
  EXPECT_EQ(b.capacity(), 8u);
}

TEST(SecureBufferTest, CompareReadsBytesAsUnsigned) {
  struct {
    std::string a;
    std::string b;
    int expected;
  } cases[] = {
      {"\x80", "\x7F", 1},
      {"", "a", -1},
      {"", "", 0},
      {"abc", "abc", 0},
      {"ab", "abc", -1},
      {"abd", "abc", 1},
      {std::string("a\0", 2), "a", 1},
  };
  // Bytes compare as unsigned (0x80 above 0x7F); a prefix sorts first, and an embedded NUL is a
  // byte like any other, so "a\0" is above "a".
  for (const auto& c : cases) {
    SecureBuffer a = Filled(c.a);
    SecureBuffer b = Filled(c.b);
    EXPECT_EQ(a.Compare(b), c.expected) << c.a << " | " << c.b;
    // Swapping the operands must negate the result.
    EXPECT_EQ(b.Compare(a), -c.expected) << c.a << " | " << c.b;
    EXPECT_EQ(a == b, c.expected == 0);
  }
  // A buffer with no block compares as empty: below "x", equal to another without a block.
  SecureBuffer none;
  EXPECT_EQ(none.Compare(Filled("x")), -1);
  EXPECT_EQ(none.Compare(SecureBuffer()), 0);
}

TEST(SecureBufferTest, CopyAndAssignment) {
  SecureBuffer a = Filled("value");
  // Length 3, capacity 5.
  a.Alloc(3);  // "val", capacity 5
  SecureBuffer copy(a);
  EXPECT_EQ(Bytes(copy), "val");
  // The copy gets its own block sized to the length, 3, not to the source's capacity 5.
  EXPECT_EQ(copy.capacity(), 3u);  // exactly the length
  EXPECT_NE(copy.data(), a.data());

  SecureBuffer big = Filled("a much longer value");
  unsigned char* block = big.data();
  // Three bytes fit in the 19-byte block, so assignment reuses it.
  big = a;  // fits: the block is reused
  EXPECT_EQ(big.data(), block);
  EXPECT_EQ(Bytes(big), "val");

  SecureBuffer& self = big;
  // Self-assignment through a reference must leave the value intact.
  big = self;
  EXPECT_EQ(Bytes(big), "val");

  big = SecureBuffer();  // an empty value
  EXPECT_EQ(big.length(), 0u);
}

TEST(SecureBufferTest, MoveLeavesTheSourceWithoutMemory) {
  SecureBuffer a = Filled("key material");
  unsigned char* block = a.data();
  // The move hands over the block pointer itself; the source is left with no block and capacity 0.
  SecureBuffer b(std::move(a));
  EXPECT_EQ(b.data(), block);
  EXPECT_FALSE(a.HasMemory());  // NOLINT(bugprone-use-after-move)
  EXPECT_EQ(a.capacity(), 0u);
  SecureBuffer c = Filled("old");
  // c's old block is replaced by b's, and b ends with none.
  c = std::move(b);
  EXPECT_EQ(c.data(), block);
  EXPECT_EQ(Bytes(c), "key material");
  EXPECT_FALSE(b.HasMemory());  // NOLINT(bugprone-use-after-move)
}

TEST(SecureBufferTest, ZeroLengthValuesStillHaveMemory) {
  SecureBuffer b;
  // Loading zero bytes still allocates a block, so an empty value differs from no value; the copy
  // keeps that difference.
  ASSERT_EQ(b.Load("", 0), 1);
  EXPECT_TRUE(b.HasMemory());
  EXPECT_EQ(b.length(), 0u);
  SecureBuffer copy(b);
  EXPECT_TRUE(copy.HasMemory());
  EXPECT_EQ(copy.length(), 0u);
}

TEST(SecureBufferTest, AnArrayOfBuffersIsDestroyedElementByElement) {
  // Runs clean under AddressSanitizer's leak check.
  SecureBuffer* fields = new SecureBuffer[8];
  for (int i = 0; i < 8; ++i) fields[i].Load("field", 5);
  // delete[] must run each element's destructor so that every field's block is released.
  delete[] fields;
}

TEST(SecureBufferTest, EveryBlockGivenUpIsZeroedBeforeItIsFreed) {
  // FreeWatch depends on the sanitizer allocator's hook on free; without it the test cannot
  // observe freed blocks.
  if (!FreeWatch::Available()) GTEST_SKIP() << "needs the sanitizer allocator's free hook";
  const std::string big(40, 'n');
  struct {
    const char* what;
    void (*run)(SecureBuffer*& b, const std::string& big);  // b: 32 bytes, length 8
  } cases[] = {
      {"destructor", [](SecureBuffer*& b, const std::string&) { delete b; b = nullptr; }},
      {"load of 40 bytes", [](SecureBuffer*& b, const std::string& v) { b->Load(v.data(), 40); }},
      {"alloc growth", [](SecureBuffer*& b, const std::string&) { b->Alloc(33); }},
      {"insert growth", [](SecureBuffer*& b, const std::string& v) { b->InsertAt(2, v.data(), 30); }},
      {"realloc without reuse", [](SecureBuffer*& b, const std::string&) { b->Realloc(4, 1, 0); }},
      {"resize growth", [](SecureBuffer*& b, const std::string&) { b->Resize(64, 1); }},
      {"assignment growth",
       [](SecureBuffer*& b, const std::string& v) { *b = Filled(v); }},
      {"move assignment", [](SecureBuffer*& b, const std::string&) { *b = SecureBuffer(); }},
  };
  for (const auto& c : cases) {
    // 32 bytes of 's', then length 8, so 24 secret bytes lie past the length; the watch covers the
    // whole capacity, so the wipe must reach beyond the length.
    SecureBuffer* b = new SecureBuffer(Filled(std::string(32, 's')));
    b->Alloc(8);  // the secret also sits past the length
    FreeWatch watch(b->data(), b->capacity());
    // Each case needs a block larger than 32 bytes or gives the block up (Alloc(33), 8 + 30 = 38
    // bytes on insert, Resize to 64, no reuse on Realloc); the destructor case deletes b and nulls
    // it, so the delete below is then a no-op.
    c.run(b, big);
    EXPECT_TRUE(watch.Freed()) << c.what;
    EXPECT_TRUE(watch.WasZero()) << c.what;
    delete b;
  }
}

}  // namespace
