// The grid filter and the string search on real v2 databases under a real X
// server: the filter finds text in every field but the two password fields,
// ignores case and the blanks around the search text, hides the spare rows
// while it filters, gives hidden rows back their height and counts the
// matches in the match label; the string search matches whole fields or
// substrings, and a close asked for while it lets events run waits for it
// and stops it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <wx/choice.h>
#include <wx/srchctrl.h>
#include <wx/stattext.h>

#include "document/grid/grid_filter.h"
#include "document/search/record_search.h"
#include "tests/document/record_window_fixture.h"
#include "tests/support/modal_answer.h"

namespace {

using doctest::Fields;
using recordtest::CountLinesWith;
using recordtest::Pump;

class FilterSearchTest : public recordtest::RecordWindowTest {
 protected:
  // Three records whose fields hold words the cases below look for.
  std::vector<Fields> Records() {
    return {
        {"Alpha", "alice", "zebra-secret", "old-quokka", "Q: pet?\r\nA: Gecko", "Bank 12",
         "https://alpha.example", "Likes OWL feathers"},
        {"Beta", "bob", "pw-beta", "", "", "Savings 7", "https://beta.example", "none"},
        {"Gamma", "carol", "pw-gamma", "", "", "", "", "an owl at night"},
    };
  }

  // Types text into the document's search box (its change event runs the
  // filter) with the field choice on entry choice.
  void Filter(CryptDBDocument* document, const wxString& text, int choice = 0) {
    document->field_choice->SetSelection(choice);
    document->search_box->SetValue(text);
    Pump();
  }

  std::vector<std::string> ShownTitles(CryptDBDocument* document) {
    std::vector<std::string> titles;
    wxGrid* grid = GridOf(document);
    for (int r = 0; r < grid->GetNumberRows(); ++r) {
      if (grid->IsRowShown(r) && !grid->GetCellValue(r, 0).empty()) {
        titles.push_back(std::string(grid->GetCellValue(r, 0).utf8_str()));
      }
    }
    return titles;
  }

  int ShownRows(CryptDBDocument* document) {
    int n = 0;
    wxGrid* grid = GridOf(document);
    for (int r = 0; r < grid->GetNumberRows(); ++r) n += grid->IsRowShown(r) ? 1 : 0;
    return n;
  }
};

TEST_F(FilterSearchTest, TheFilterFindsTextInEveryFieldButThePasswords) {
  ModalAnswerHook hook(wxID_OK);
  const SecureBuffer key = doctest::MakeKey(0x21);
  CryptDBDocument* document = Open(MakeDatabase("filter", key, Records()), key);
  ASSERT_NE(document, nullptr);
  const int rows = GridOf(document)->GetNumberRows();
  ASSERT_EQ(rows, 3 + 25);

  // Choice entries: 0 "All fields", then Title, Username, Security
  // Questions, Account Information, Website Link, Notes.
  struct Case {
    const char* text;
    int choice;
    std::vector<std::string> shown;
    const char* label;
  };
  const std::vector<Case> cases = {
      {"OWL", 0, {"Alpha", "Gamma"}, "2 matching records"},      // Notes, any case
      {"  gecko ", 0, {"Alpha"}, "1 matching record"},           // Security Questions, trimmed
      {"bank 12", 0, {"Alpha"}, "1 matching record"},            // a blank inside stays
      {"BETA.EXAMPLE", 0, {"Beta"}, "1 matching record"},        // Website Link
      {"zebra", 0, {}, "0 matching records"},                    // only in a password
      {"quokka", 0, {}, "0 matching records"},                   // only in a previous password
      {"pw-", 0, {}, "0 matching records"},
      {"alpha", 2, {}, "0 matching records"},                    // Username only: title text
      {"ALICE", 2, {"Alpha"}, "1 matching record"},
      {"savings", 4, {"Beta"}, "1 matching record"},             // Account Information only
      {"owl", 1, {}, "0 matching records"},                      // Title only
  };
  for (const Case& c : cases) {
    Filter(document, c.text, c.choice);
    EXPECT_EQ(ShownTitles(document), c.shown) << c.text;
    EXPECT_EQ(std::string(document->match_label->GetLabel().utf8_str()), c.label) << c.text;
    // Spare rows are hidden while a text is given.
    EXPECT_EQ(ShownRows(document), static_cast<int>(c.shown.size())) << c.text;
  }

  // Blanks only: every row shows again, the label counts the titled rows.
  Filter(document, "   ");
  EXPECT_EQ(ShownRows(document), rows);
  EXPECT_EQ(document->match_label->GetLabel(), "3 matching records");

  // An empty box: every row, spare rows too, and no label.
  Filter(document, "OWL");
  Filter(document, "");
  EXPECT_EQ(ShownRows(document), rows);
  EXPECT_EQ(document->match_label->GetLabel(), "");
  EXPECT_TRUE(hook.Seen().empty());
}

TEST_F(FilterSearchTest, RowsShownAgainGetBackTheirHeightAndTheCursorRowLeavesThePane) {
  ModalAnswerHook hook(wxID_OK);
  const SecureBuffer key = doctest::MakeKey(0x22);
  CryptDBDocument* document = Open(MakeDatabase("heights", key, Records()), key);
  ASSERT_NE(document, nullptr);
  wxGrid* grid = GridOf(document);
  grid->SetRowSize(1, 57);
  const int other = grid->GetRowSize(0);
  grid->SetGridCursor(1, 0);
  EXPECT_EQ(document->GetSelectedRecordRow(), 1);

  Filter(document, "gamma");
  EXPECT_EQ(grid->GetRowSize(1), 0);
  EXPECT_EQ(document->GetSelectedRecordRow(), -1);  // the cursor row is hidden

  // The search box's cancel button empties it and shows everything.
  wxCommandEvent cancel(wxEVT_SEARCH_CANCEL, document->search_box->GetId());
  cancel.SetEventObject(document->search_box);
  document->search_box->GetEventHandler()->ProcessEvent(cancel);
  Pump();
  EXPECT_EQ(document->search_box->GetValue(), "");
  EXPECT_EQ(grid->GetRowSize(1), 57);
  EXPECT_EQ(grid->GetRowSize(0), other);
  EXPECT_EQ(document->GetSelectedRecordRow(), 1);
}

TEST(FilterText, TheNeedleIsFoldedAndTrimmedAndCellsFoldTheSameWay) {
  EXPECT_EQ(FilterNeedle("  Mixed Case\t"), L"MIXED CASE");
  EXPECT_EQ(FilterNeedle(wxString::FromUTF8("\xC3\xA9t\xC3\xA9")), L"\u00C9T\u00C9");
  std::wstring folded;
  const std::string cell = "Caf\xC3\xA9 \xE2\x82\xAC owl";
  FoldUtf8Into(cell.data(), cell.size(), folded);
  EXPECT_EQ(folded, L"CAF\u00C9 \u20AC OWL");
  EXPECT_EQ(MatchCountText("", 5), "");
  EXPECT_EQ(MatchCountText(" ", 1), "1 matching record");
  EXPECT_EQ(MatchCountText("x", 0), "0 matching records");
}

// The string search of the Find dialog: whole-field and substring matches,
// the status lines of a substring search, and the shared list it fills.
TEST_F(FilterSearchTest, TheStringSearchMatchesWholeFieldsOrSubstrings) {
  ModalAnswerHook hook(wxID_OK);
  const SecureBuffer key = doctest::MakeKey(0x23);
  std::vector<Fields> records = {
      doctest::SampleRecord("Carol A"), doctest::SampleRecord("Carol B"),
      doctest::SampleRecord("Carol C"), doctest::SampleRecord("Dave")};
  records[0][1] = "carol";
  records[1][1] = "Carol";
  records[2][1] = "carolyn";
  records[3][1] = "dave";
  CryptDBDocument* document = Open(MakeDatabase("search", key, records), key);
  ASSERT_NE(document, nullptr);

  auto titles_found = [&]() {
    std::vector<std::string> titles;
    InfoHog<DBString> record(document->Database(), 8);
    CurrentKeyGuard scope(key);
    for (gxDListNode<LEInt64>* n = document->display_list.addresses.head; n != nullptr; n = n->next) {
      if (record.Read(n->data.Get()) != 0) continue;
      DBString cell;
      record.GetCell(0, cell);
      titles.push_back(std::string(document->grid_frame->CellText(cell).utf8_str()));
    }
    return titles;
  };

  EXPECT_EQ(SearchDocumentRecords(document, 1, "carol", kSearchWholeField), 1u);
  EXPECT_EQ(titles_found(), std::vector<std::string>({"Carol A"}));
  const std::string before = StatusText();
  EXPECT_EQ(SearchDocumentRecords(document, 1, "CAROL", kSearchSubstring), 3u);
  EXPECT_EQ(titles_found(), std::vector<std::string>({"Carol A", "Carol B", "Carol C"}));
  const std::string lines = StatusText().substr(before.size());
  EXPECT_EQ(CountLinesWith(lines, "Searching for all strings..."), 4);

  // The title: whole-field matches compare as the index does (case
  // ignored), substring matches ignore case; no status lines.
  const std::string before_title = StatusText();
  EXPECT_EQ(SearchDocumentRecords(document, 0, "carol b", kSearchWholeField), 1u);
  EXPECT_EQ(titles_found(), std::vector<std::string>({"Carol B"}));
  EXPECT_EQ(SearchDocumentRecords(document, 0, "arol", kSearchSubstring), 3u);
  EXPECT_EQ(SearchDocumentRecords(document, 0, "carol", kSearchWholeField), 0u);
  EXPECT_TRUE(document->display_list.addresses.IsEmpty());
  EXPECT_EQ(StatusText(), before_title);

  // Password fields can be searched; an empty needle never matches a
  // substring.
  EXPECT_EQ(SearchDocumentRecords(document, 2, "pw-Dave", kSearchWholeField), 1u);
  EXPECT_EQ(SearchDocumentRecords(document, 7, "", kSearchSubstring), 0u);
  EXPECT_TRUE(hook.Seen().empty());
}

// A close asked for while the search lets events run waits for the search,
// which stops at its next step; then the document closes.
TEST_F(FilterSearchTest, ACloseDuringTheSearchWaitsAndStopsIt) {
  ModalAnswerHook hook(wxID_OK);
  const SecureBuffer key = doctest::MakeKey(0x24);
  std::vector<std::string> titles;
  for (int i = 0; i < 300; ++i) titles.push_back("Record " + std::to_string(1000 + i));
  CryptDBDocument* document = Open(MakeDatabase("closing", key, titles), key);
  ASSERT_NE(document, nullptr);
  bool closed_during_search = false;
  wxTheApp->CallAfter([document, &closed_during_search] {
    document->Close();
    closed_during_search = !IsOpenDocument(document);
  });
  const unsigned found = SearchDocumentRecords(document, 1, "record", kSearchSubstring);
  EXPECT_FALSE(closed_during_search);
  EXPECT_TRUE(IsOpenDocument(document));
  EXPECT_TRUE(ClosePending(document->HoldId()));
  EXPECT_LT(found, 300u);
  Pump();
  EXPECT_FALSE(IsOpenDocument(document));
}

}  // namespace
