// The plain parts of the record grid: title folding, the first-line text,
// the cell table with its looks, and the clipboard status text.
#include <gtest/gtest.h>

#include "document/clipboard/clipboard_commands.h"
#include "document/grid/cell_renderers.h"
#include "document/grid/record_table.h"
#include "document/grid/title_fold.h"

namespace {

TEST(TitleFold, FoldsByTheFixedTableOnly) {
  EXPECT_TRUE(TitlesEqualFolded("bank of Tulmora", "BANK OF TULMORA"));
  EXPECT_TRUE(TitlesEqualFolded(wxString::FromUTF8("caf\xC3\xA9"), wxString::FromUTF8("CAF\xC3\x89")));
  EXPECT_TRUE(TitlesEqualFolded(wxString::FromUTF8("\xC5\x82\xC3\xB3" "d\xC5\xBA"),
                                wxString::FromUTF8("\xC5\x81\xC3\x93" "D\xC5\xB9")));
  EXPECT_FALSE(TitlesEqualFolded("abc", "abcd"));
  EXPECT_FALSE(TitlesEqualFolded("a-b", "a_b"));
  // The division sign is no letter.
  EXPECT_EQ(FoldTitleChar(wxUniChar(0xF7)), wxUniChar(0xF7));
  EXPECT_EQ(FoldTitleChar(wxUniChar(0xFF)), wxUniChar(0x178));
}

TEST(FirstLineWithEllipsis, Cases) {
  const wxString ellipsis = wxString::FromUTF8(" \xE2\x80\xA6");
  struct Case {
    const char* in;
    wxString out;
  } cases[] = {
      {"one line", "one line"},
      {"first\r\nsecond", wxString("first") + ellipsis},
      {"first \t\nsecond\nthird", wxString("first") + ellipsis},
      {"\nsecond", ellipsis},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(FirstLineWithEllipsis(c.in), c.out) << c.in;
}

TEST(RecordTable, RowsMoveWithTheirTextsAndLooks) {
  RecordTable table(3);
  table.SetValue(0, 0, "Alpha");
  table.SetValue(1, 0, "Beta");
  table.SetCellTextColour(1, 0, *wxBLUE);
  table.SetRowBackground(1, wxColour(254, 255, 206));
  ASSERT_TRUE(table.InsertRows(1, 2));
  EXPECT_EQ(table.GetNumberRows(), 5);
  EXPECT_EQ(table.GetValue(0, 0), "Alpha");
  EXPECT_TRUE(table.IsEmptyCell(1, 0));
  EXPECT_EQ(table.GetValue(3, 0), "Beta");
  EXPECT_EQ(table.CellTextColour(3, 0), *wxBLUE);
  EXPECT_EQ(table.RowBackground(3), wxColour(254, 255, 206));
  EXPECT_FALSE(table.CellTextColour(0, 0).IsOk());
  ASSERT_TRUE(table.DeleteRows(0, 3));
  EXPECT_EQ(table.GetValue(0, 0), "Beta");
  table.Clear();
  EXPECT_TRUE(table.IsEmptyCell(0, 0));
  EXPECT_EQ(table.CellTextColour(0, 0), *wxBLUE);  // looks stay
  EXPECT_EQ(table.GetValue(99, 0), "");
}

TEST(RecordTable, KeepsUnicodeTextsExactly) {
  RecordTable table(1);
  const wxString text = wxString::FromUTF8("p\xC3\xA4ss \xE2\x82\xAC \xF0\x9F\x94\x91");
  table.SetValue(0, 2, text);
  EXPECT_EQ(table.GetValue(0, 2), text);
  EXPECT_FALSE(table.HasTitle(0));
}

TEST(RecordTable, AttributesComeFromTheLooks) {
  RecordTable table(2);
  table.SetCellTextColour(0, 3, *wxBLUE);
  table.SetRowBackground(0, *wxRED);
  wxGridCellAttr* attr = table.GetAttr(0, 3, wxGridCellAttr::Any);
  ASSERT_NE(attr, nullptr);
  EXPECT_EQ(attr->GetBackgroundColour(), *wxRED);
  EXPECT_EQ(attr->GetTextColour(), *wxBLUE);
  attr->DecRef();
  EXPECT_EQ(table.GetAttr(1, 3, wxGridCellAttr::Any), nullptr);
}

TEST(RecordTable, MemoryGrowsWithTheRows) {
  RecordTable small(1000);
  RecordTable large(10000);
  for (int r = 0; r < 10000; ++r) {
    if (r < 1000) small.SetValue(r, 0, wxString::Format("Record number %06d title", r));
    large.SetValue(r, 0, wxString::Format("Record number %06d title", r));
  }
  EXPECT_GT(large.MemoryBytes(), 9 * small.MemoryBytes());
  EXPECT_LT(large.MemoryBytes(), 11 * small.MemoryBytes());
}

TEST(ClipboardStatus, PasswordTexts) {
  EXPECT_EQ(PasswordCopiedStatusText(30), "Password copied to the clipboard, cleared in 30 seconds");
  EXPECT_EQ(PasswordCopiedStatusText(0), "Password copied to the clipboard");
}

}  // namespace
