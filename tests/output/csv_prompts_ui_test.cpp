// The CSV commands' windows under a real X server: the question about a
// title that exists, answered by clicking its buttons, the warning before a
// plaintext export, and the file choosers.
#include <gtest/gtest.h>
#include <wx/filedlg.h>
#include <wx/msgdlg.h>

#include <functional>
#include <string>
#include <vector>

#include "output/window/csv_prompts.h"
#include "tests/output/window_test_helpers.h"
#include "tests/support/modal_answer.h"

namespace {

TEST(CsvPromptsUiTest, DuplicateQuestionAnsweredByClicking) {
  for (int answer = -1; answer < 4; ++answer) {
    csvui::ModalDriver driver({answer}, answer == 0 ? "import_duplicate_question" : "");
    // The title carries a multi-byte UTF-8 character, so the label check below proves the prompt
    // converts it from UTF-8 rather than losing it.
    const int result = AskImportDuplicate(nullptr, UString("Bank, Inc \xE2\x82\xAC"));
    // The driver queues exactly one answer per pass, so each value from -1 to 3 must come back
    // unchanged as the result.
    EXPECT_EQ(result, answer);
    ASSERT_EQ(driver.questions, 1);
    EXPECT_EQ(driver.titles[0], "Importing Objects");
    EXPECT_NE(driver.labels[0].Find(wxString::FromUTF8(
                  "Bank, Inc \xE2\x82\xAC entry already exists.")),
              wxNOT_FOUND)
        << driver.labels[0];
    EXPECT_NE(driver.labels[0].Find("Select your choice and click on OK"), wxNOT_FOUND);
    // The first choice is expected to be selected when the dialog opens.
    EXPECT_EQ(driver.initial[0], 0);
    EXPECT_EQ(driver.items,
              (std::vector<wxString>{"Update this entry", "Skip this entry",
                                     "Update all entries without prompting", "Quit this import"}));
    // All four answers fit in the list without scrolling.
    EXPECT_GE(driver.list_height, 4 * (driver.row_height + 8));
  }
}

TEST(CsvPromptsUiTest, PlaintextWarning) {
  ModalAnswerHook hook(wxID_CANCEL);
  // The queued answer is used ahead of the hook's default, so this Yes must make the confirmation
  // return true.
  hook.Queue(wxID_YES);
  EXPECT_TRUE(ConfirmPlainTextExport(nullptr));
  ASSERT_EQ(hook.Seen().size(), 1u);
  EXPECT_EQ(hook.Seen()[0].title, "Program Warning");
  EXPECT_EQ(hook.Seen()[0].message,
            "Warning!!! You are about to write the encrypted database to a plain text file.\n"
            "Text files are not encrypted and can be easily read from many applications.\n\n"
            "Do you wish to continue the export to plain text operation?");
  // The style is tested bit by bit, so other style flags may also be set without failing the test.
  EXPECT_TRUE(hook.Seen()[0].style & wxYES_NO);
  EXPECT_TRUE(hook.Seen()[0].style & wxICON_QUESTION);
  hook.Queue(wxID_NO);
  EXPECT_FALSE(ConfirmPlainTextExport(nullptr));
}

TEST(CsvPromptsUiTest, FileChoosers) {
  // Each case pairs a chooser with the prompt text and file-mode bits that its dialog must use.
  struct Case {
    std::function<UString(wxWindow*, const wxString&)> choose;
    wxString message;
    long style;
  };
  const Case cases[] = {
      {ChooseCsvExportFile, "Export to file:", wxFD_SAVE | wxFD_OVERWRITE_PROMPT},
      {ChooseCsvTemplateFile, "Template file to create:", wxFD_SAVE | wxFD_OVERWRITE_PROMPT},
      {ChooseCsvImportFile, "Import from file:", wxFD_OPEN},
  };
  for (const Case& c : cases) {
    // These locals are filled by the OnShow callback while the dialog is shown, then checked after
    // the chooser returns.
    wxFileDialog* seen = nullptr;
    wxString folder, name, wildcard, message;
    long style = 0;
    ModalAnswerHook hook(wxID_OK);
    hook.OnShow([&](wxDialog* dialog) {
      seen = dynamic_cast<wxFileDialog*>(dialog);
      // A dialog that is not a file dialog leaves seen null, so the ASSERT after the call fails.
      if (seen == nullptr) return;
      message = seen->GetMessage();
      folder = seen->GetDirectory();
      name = seen->GetFilename();
      wildcard = seen->GetWildcard();
      style = seen->GetWindowStyle();
    });
    // (GTK's chooser gives a path only once the user has picked one on
    // screen, so OK here reads back an empty path.)
    c.choose(nullptr, "/tmp");
    ASSERT_NE(seen, nullptr);
    EXPECT_EQ(message, c.message);
    EXPECT_EQ(folder, "/tmp");
    EXPECT_EQ(name, "");
    EXPECT_EQ(wildcard, "*.csv");
    // The mask keeps only the mode bits: both save choosers must ask before overwriting, and the
    // import chooser must set only open.
    EXPECT_EQ(style & (wxFD_SAVE | wxFD_OPEN | wxFD_OVERWRITE_PROMPT | wxFD_FILE_MUST_EXIST),
              c.style);
    hook.Queue(wxID_CANCEL);
    // A queued Cancel must make every chooser return an empty path.
    EXPECT_TRUE(c.choose(nullptr, "/tmp").IsEmpty());
  }
}

}  // namespace
