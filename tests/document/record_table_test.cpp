// The plain parts of the record grid: title folding, the first-line text,
// the cell table with its looks, and the clipboard status text.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "document/clipboard/clipboard_commands.h"
#include "document/grid/cell_renderers.h"
#include "document/grid/record_table.h"
#include "document/grid/title_fold.h"
#include "document/grid/wiped_text_arena.h"
#include "storage/secret_memory.h"
#include "storage/secret_string.h"
#include "storage/stored_text.h"
#include "tests/support/memory_map.h"
#include "tests/support/secret_scan.h"
#include "tests/support/temp_dir.h"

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

// The count of filled rows is kept as the table changes; it always equals a
// walk over the rows, and a record whose title is empty counts.
TEST(RecordTable, FilledRowsFollowEveryChange) {
  const auto walked = [](RecordTable& table) {
    int n = 0;
    for (int r = 0; r < table.GetNumberRows(); ++r) {
      bool any = false;
      for (int c = 0; c < RecordTable::kColumns; ++c) any = any || !table.CellIsEmpty(r, c);
      n += any ? 1 : 0;
    }
    return n;
  };
  RecordTable table(4);
  EXPECT_EQ(table.FilledRows(), 0);
  table.SetValue(0, 0, "Alpha");
  table.SetValue(1, 3, "only a previous password");  // no title
  EXPECT_EQ(table.FilledRows(), 2);
  table.SetValue(0, 5, "notes");  // a second text of a filled row
  EXPECT_EQ(table.FilledRows(), 2);
  table.SetValue(1, 3, "");  // its only text gone
  EXPECT_EQ(table.FilledRows(), 1);

  // Many random changes of texts and rows, checked against a walk.
  unsigned seed = 12345;
  const auto next = [&seed](unsigned n) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) % n;
  };
  for (int step = 0; step < 3000; ++step) {
    const int rows = table.GetNumberRows();
    switch (next(10)) {
      case 0:
        table.InsertRows(next(static_cast<unsigned>(rows) + 1), 1 + next(3));
        break;
      case 1:
        table.AppendRows(1 + next(2));
        break;
      case 2:
        if (rows > 0) table.DeleteRows(next(static_cast<unsigned>(rows)), 1 + next(3));
        break;
      case 3:
        if (step % 500 == 3) table.Clear();
        break;
      default:
        if (rows > 0) {
          const int r = static_cast<int>(next(static_cast<unsigned>(rows)));
          const int c = static_cast<int>(next(RecordTable::kColumns));
          table.SetValue(r, c, next(3) == 0 ? wxString() : wxString::Format("text %d", step));
        }
    }
    ASSERT_EQ(table.FilledRows(), walked(table)) << "after step " << step;
  }
}

TEST(RecordTable, KeepsUnicodeTextsExactly) {
  RecordTable table(1);
  const wxString text = wxString::FromUTF8("p\xC3\xA4ss \xE2\x82\xAC \xF0\x9F\x94\x91");
  table.SetValue(0, 2, text);
  EXPECT_EQ(table.GetValue(0, 2), text);
  EXPECT_FALSE(table.HasTitle(0));
}

// The grid reads a password cell for the details pane, the clipboard and
// the in-grid editor: the text it hands out is the only copy made, and the
// caller wipes it.
TEST(RecordTable, GivingOutAPasswordFreesNoCopyOfIt) {
  secretmem::SecretSet set;
  ASSERT_TRUE(set.ok());
  const std::size_t secret = set.Add("", 32);
  RecordTable table(2);
  table.SetCellUtf8(1, 2, set.Text(secret), set.Length(secret));
  secretmem::FreedSecretCount freed(set);
  freed.Start();
  for (int i = 0; i < 3; ++i) {
    wxString value = table.GetValue(1, 2);
    EXPECT_EQ(value.length(), set.Length(secret));
    table.SetValue(0, 2, value);
    WipeWxString(value);
  }
  freed.Stop();
  EXPECT_EQ(freed.count(), 0u);
  EXPECT_EQ(table.CellUtf8(0, 2), std::string(set.Text(secret)));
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

// Texts of the kinds records hold: long, empty, several lines, not ASCII,
// one byte.
std::vector<std::string> SampleTexts() {
  std::string long_text;
  for (int i = 0; i < 40; ++i) long_text += "word" + std::to_string(i) + " ";
  return {long_text,
          "",
          "Q: first pet?\r\nA: a cat\nthird line",
          "Z\xC3\xBCrich \xE2\x82\xAC 12 \xF0\x9F\x94\x91 \xE6\x97\xA5\xE6\x9C\xAC",
          "x",
          "  https://example.com/login?a=1&b=2",
          std::string(354, 'z')};
}

TEST(RecordTable, EveryCellGivesBackItsTextThroughAllAccessors) {
  const std::vector<std::string> texts = SampleTexts();
  const int rows = 50;
  RecordTable table(rows);
  auto text_of = [&](int r, int c) { return texts[static_cast<size_t>(r * 3 + c) % texts.size()]; };
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < RecordTable::kColumns; ++c) {
      if (r % 2 == 0) {
        table.SetValue(r, c, wxString::FromUTF8(text_of(r, c)));
      } else {
        const std::string t = text_of(r, c);
        table.SetCellUtf8(r, c, t.data(), t.size());
      }
    }
  }
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < RecordTable::kColumns; ++c) {
      const std::string t = text_of(r, c);
      EXPECT_EQ(std::string(table.CellUtf8(r, c)), t) << r << "," << c;
      EXPECT_EQ(table.GetValue(r, c), wxString::FromUTF8(t)) << r << "," << c;
      EXPECT_EQ(table.IsEmptyCell(r, c), t.empty());
    }
  }
  EXPECT_TRUE(table.CellUtf8(rows, 0).empty());
  EXPECT_TRUE(table.CellUtf8(0, RecordTable::kColumns).empty());
  EXPECT_TRUE(table.CellUtf8(-1, 0).empty());
}

// Texts replaced again and again (edits) and rows deleted leave wiped
// leftovers; the table moves its texts when those outgrow them, so memory
// stays in proportion, and every text stays right through the moves.
TEST(RecordTable, ReplacedTextsKeepMemoryInProportion) {
  const int rows = 500;
  RecordTable table(rows);
  auto text = [](int r, int c, int round) {
    return wxString::Format("row %d col %d round %d %s", r, c, round, std::string(40, 'a' + round % 26));
  };
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < RecordTable::kColumns; ++c) table.SetValue(r, c, text(r, c, 0));
  }
  const size_t first = table.MemoryBytes();
  for (int round = 1; round <= 30; ++round) {
    for (int r = 0; r < rows; ++r) table.SetValue(r, round % RecordTable::kColumns, text(r, round % 8, round));
    EXPECT_LT(table.MemoryBytes(), 3 * first) << "round " << round;
  }
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < RecordTable::kColumns; ++c) {
      int last = 0;
      for (int round = 1; round <= 30; ++round) {
        if (round % RecordTable::kColumns == c) last = round;
      }
      ASSERT_EQ(table.GetValue(r, c), text(r, c, last)) << r << "," << c;
    }
  }
  ASSERT_TRUE(table.DeleteRows(0, rows - 10));
  ASSERT_TRUE(table.InsertRows(5, 3));
  EXPECT_EQ(table.GetNumberRows(), 13);
  EXPECT_EQ(table.GetValue(0, 0), text(rows - 10, 0, 24));
  EXPECT_TRUE(table.IsEmptyCell(6, 0));
  EXPECT_EQ(table.GetValue(12, 1), text(rows - 1, 1, 25));
  table.SetValue(12, 1, wxString());
  EXPECT_TRUE(table.IsEmptyCell(12, 1));
  EXPECT_LT(table.MemoryBytes(), first / 4);
}

// What the arena gives back is wiped: released texts at once, all texts on
// Clear, the old block when it grows.
TEST(WipedTextArena, ReleasedAndClearedBytesAreZero) {
  WipedTextArena arena;
  std::uint32_t a = 0, b = 0;
  ASSERT_TRUE(arena.Add("secret-one", 10, &a));
  ASSERT_TRUE(arena.Add("secret-two", 10, &b));
  EXPECT_EQ(std::string(arena.At(b), 10), "secret-two");
  arena.Release(a, 10);
  EXPECT_EQ(std::string(arena.At(a), 10), std::string(10, '\0'));
  EXPECT_EQ(std::string(arena.At(b), 10), "secret-two");
  EXPECT_EQ(arena.Waste(), 10u);
  arena.Clear();
  EXPECT_EQ(arena.Used(), 0u);
  EXPECT_EQ(std::string(arena.At(0), 20), std::string(20, '\0'));
  // Growing keeps the texts.
  const std::string big(10000, 'q');
  ASSERT_TRUE(arena.Add("abc", 3, &a));
  ASSERT_TRUE(arena.Add(big.data(), big.size(), &b));
  EXPECT_GE(arena.Capacity(), 10003u);
  EXPECT_EQ(std::string(arena.At(a), 3), "abc");
  EXPECT_EQ(std::string(arena.At(b), big.size()), big);
  EXPECT_FALSE(arena.Add("", 0, &a));
  EXPECT_TRUE(arena.Reserve(5000));
  EXPECT_GE(arena.Capacity(), arena.Used() + 5000);
}

// Large blocks (mapped in huge-page units) hold texts as small ones do:
// growing into one, moving the arena, and a block given back is wiped.
// The arena holds opened texts: its blocks, small and large, are secret
// memory (left out of core files) once the program has switched to the
// secret pool, as it does at start (a child process switches here).
TEST(WipedTextArena, EveryBlockIsLeftOutOfCoreFiles) {
  EXPECT_EQ(RunInChild([] {
              if (!UseSecretPool()) return 1;
              WipedTextArena arena;
              std::uint32_t small = 0, large = 0;
              if (!arena.Add("opened password", 15, &small) || !LeftOutOfCores(arena.At(small))) {
                return 2;
              }
              const std::string big(WipedTextArena::kLargeBlock, 'p');
              if (!arena.Add(big.data(), big.size(), &large)) return 3;
              if (!LeftOutOfCores(arena.At(small)) || !LeftOutOfCores(arena.At(large)) ||
                  !LeftOutOfCores(arena.At(large) + big.size() - 1)) {
                return 4;
              }
              return std::string(arena.At(small), 15) == "opened password" ? 0 : 5;
            }),
            0);
}

TEST(WipedTextArena, LargeBlocksKeepAndWipeTextsAsSmallOnes) {
  WipedTextArena arena;
  std::uint32_t a = 0, b = 0, c = 0;
  ASSERT_TRUE(arena.Add("first", 5, &a));
  // Exactly one byte past a huge-page unit: the block rounds up to two.
  ASSERT_TRUE(arena.Reserve(WipedTextArena::kLargeBlock + 1));
  EXPECT_EQ(arena.Capacity(), 2 * WipedTextArena::kLargeBlock);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(arena.At(0)) % WipedTextArena::kLargeBlock, 0u);
  EXPECT_EQ(std::string(arena.At(a), 5), "first");
  const std::string big(WipedTextArena::kLargeBlock, 'z');
  ASSERT_TRUE(arena.Add(big.data(), big.size(), &b));
  // Past the block's room: grows by doubling into a larger mapping.
  const std::string more(3 * WipedTextArena::kLargeBlock, 'm');
  ASSERT_TRUE(arena.Add(more.data(), more.size(), &c));
  EXPECT_GE(arena.Capacity(), arena.Used());
  EXPECT_EQ(std::string(arena.At(a), 5), "first");
  EXPECT_EQ(std::string(arena.At(b), big.size()), big);
  EXPECT_EQ(std::string(arena.At(c), more.size()), more);

  WipedTextArena moved(std::move(arena));
  EXPECT_EQ(arena.Capacity(), 0u);
  EXPECT_EQ(std::string(moved.At(b), 8), "zzzzzzzz");
  moved.Release(b, static_cast<std::uint32_t>(big.size()));
  EXPECT_EQ(std::string(moved.At(b), big.size()), std::string(big.size(), '\0'));
  moved.Clear();
  EXPECT_EQ(std::string(moved.At(c), more.size()), std::string(more.size(), '\0'));
  WipedTextArena other;
  ASSERT_TRUE(other.Add("x", 1, &a));
  other = std::move(moved);
  EXPECT_GE(other.Capacity(), 4 * WipedTextArena::kLargeBlock);
}

TEST(ClipboardStatus, PasswordTexts) {
  EXPECT_EQ(PasswordCopiedStatusText(30), "Password copied to the clipboard, cleared in 30 seconds");
  EXPECT_EQ(PasswordCopiedStatusText(0), "Password copied to the clipboard");
}

}  // namespace
