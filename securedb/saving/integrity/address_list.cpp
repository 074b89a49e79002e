/*
 * Keeps 64-bit addresses in one heap array owned by the list; Add grows it, Sort orders it through
 * CompareAddresses, and Equals compares two lists entry by entry.
 */
#include "securedb/saving/integrity/address_list.h"

#include <cstdlib>
#include <cstring>
#include <new>

int CompareAddresses(const void* a, const void* b) {
  std::int64_t x;
  std::int64_t y;
  // The values are copied out byte by byte, so the pointers need no particular alignment.
  std::memcpy(&x, a, sizeof(x));
  std::memcpy(&y, b, sizeof(y));
  return x < y ? -1 : (x > y ? 1 : 0);
}

AddressList::~AddressList() { Clear(); }

int AddressList::Add(std::int64_t address) {
  if (count_ == capacity_) {
    // Computed in 64 bits, so doubling cannot wrap. Capacities run 256, 512, and so on up to
    // 2,097,152, whose double, 4,194,304, is over the limit.
    const std::uint64_t wanted =
        capacity_ == 0 ? kAddressListFirstCapacity : static_cast<std::uint64_t>(capacity_) * 2;
    if (wanted > kAddressListCapacityLimit) return 0;
    std::int64_t* grown = new (std::nothrow) std::int64_t[static_cast<std::size_t>(wanted)];
    if (grown == nullptr) return 0;
    if (count_ > 0) std::memcpy(grown, items_, sizeof(std::int64_t) * count_);
    delete[] items_;
    items_ = grown;
    capacity_ = static_cast<std::uint32_t>(wanted);
  }
  items_[count_++] = address;
  return 1;
}

void AddressList::Sort() {
  if (count_ > 1) std::qsort(items_, count_, sizeof(std::int64_t), CompareAddresses);
}

void AddressList::Clear() {
  delete[] items_;
  items_ = nullptr;
  count_ = capacity_ = 0;
}

bool AddressList::Equals(const AddressList& other) const {
  if (count_ != other.count_) return false;
  // Two empty lists are equal without comparing their arrays, which may be null.
  return count_ == 0 || std::memcmp(items_, other.items_, sizeof(std::int64_t) * count_) == 0;
}
