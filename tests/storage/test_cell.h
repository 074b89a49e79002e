// A plain field cell for the record tests: the interface and the size of the
// encrypted field cell without its cipher.
//
// 355 bytes: byte 0 is 0 for an empty cell and 1 for a sealed one; bytes 1
// and 2 the text length (little-endian, at most 351); byte 3 a seal number
// that every seal changes, so that sealing the same text twice gives other
// bytes (as the real cell's fresh IV does); then the text, then zeros. Bytes
// 0xEE at byte 0 mark a cell that "does not open" (it sorts first, as a cell
// sealed under another key does).
//
// Cells compare by their texts as unsigned bytes, the shorter first, or
// ignoring ASCII case while ignore_case is set.
#ifndef TULMORA_TESTS_STORAGE_TEST_CELL_H
#define TULMORA_TESTS_STORAGE_TEST_CELL_H

#include <cctype>
#include <cstdint>
#include <cstring>
#include <string>

class TestCell {
 public:
  static constexpr std::uint32_t kSize = 355;
  static constexpr std::uint32_t kMaxText = kSize - 4;
  static constexpr unsigned char kBroken = 0xEE;

  static constexpr std::uint32_t size() { return kSize; }

  // Whether comparisons ignore ASCII case, and the number of comparisons made.
  static inline bool ignore_case = false;
  static inline long compare_calls = 0;

  TestCell() { Clear(); }
  explicit TestCell(const std::string& text) { Set(text); }

  void Clear() { std::memset(b_, 0, kSize); }
  void Set(const std::string& text) {
    static unsigned char seal = 0;
    const std::uint32_t n =
        static_cast<std::uint32_t>(text.size() < kMaxText ? text.size() : kMaxText);
    std::memset(b_, 0, kSize);
    b_[0] = 1;
    b_[1] = static_cast<unsigned char>(n & 0xFF);
    b_[2] = static_cast<unsigned char>(n >> 8);
    b_[3] = ++seal;
    std::memcpy(b_ + 4, text.data(), n);
  }
  void Break() { b_[0] = kBroken; }
  bool Opens() const { return b_[0] != kBroken; }
  bool IsEmptyCell() const { return b_[0] == 0; }

  std::string Text() const {
    if (b_[0] != 1) return std::string();
    std::uint32_t n = static_cast<std::uint32_t>(b_[1]) | (static_cast<std::uint32_t>(b_[2]) << 8);
    if (n > kMaxText) n = kMaxText;
    return std::string(reinterpret_cast<const char*>(b_ + 4), n);
  }

  // The same text sealed anew (empty for an empty source or one that does
  // not open, and for the empty text).
  void Copy(const TestCell& source) {
    const std::string text = source.Opens() ? source.Text() : std::string();
    if (text.empty()) {
      Clear();
    } else {
      Set(text);
    }
  }

  // True when the cell opens to a non-empty text.
  bool OpensToText() const { return Opens() && !Text().empty(); }

  int Compare(const TestCell& other) const {
    ++compare_calls;
    if (!Opens()) return -1;
    if (!other.Opens()) return 1;
    std::string a = Text();
    std::string b = other.Text();
    if (ignore_case) {
      for (char& c : a) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      for (char& c : b) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    const int c = a.compare(b);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
  }

  unsigned char* data() { return b_; }
  const unsigned char* data() const { return b_; }
  void SetBytes(const void* bytes) {
    if (bytes != nullptr) std::memmove(b_, bytes, kSize);
  }

 private:
  unsigned char b_[kSize];
};

static_assert(sizeof(TestCell) == TestCell::kSize, "TestCell must be exactly its bytes");

#endif  // TULMORA_TESTS_STORAGE_TEST_CELL_H
