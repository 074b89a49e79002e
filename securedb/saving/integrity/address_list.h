// AddressList: a growable array of 64-bit signed object addresses, used by
// the integrity checks to collect the record addresses of a data file and of
// its index and to compare the two after sorting.
//
// Adding to a full list grows it to 256 entries when it is empty, else to
// twice its capacity, copying the entries. A growth whose new capacity would
// exceed kAddressListCapacityLimit (4,000,000) entries is refused, so a list
// holds at most kAddressListMaxCount (2,097,152) addresses; the add that
// would need more returns 0 and leaves the list as it was.
#ifndef TULMORA_SECUREDB_ADDRESS_LIST_H
#define TULMORA_SECUREDB_ADDRESS_LIST_H

#include <cstdint>

inline constexpr std::uint32_t kAddressListFirstCapacity = 256;
inline constexpr std::uint32_t kAddressListCapacityLimit = 4000000;
inline constexpr std::uint32_t kAddressListMaxCount = 2097152;  // 256 * 2^13

// Orders two addresses (each a pointer to a std::int64_t) ascending as
// signed 64-bit numbers: -1, 0 or 1. Fits std::qsort.
int CompareAddresses(const void* a, const void* b);

class AddressList {
 public:
  AddressList() = default;
  ~AddressList();
  AddressList(const AddressList&) = delete;
  AddressList& operator=(const AddressList&) = delete;

  // Appends an address. 1, or 0 when the list cannot grow (the limit above,
  // or no memory); the list is then unchanged.
  int Add(std::int64_t address);
  // Sorts the addresses ascending (CompareAddresses).
  void Sort();
  // Empties the list and frees its memory.
  void Clear();

  // True when both lists hold the same addresses in the same order.
  bool Equals(const AddressList& other) const;

  std::uint32_t Count() const { return count_; }
  std::uint32_t Capacity() const { return capacity_; }
  // Address i (i < Count()).
  std::int64_t operator[](std::uint32_t i) const { return items_[i]; }
  const std::int64_t* data() const { return items_; }

 private:
  std::int64_t* items_ = nullptr;
  std::uint32_t count_ = 0;
  std::uint32_t capacity_ = 0;
};

#endif  // TULMORA_SECUREDB_ADDRESS_LIST_H
