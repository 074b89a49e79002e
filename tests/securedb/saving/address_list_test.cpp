// The growable address list of the integrity checks and its sort order.
#include "securedb/saving/integrity/address_list.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <limits>
#include <vector>

namespace {

// The first Add allocates 256 slots, and an Add into a full list doubles the capacity. So 257
// addresses need 512 slots and 513 need 1024, and every earlier address must keep its place
// through each reallocation.
TEST(AddressListTest, GrowsTo256ThenDoublesKeepingEveryAddress) {
  AddressList list;
  EXPECT_EQ(list.Count(), 0u);
  EXPECT_EQ(list.Capacity(), 0u);

  ASSERT_EQ(list.Add(7), 1);
  EXPECT_EQ(list.Capacity(), 256u);
  for (std::int64_t i = 1; i < 256; ++i) ASSERT_EQ(list.Add(7 + i * 1000), 1);
  EXPECT_EQ(list.Capacity(), 256u);
  // This negative address lands at index 256 and is the one that forces the first doubling to 512.
  ASSERT_EQ(list.Add(-5), 1);
  EXPECT_EQ(list.Capacity(), 512u);
  for (std::int64_t i = 257; i < 513; ++i) ASSERT_EQ(list.Add(i), 1);
  EXPECT_EQ(list.Capacity(), 1024u);

  ASSERT_EQ(list.Count(), 513u);
  for (std::uint32_t i = 0; i < 256; ++i) EXPECT_EQ(list[i], 7 + static_cast<std::int64_t>(i) * 1000);
  EXPECT_EQ(list[256], -5);
  for (std::uint32_t i = 257; i < 513; ++i) EXPECT_EQ(list[i], static_cast<std::int64_t>(i));

  // Clear releases the storage as well as the count, so capacity goes back to zero.
  list.Clear();
  EXPECT_EQ(list.Count(), 0u);
  EXPECT_EQ(list.Capacity(), 0u);
}

// The count checks show kAddressListMaxCount is 2097152. At that limit Add returns 0 instead of
// growing, and the size, capacity and stored addresses stay unchanged.
TEST(AddressListTest, RefusesThe2097153rdAddressAndStaysIntact) {
  AddressList list;
  for (std::uint32_t i = 0; i < kAddressListMaxCount; ++i) {
    ASSERT_EQ(list.Add(static_cast<std::int64_t>(i) * 3), 1) << i;
  }
  EXPECT_EQ(list.Count(), 2097152u);
  EXPECT_EQ(list.Capacity(), 2097152u);

  // A second refused Add shows the first refusal left nothing half-changed.
  EXPECT_EQ(list.Add(1), 0);
  EXPECT_EQ(list.Add(2), 0);
  EXPECT_EQ(list.Count(), 2097152u);
  EXPECT_EQ(list.Capacity(), 2097152u);
  EXPECT_EQ(list[0], 0);
  EXPECT_EQ(list[2097151], static_cast<std::int64_t>(2097151) * 3);
}

// CompareAddresses takes pointers to the two values and must give exactly -1, 0 or 1 by signed
// order, even for pairs at the int64 limits.
TEST(AddressListTest, CompareAddressesOrdersAsSigned64BitNumbers) {
  struct Case {
    std::int64_t a, b;
    int expected;
  };
  const std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  const std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  const Case cases[] = {
      {1, 2, -1},       {2, 1, 1},   {5, 5, 0},          {-1, 0, -1},
      {0, -1, 1},       {kMin, kMax, -1}, {kMax, kMin, 1},  {-1, kMax, -1},
      // Not a subtraction: these would overflow one.
      {kMin, 1, -1},    {kMax, -1, 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CompareAddresses(&c.a, &c.b), c.expected) << c.a << " vs " << c.b;
  }
}

// Equals compares position by position, so the same addresses in another order differ until both
// lists are sorted. The duplicate 42 counts as an element.
TEST(AddressListTest, SortAndEqualsCompareListsAsSets) {
  AddressList a, b;
  const std::int64_t first[] = {900, -1, 86 + 0x20000, 42, std::numeric_limits<std::int64_t>::min(),
                                42};
  const std::int64_t second[] = {42, std::numeric_limits<std::int64_t>::min(), 42, 86 + 0x20000,
                                 -1, 900};
  for (std::int64_t v : first) ASSERT_EQ(a.Add(v), 1);
  for (std::int64_t v : second) ASSERT_EQ(b.Add(v), 1);
  EXPECT_FALSE(a.Equals(b));
  a.Sort();
  b.Sort();
  EXPECT_TRUE(a.Equals(b));
  for (std::uint32_t i = 1; i < a.Count(); ++i) EXPECT_LE(a[i - 1], a[i]);
  // Signed order puts INT64_MIN first and -1 second, ahead of 42.
  EXPECT_EQ(a[0], std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(a[1], -1);

  // One duplicate more, or one element different, makes them differ.
  ASSERT_EQ(b.Add(900), 1);
  b.Sort();
  EXPECT_FALSE(a.Equals(b));
  // Two empty lists are equal; single-element lists holding different values are not.
  AddressList c, d;
  EXPECT_TRUE(c.Equals(d));
  ASSERT_EQ(c.Add(1), 1);
  ASSERT_EQ(d.Add(2), 1);
  EXPECT_FALSE(c.Equals(d));
}

}  // namespace
