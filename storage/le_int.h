// Fixed-width little-endian integers.
//
// Every integer of a database file (file and block headers, B-tree nodes,
// record blocks, the settings record, user blocks) is held in memory as a
// little-endian byte array rather than a native integer, so a structure made
// of these types can be copied to or from a file with one raw byte copy, on
// any host byte order, with no alignment or padding inside the structure.
//
// Layout (all three types):
//   byte i (counting from 0) holds bits 8*i .. 8*i+7 of the value.
//   LEInt32   4 bytes, two's-complement, signed comparisons
//   LEUInt32  4 bytes, unsigned, unsigned comparisons
//   LEInt64   8 bytes, two's-complement, signed comparisons; file addresses,
//             sizes and counts (-1 means "no address")
// Each object is its bytes and nothing else: byte alignment, no padding, no
// virtual table. Arithmetic wraps modulo 2^32 or 2^64.
//
// Comparisons work stored with stored, stored with native and native with
// stored; a native operand is taken as an integer of the type's own width and
// signedness (so LEUInt32(x) > -1 compares with 0xFFFFFFFF).
#ifndef TULMORA_STORAGE_LE_INT_H
#define TULMORA_STORAGE_LE_INT_H

#include <cstddef>
#include <cstdint>
#include <type_traits>

template <typename T>
class LEInteger {
  static_assert(std::is_integral<T>::value, "LEInteger needs a native integer type");
  using U = typename std::make_unsigned<T>::type;
  static constexpr std::size_t N = sizeof(T);

 public:
  using value_type = T;
  static constexpr std::size_t kWidth = N;

  constexpr LEInteger() : b_{} {}
  // Stores the value low byte first.
  constexpr LEInteger(T v) : b_{} { Store(static_cast<U>(v)); }
  LEInteger(const LEInteger&) = default;
  LEInteger& operator=(const LEInteger&) = default;
  LEInteger& operator=(T v) {
    Store(static_cast<U>(v));
    return *this;
  }

  // The native value.
  constexpr T Get() const { return static_cast<T>(Load()); }
  void Set(T v) { Store(static_cast<U>(v)); }
  // Copies the bytes of another object as they stand.
  void Copy(const LEInteger& other) {
    for (std::size_t i = 0; i < N; ++i) b_[i] = other.b_[i];
  }
  // The stored bytes in file order (kWidth of them).
  const unsigned char* Bytes() const { return b_; }
  unsigned char* Bytes() { return b_; }

  // Post-increment and post-decrement return the old value and leave the new
  // one in the stored bytes.
  T operator++(int) {
    U old = Load();
    Store(static_cast<U>(old + 1u));
    return static_cast<T>(old);
  }
  T operator--(int) {
    U old = Load();
    Store(static_cast<U>(old - 1u));
    return static_cast<T>(old);
  }
  LEInteger& operator++() {
    Store(static_cast<U>(Load() + 1u));
    return *this;
  }
  LEInteger& operator--() {
    Store(static_cast<U>(Load() - 1u));
    return *this;
  }
  LEInteger& operator+=(T v) {
    Store(static_cast<U>(Load() + static_cast<U>(v)));
    return *this;
  }
  LEInteger& operator-=(T v) {
    Store(static_cast<U>(Load() - static_cast<U>(v)));
    return *this;
  }

  friend bool operator==(const LEInteger& a, const LEInteger& b) { return a.Get() == b.Get(); }
  friend bool operator!=(const LEInteger& a, const LEInteger& b) { return a.Get() != b.Get(); }
  friend bool operator<(const LEInteger& a, const LEInteger& b) { return a.Get() < b.Get(); }
  friend bool operator<=(const LEInteger& a, const LEInteger& b) { return a.Get() <= b.Get(); }
  friend bool operator>(const LEInteger& a, const LEInteger& b) { return a.Get() > b.Get(); }
  friend bool operator>=(const LEInteger& a, const LEInteger& b) { return a.Get() >= b.Get(); }
  friend bool operator==(const LEInteger& a, T b) { return a.Get() == b; }
  friend bool operator!=(const LEInteger& a, T b) { return a.Get() != b; }
  friend bool operator<(const LEInteger& a, T b) { return a.Get() < b; }
  friend bool operator<=(const LEInteger& a, T b) { return a.Get() <= b; }
  friend bool operator>(const LEInteger& a, T b) { return a.Get() > b; }
  friend bool operator>=(const LEInteger& a, T b) { return a.Get() >= b; }
  friend bool operator==(T a, const LEInteger& b) { return a == b.Get(); }
  friend bool operator!=(T a, const LEInteger& b) { return a != b.Get(); }
  friend bool operator<(T a, const LEInteger& b) { return a < b.Get(); }
  friend bool operator<=(T a, const LEInteger& b) { return a <= b.Get(); }
  friend bool operator>(T a, const LEInteger& b) { return a > b.Get(); }
  friend bool operator>=(T a, const LEInteger& b) { return a >= b.Get(); }

 private:
  constexpr U Load() const {
    U v = 0;
    for (std::size_t i = 0; i < N; ++i) v = static_cast<U>(v | (static_cast<U>(b_[i]) << (8 * i)));
    return v;
  }
  constexpr void Store(U v) {
    for (std::size_t i = 0; i < N; ++i) b_[i] = static_cast<unsigned char>((v >> (8 * i)) & 0xFFu);
  }

  unsigned char b_[N];
};

using LEInt32 = LEInteger<std::int32_t>;
using LEUInt32 = LEInteger<std::uint32_t>;
using LEInt64 = LEInteger<std::int64_t>;

static_assert(sizeof(LEInt32) == 4 && alignof(LEInt32) == 1, "LEInt32 must be 4 packed bytes");
static_assert(sizeof(LEUInt32) == 4 && alignof(LEUInt32) == 1, "LEUInt32 must be 4 packed bytes");
static_assert(sizeof(LEInt64) == 8 && alignof(LEInt64) == 1, "LEInt64 must be 8 packed bytes");
static_assert(std::is_trivially_copyable<LEInt32>::value && std::is_standard_layout<LEInt32>::value,
              "LEInt32 must be copyable as raw bytes");
static_assert(std::is_trivially_copyable<LEUInt32>::value && std::is_standard_layout<LEUInt32>::value,
              "LEUInt32 must be copyable as raw bytes");
static_assert(std::is_trivially_copyable<LEInt64>::value && std::is_standard_layout<LEInt64>::value,
              "LEInt64 must be copyable as raw bytes");

// Little-endian values at a byte position of a raw buffer (records that are
// assembled or parsed byte by byte rather than laid over a structure).
inline std::uint32_t GetLE32(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
inline std::uint64_t GetLE64(const unsigned char* p) {
  return static_cast<std::uint64_t>(GetLE32(p)) |
         (static_cast<std::uint64_t>(GetLE32(p + 4)) << 32);
}
inline void PutLE32(unsigned char* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}
inline void PutLE64(unsigned char* p, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

#endif  // TULMORA_STORAGE_LE_INT_H
