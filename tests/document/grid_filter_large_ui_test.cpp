// The grid filter at 100,000 records under a real X server: for a text that
// hides no row, half of them, all but one and all of them, the rows shown
// are exactly the matching ones, and where the grid draws and finds them
// agrees with what it shows: the shown rows follow each other in their own
// order from the top without a gap, a hidden row has no height, a click on a
// shown row finds that row, and the grid is as tall as its shown rows. Rows
// inserted and deleted while rows are hidden keep those states, and a row
// shown again gets back its own height.
#include <gtest/gtest.h>

#include <wx/app.h>
#include <wx/frame.h>
#include <wx/grid.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "document/grid/crypt_db_grid.h"
#include "document/grid/record_grid.h"
#include "document/grid/record_table.h"
#include "tests/support/ui_wait.h"

namespace {

constexpr int kRecords = 100000;
constexpr int kSpare = 25;

class LargeFilterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    frame_ = new wxFrame(nullptr, wxID_ANY, "filter", wxDefaultPosition, wxSize(900, 600));
    grid_frame_ = new CryptDBGrid(nullptr, wxDefaultPosition, wxSize(880, 560), frame_);
    table_ = new RecordTable(kRecords + kSpare);
    grid()->SetTable(table_, true, wxGrid::wxGridSelectCells);
    // Titles "Record 000000".. in order; every even record's notes hold
    // "even", record 4711's username "needle".
    for (int r = 0; r < kRecords; ++r) {
      char title[32];
      std::snprintf(title, sizeof title, "Record %06d", r);
      table_->SetCellUtf8(r, 0, title, std::strlen(title));
      const char* notes = r % 2 == 0 ? "an even row" : "an odd row";
      table_->SetCellUtf8(r, 7, notes, std::strlen(notes));
    }
    table_->SetCellUtf8(4711, 1, "needle", 6);
    frame_->Show();
    uitest::Settle();
  }
  void TearDown() override {
    grid_frame_->Destroy();
    frame_->Destroy();
    uitest::Settle();
  }

  wxGrid* grid() const { return grid_frame_->grid; }

  // Checks that exactly the rows expected(r) are shown, and that the grid
  // lays them out, draws them and finds them where they are shown.
  void ExpectShownAndPlaced(const std::function<bool(int)>& expected, const char* what) {
    SCOPED_TRACE(what);
    wxGrid* g = grid();
    const int rows = g->GetNumberRows();
    int y = 0;
    int shown = 0;
    int wrong = 0;
    for (int r = 0; r < rows; ++r) {
      const bool want = expected(r);
      if (g->IsRowShown(r) != want) {
        if (++wrong < 5) ADD_FAILURE() << "row " << r << (want ? " hidden" : " shown");
        continue;
      }
      if (!want) {
        if (g->GetRowSize(r) != 0) ADD_FAILURE() << "hidden row " << r << " has a height";
        continue;
      }
      const wxRect rect = g->CellToRect(r, 0);
      if (rect.y != y || g->GetRowSize(r) <= 0) {
        if (++wrong < 5) {
          ADD_FAILURE() << "row " << r << " at " << rect.y << "+" << rect.height << ", expected at "
                        << y;
        }
      }
      // The shown rows are found where they are drawn (a sample of them).
      if (shown % 997 == 0 || shown < 3) {
        const wxGridCellCoords hit = g->XYToCell(rect.x + 2, rect.y + rect.height / 2);
        EXPECT_EQ(hit.GetRow(), r);
      }
      y += g->GetRowSize(r);
      ++shown;
    }
    EXPECT_EQ(wrong, 0);
    // As tall as the shown rows (or the window, when they fill less).
    int width = 0, height = 0, client = 0;
    g->GetGridWindow()->GetVirtualSize(&width, &height);
    g->GetGridWindow()->GetClientSize(&width, &client);
    EXPECT_EQ(height, std::max(y, client)) << shown << " rows shown";
    // Drawing it runs without visiting the hidden rows one by one.
    g->Refresh();
    g->Update();
  }

  wxFrame* frame_ = nullptr;
  CryptDBGrid* grid_frame_ = nullptr;
  RecordTable* table_ = nullptr;
};

TEST_F(LargeFilterTest, TheRowsShownAndWhereTheyAreDrawnForEveryShareOfHiddenRows) {
  // The toolkit's row arrays are as the one-pass path reads them; were they
  // not, the filter would step aside to one row at a time (too slow for
  // this test's size).
  ASSERT_TRUE(RecordGrid::RowArraysUnderstood());
  struct Case {
    const char* text;
    int field;
    int count;
    std::function<bool(int)> shown;
  };
  const std::vector<Case> cases = {
      {"", -1, kRecords, [](int) { return true; }},                   // nothing hidden
      {"even", -1, kRecords / 2, [](int r) { return r < kRecords && r % 2 == 0; }},
      {"NEEDLE", -1, 1, [](int r) { return r == 4711; }},            // all but one hidden
      {"record 09", 0, 10000, [](int r) { return r >= 90000 && r < kRecords; }},
      {"nowhere", -1, 0, [](int) { return false; }},                 // all hidden
      {"  ", -1, kRecords, [](int) { return true; }},                // blanks: all shown again
  };
  for (const Case& c : cases) {
    EXPECT_EQ(grid_frame_->FilterRows(c.text, c.field), c.count) << c.text;
    ExpectShownAndPlaced(c.shown, c.text);
  }
}

TEST_F(LargeFilterTest, RowsInsertedAndDeletedWhileHiddenKeepEveryRowsStateAndHeight) {
  wxGrid* g = grid();
  g->SetRowSize(10, 57);
  const int normal = g->GetRowSize(11);
  EXPECT_EQ(grid_frame_->FilterRows("even", -1), kRecords / 2);
  EXPECT_EQ(g->GetRowSize(10), 57);
  // A record inserted at row 3 comes shown; the rows after it move down
  // with their states.
  ASSERT_TRUE(table_->InsertRows(3, 1));
  table_->SetCellUtf8(3, 0, "Inserted", 8);
  ExpectShownAndPlaced(
      [](int r) { return r == 3 || (r < 3 && r % 2 == 0) || (r > 3 && r <= kRecords && (r - 1) % 2 == 0); },
      "after the insert");
  // Deleting rows 0..1 (one shown, one hidden).
  ASSERT_TRUE(table_->DeleteRows(0, 2));
  ExpectShownAndPlaced(
      [](int r) { return r == 1 || (r == 0) || (r > 1 && r <= kRecords - 2 && (r + 1) % 2 == 0); },
      "after the delete");
  EXPECT_EQ(g->GetRowSize(9), 57);  // row 10 is now row 9, shown: record 10 is even
  // Everything shown again: each row its own height.
  grid_frame_->FilterRows("", -1);
  ExpectShownAndPlaced([](int) { return true; }, "all shown");
  EXPECT_EQ(g->GetRowSize(9), 57);
  EXPECT_EQ(g->GetRowSize(10), normal);
}

}  // namespace
