// A plain index key for the storage tests, with the size rules of the record
// key: a 371-byte image made of a 355-byte key cell, the object address and
// the class id (each 8 bytes, little-endian), so an index entry is 379 bytes.
//
// The cell holds a plain text instead of an encrypted one: bytes 0..3 its
// length (little-endian), then the text, then zeros. Keys compare their
// texts as unsigned bytes, the shorter first; only with the compare-addresses
// flag do equal texts go on to compare the object addresses.
#ifndef TULMORA_TESTS_STORAGE_TEST_KEY_H
#define TULMORA_TESTS_STORAGE_TEST_KEY_H

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "storage/gx_btree.h"
#include "storage/le_int.h"

class TestKey : public DatabaseKeyB {
 public:
  static constexpr std::size_t kCellSize = 355;
  static constexpr std::size_t kImageSize = kCellSize + 16;
  static constexpr std::size_t kMaxText = kCellSize - 4;

  // Number of CompareKey calls made by every TestKey (for tests that check
  // a walk was served without searching).
  static inline long compare_calls = 0;

  explicit TestKey(bool compare_addresses = false) : compare_addresses_(compare_addresses) {
    std::memset(image_, 0, sizeof(image_));
    SetKeyBytes(image_);
  }
  TestKey(const std::string& text, std::int64_t object_address, bool compare_addresses = false)
      : TestKey(compare_addresses) {
    SetText(text);
    SetObjectAddress(object_address);
  }

  // The text of a number, zero-padded so that text order is number order.
  static std::string IntText(long n) {
    char buf[32];
    std::snprintf(buf, sizeof(buf), "k%010ld", n);
    return buf;
  }

  void SetText(const std::string& text) {
    std::size_t n = text.size() < kMaxText ? text.size() : kMaxText;
    std::memset(image_, 0, kCellSize);
    LEInt32 len(static_cast<std::int32_t>(n));
    std::memcpy(image_, len.Bytes(), 4);
    std::memcpy(image_ + 4, text.data(), n);
  }
  std::string Text() const {
    LEInt32 len;
    std::memcpy(len.Bytes(), image_, 4);
    std::int32_t n = len.Get();
    if (n < 0) n = 0;
    if (n > static_cast<std::int32_t>(kMaxText)) n = static_cast<std::int32_t>(kMaxText);
    return std::string(reinterpret_cast<const char*>(image_ + 4), static_cast<std::size_t>(n));
  }
  void SetObjectAddress(std::int64_t a) {
    LEInt64 v(a);
    std::memcpy(image_ + kCellSize, v.Bytes(), 8);
  }
  std::int64_t ObjectAddress() const {
    LEInt64 v;
    std::memcpy(v.Bytes(), image_ + kCellSize, 8);
    return v.Get();
  }
  void SetClassId(std::int64_t id) {
    LEInt64 v(id);
    std::memcpy(image_ + kCellSize + 8, v.Bytes(), 8);
  }
  std::int64_t ClassId() const {
    LEInt64 v;
    std::memcpy(v.Bytes(), image_ + kCellSize + 8, 8);
    return v.Get();
  }
  const unsigned char* Image() const { return image_; }

  std::size_t SizeOfDatabaseKey() const override { return kImageSize; }

  int CompareKey(const DatabaseKeyB& other) const override {
    ++compare_calls;
    const auto& o = static_cast<const TestKey&>(other);
    std::string a = Text();
    std::string b = o.Text();
    int c = a.compare(b);  // char_traits<char>::compare orders as unsigned char
    if (c != 0) return c < 0 ? -1 : 1;
    if (!compare_addresses_) return 0;
    std::int64_t x = ObjectAddress();
    std::int64_t y = o.ObjectAddress();
    return x > y ? 1 : (x < y ? -1 : 0);
  }

 private:
  unsigned char image_[kImageSize];
  bool compare_addresses_;
};

#endif  // TULMORA_TESTS_STORAGE_TEST_KEY_H
