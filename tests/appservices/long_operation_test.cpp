#include "appservices/long_operation.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

// A document is busy while any scope of it lives; listeners hear when it
// becomes busy and when it is free again, once each; the name is the
// operation that began last and still runs.
TEST(LongOperationTest, ScopesNestAndListenersHearTheChanges) {
  int a = 0, b = 0;
  std::vector<std::pair<const void*, bool>> heard;
  const int id = AddBusyStateListener([&](const void* document, bool busy) {
    heard.emplace_back(document, busy);
    // The state has already changed when the listener hears of it.
    EXPECT_EQ(DocumentBusy(document), busy);
  });
  EXPECT_FALSE(DocumentBusy(nullptr));
  EXPECT_EQ(BusyOperationName(nullptr), nullptr);
  {
    LongOperationScope outer(&a, "The import");
    EXPECT_TRUE(DocumentBusy(&a));
    EXPECT_FALSE(DocumentBusy(&b));
    EXPECT_TRUE(DocumentBusy(nullptr));
    {
      LongOperationScope inner(&a, "Loading the records");
      LongOperationScope other(&b, "The print preview");
      EXPECT_STREQ(BusyOperationName(&a), "Loading the records");
      EXPECT_STREQ(BusyOperationName(&b), "The print preview");
      EXPECT_STREQ(BusyOperationName(nullptr), "The print preview");
    }
    EXPECT_TRUE(DocumentBusy(&a));
    EXPECT_FALSE(DocumentBusy(&b));
    EXPECT_STREQ(BusyOperationName(&a), "The import");
    // No document: nothing becomes busy.
    LongOperationScope none(nullptr, "The template");
    EXPECT_FALSE(DocumentBusy(&b));
  }
  EXPECT_FALSE(DocumentBusy(nullptr));
  RemoveBusyStateListener(id);
  {
    LongOperationScope unheard(&a, "The export");
  }
  const std::vector<std::pair<const void*, bool>> expected = {
      {&a, true}, {&b, true}, {&b, false}, {&a, false}};
  EXPECT_EQ(heard, expected);
}

}  // namespace
