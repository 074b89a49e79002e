// The CSV commands' windows under a real X server: the question about a
// title that exists, answered by clicking its buttons, the warning before a
// plaintext export, and the file choosers.
#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/button.h>
#include <wx/choicdlg.h>
#include <wx/dcclient.h>
#include <wx/dcmemory.h>
#include <wx/filedlg.h>
#include <wx/listbox.h>
#include <wx/modalhook.h>
#include <wx/msgdlg.h>
#include <wx/stattext.h>
#include <wx/timer.h>
#include <wx/uiaction.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "output/window/csv_prompts.h"

namespace {

// Lets a modal dialog be shown for real (the hook only records it), or
// answers it without showing it.
class DialogHook : public wxModalDialogHook {
 public:
  explicit DialogHook(std::function<int(wxDialog*)> answer) : answer_(std::move(answer)) {
    Register();
  }
  ~DialogHook() override { Unregister(); }
  std::vector<wxDialog*> seen;

 protected:
  int Enter(wxDialog* dialog) override {
    seen.push_back(dialog);
    return answer_(dialog);
  }
  void Exit(wxDialog*) override {}

 private:
  std::function<int(wxDialog*)> answer_;
};

template <class T>
T* FindChild(wxWindow* parent) {
  for (wxWindow* child : parent->GetChildren()) {
    if (auto* found = dynamic_cast<T*>(child)) return found;
    if (T* deeper = FindChild<T>(child)) return deeper;
  }
  return nullptr;
}

wxButton* FindButton(wxWindow* parent, int id) {
  for (wxWindow* child : parent->GetChildren()) {
    if (auto* b = dynamic_cast<wxButton*>(child); b != nullptr && b->GetId() == id) return b;
    if (wxButton* deeper = FindButton(child, id)) return deeper;
  }
  return nullptr;
}

wxString AllLabels(wxWindow* parent) {
  wxString text;
  for (wxWindow* child : parent->GetChildren()) {
    if (auto* label = dynamic_cast<wxStaticText*>(child)) text += label->GetLabel() + "|";
    text += AllLabels(child);
  }
  return text;
}

// Saves the window's image when TULMORA_SCREENSHOTS names a folder.
void Screenshot(wxWindow* window, const std::string& name) {
  const char* folder = std::getenv("TULMORA_SCREENSHOTS");
  if (folder == nullptr) return;
  wxWindowDC dc(window);
  const wxSize size = window->GetSize();
  wxBitmap bitmap(size);
  wxMemoryDC memory(bitmap);
  memory.Blit(0, 0, size.x, size.y, &dc, 0, 0);
  memory.SelectObject(wxNullBitmap);
  bitmap.SaveFile(std::string(folder) + "/" + name + ".png", wxBITMAP_TYPE_PNG);
}

// Once the question is on screen: records what it shows, selects an answer
// in its list (or none) and clicks a button with the mouse.
class QuestionDriver : public wxTimer {
 public:
  QuestionDriver(int select, int button, bool shot = false)
      : select_(select), button_(button), title_shot_(shot) {
    Start(50);
  }
  void Notify() override {
    wxSingleChoiceDialog* dialog = nullptr;
    for (wxWindow* w : wxTopLevelWindows) {
      auto* d = dynamic_cast<wxSingleChoiceDialog*>(w);
      if (d != nullptr && d->IsShown()) dialog = d;
    }
    if (dialog == nullptr || done_) return;
    wxListBox* list = FindChild<wxListBox>(dialog);
    wxButton* button = FindButton(dialog, button_);
    if (list == nullptr || button == nullptr || !button->IsShownOnScreen()) return;
    done_ = true;
    Stop();
    title = dialog->GetTitle();
    labels = AllLabels(dialog);
    initial = list->GetSelection();
    list_height = list->GetClientSize().y;
    row_height = list->GetCharHeight();
    for (unsigned i = 0; i < list->GetCount(); ++i) items.push_back(list->GetString(i));
    wxYield();
    if (title_shot_) Screenshot(dialog, "import_duplicate_question");
    if (select_ >= 0) list->SetSelection(select_);
    wxUIActionSimulator sim;
    sim.MouseMove(button->GetScreenRect().GetPosition() + button->GetSize() / 2);
    wxYield();
    sim.MouseClick();
  }
  wxString title, labels;
  int initial = -2;
  int list_height = 0, row_height = 0;
  std::vector<wxString> items;

 private:
  int select_;
  int button_;
  bool title_shot_;
  bool done_ = false;
};

TEST(CsvPromptsUiTest, DuplicateQuestionAnsweredByClicking) {
  DialogHook show([](wxDialog*) { return wxID_NONE; });
  for (int answer = 0; answer < 4; ++answer) {
    QuestionDriver driver(answer, wxID_OK, answer == 0);
    const int result = AskImportDuplicate(nullptr, UString("Bank, Inc \xE2\x82\xAC"));
    EXPECT_EQ(result, answer);
    EXPECT_EQ(driver.title, "Importing Objects");
    EXPECT_NE(driver.labels.Find(wxString::FromUTF8(
                  "Bank, Inc \xE2\x82\xAC entry already exists.")),
              wxNOT_FOUND)
        << driver.labels;
    EXPECT_NE(driver.labels.Find("Select your choice and click on OK"), wxNOT_FOUND);
    EXPECT_EQ(driver.initial, 0);
    // All four answers fit in the list without scrolling.
    EXPECT_GE(driver.list_height, 4 * (driver.row_height + 8));
    EXPECT_EQ(driver.items,
              (std::vector<wxString>{"Update this entry", "Skip this entry",
                                     "Update all entries without prompting", "Quit this import"}));
  }
  QuestionDriver cancel(-1, wxID_CANCEL);
  EXPECT_EQ(AskImportDuplicate(nullptr, UString("x")), -1);
}

TEST(CsvPromptsUiTest, PlaintextWarning) {
  wxString message, caption;
  long style = 0;
  int answer = wxID_YES;
  DialogHook hook([&](wxDialog* dialog) {
    auto* box = dynamic_cast<wxMessageDialogBase*>(dialog);
    if (box == nullptr) return static_cast<int>(wxID_CANCEL);
    message = box->GetMessage();
    caption = dialog->GetTitle();
    style = box->GetMessageDialogStyle();
    return answer;
  });
  EXPECT_TRUE(ConfirmPlainTextExport(nullptr));
  EXPECT_EQ(caption, "Program Warning");
  EXPECT_EQ(message,
            "Warning!!! You are about to write the encrypted database to a plain text file.\n"
            "Text files are not encrypted and can be easily read from many applications.\n\n"
            "Do you wish to continue the export to plain text operation?");
  EXPECT_TRUE(style & wxYES_NO);
  EXPECT_TRUE(style & wxICON_QUESTION);
  answer = wxID_NO;
  EXPECT_FALSE(ConfirmPlainTextExport(nullptr));
}

TEST(CsvPromptsUiTest, FileChoosers) {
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
    wxFileDialog* seen = nullptr;
    wxString folder, name, wildcard, message;
    long style = 0;
    int answer = wxID_OK;
    DialogHook hook([&](wxDialog* dialog) {
      seen = dynamic_cast<wxFileDialog*>(dialog);
      if (seen == nullptr) return static_cast<int>(wxID_CANCEL);
      message = seen->GetMessage();
      folder = seen->GetDirectory();
      name = seen->GetFilename();
      wildcard = seen->GetWildcard();
      style = seen->GetWindowStyle();
      return answer;
    });
    // (GTK's chooser gives a path only once the user has picked one on
    // screen, so OK here reads back an empty path.)
    c.choose(nullptr, "/tmp");
    ASSERT_NE(seen, nullptr);
    EXPECT_EQ(message, c.message);
    EXPECT_EQ(folder, "/tmp");
    EXPECT_EQ(name, "");
    EXPECT_EQ(wildcard, "*.csv");
    EXPECT_EQ(style & (wxFD_SAVE | wxFD_OPEN | wxFD_OVERWRITE_PROMPT | wxFD_FILE_MUST_EXIST),
              c.style);
    answer = wxID_CANCEL;
    EXPECT_TRUE(c.choose(nullptr, "/tmp").IsEmpty());
  }
}

}  // namespace
