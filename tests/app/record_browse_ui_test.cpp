// Display Records, Find and Search Records in the real main window over
// real v2 databases, under a real X server: the Display Records dialog
// really shows (it is driven with clicks while it runs modally), walks the
// list and wraps from the last record to the first, deletes the shown
// record, hands Export... and Print... the records and the document it
// shows, and is emptied by the lock; Find with "*" searches substrings
// ignoring case.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <wx/app.h>
#include <wx/button.h>
#include <wx/choice.h>
#include <wx/modalhook.h>
#include <wx/msgdlg.h>
#include <wx/textctrl.h>
#include <wx/timer.h>
#include <wx/srchctrl.h>
#include <wx/uiaction.h>

#include <cstdio>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "appservices/app_settings.h"
#include "appservices/long_operation.h"
#include "appservices/command_hold.h"
#include "appservices/command_ids.h"
#include "app/main_frame.h"
#include "app/record_browse_commands.h"
#include "dialogs/password/password_entry.h"
#include "dialogs/password/record_field_ctrl.h"
#include "dialogs/record/display_panel.h"
#include "dialogs/record/find_panel.h"
#include "document/grid/crypt_db_grid.h"
#include "document/open/open_database_file.h"
#include "document/window/crypt_db_document.h"
#include "document/window/open_documents.h"
#include "output/window/csv_document_commands.h"
#include "securedb/crypto/crypto_init.h"
#include "securedb/format/current_key.h"
#include "securedb/format/db_string.h"
#include "storage/program_message.h"
#include "tests/document/document_test_database.h"
#include "tests/securedb/crypto_fixture.h"
#include "tests/support/screenshot.h"
#include "tests/support/temp_dir.h"
#include "tests/support/ui_wait.h"
#include "tests/support/when_modal.h"

namespace fs = std::filesystem;

namespace {

// Runs events until nothing is pending (see tests/support/ui_wait.h); what
// comes later is waited for with uitest::WaitUntil.
void Pump() {
  uitest::Settle();
}

// Lets the Display Records and Find Records dialogs run for real and
// answers every other modal window (message boxes, the print options) with
// the queued answers, recording what they said.
class BrowseHook : public wxModalDialogHook {
 public:
  BrowseHook() { Register(); }
  ~BrowseHook() override { Unregister(); }
  void Queue(int answer) { answers_.push_back(answer); }
  std::function<void(wxDialog*)> on_answer;
  std::vector<wxString> titles;
  std::vector<wxString> messages;

 protected:
  int Enter(wxDialog* dialog) override {
    if (dynamic_cast<DisplayPanel*>(dialog) != nullptr || dynamic_cast<FindPanel*>(dialog) != nullptr) {
      return wxID_NONE;
    }
    titles.push_back(dialog->GetTitle());
    auto* box = dynamic_cast<wxMessageDialogBase*>(dialog);
    messages.push_back(box != nullptr ? box->GetMessage() : wxString());
    if (on_answer) on_answer(dialog);
    if (answers_.empty()) return wxID_CANCEL;
    const int answer = answers_.front();
    answers_.pop_front();
    return answer;
  }
  void Exit(wxDialog*) override {}

 private:
  std::deque<int> answers_;
};

std::vector<std::unique_ptr<WhenModalTimer>>& Timers() {
  static std::vector<std::unique_ptr<WhenModalTimer>> timers;
  return timers;
}

void WhenModal(wxDialog* dialog, std::function<void()> body) {
  Timers().push_back(std::make_unique<WhenModalTimer>(dialog, std::move(body)));
}

// A real click on a button of the dialog; returns once the click was
// handled (the form then changed or not).
void Click(wxWindow* dialog, int id) {
  wxWindow* button = dialog->FindWindow(id);
  ASSERT_NE(button, nullptr) << id;
  bool clicked = false;
  auto seen = [&clicked](wxCommandEvent& e) {
    clicked = true;
    e.Skip();
  };
  button->Bind(wxEVT_BUTTON, seen);
  // Windows another step showed (the event monitor) stay below it.
  wxDynamicCast(dialog, wxTopLevelWindow)->Raise();
  Pump();
  wxUIActionSimulator sim;
  const wxRect r = button->GetScreenRect();
  sim.MouseMove(r.x + r.width / 2, r.y + r.height / 2);
  Pump();
  sim.MouseClick();
  uitest::WaitUntil([&] { return clicked; });
  button->Unbind(wxEVT_BUTTON, seen);
  EXPECT_TRUE(clicked) << "button " << id;
}

std::string Shown(DisplayPanel* display, int field) {
  return std::string(display->Form().Value(field).utf8_str());
}

class RecordBrowseTest : public WithCrypto<TempDirTest> {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    const std::string home = Path("home");
    fs::create_directories(home + "/.tulmora/docs");
    setenv("HOME", home.c_str(), 1);
    WriteText(home + "/.tulmora/tulmora.ini", "# settings\n");
    command_hold_testing::Reset();
    auto settings = std::make_unique<AppSettings>();
    settings->user_folder = (home + "/.tulmora").c_str();
    settings->DocumentDirectory = (home + "/.tulmora/docs").c_str();
    settings->config_path = (home + "/.tulmora/tulmora.ini").c_str();
    settings->AccessLog = 1;
    settings->AccessLogFile = Path("access.log").c_str();
    InstallAppSettings(std::move(settings));
    frame_ = new MainFrame(nullptr, kMainFrameId, "Tulmora", wxDefaultPosition, wxSize(1000, 700),
                           wxDEFAULT_FRAME_STYLE);
    frame_->Show(true);
    Pump();
  }
  void TearDown() override {
    Timers().clear();
    if (TheMainFrame() != nullptr) {
      wxCommandEvent exit(wxEVT_MENU, kCmdExit);
      TheMainFrame()->GetEventHandler()->ProcessEvent(exit);
      Pump();
    }
    FreeAppSettings();
    WipeCurrentDatabaseKey();
    TempDirTest::TearDown();
  }

  CryptDBDocument* Open(const std::string& name, const SecureBuffer& key,
                        const std::vector<doctest::Fields>& records) {
    const std::string path = Path(name + ".ehd");
    doctest::CreateDatabase(path, key, records);
    CryptDBDocument* document =
        OpenDocumentWindow(frame_, path.c_str(), key, "Unlocked with password");
    Pump();
    return document;
  }
  CryptDBDocument* Open(const std::string& name, const SecureBuffer& key,
                        const std::vector<std::string>& titles) {
    std::vector<doctest::Fields> records;
    for (const std::string& t : titles) records.push_back(doctest::SampleRecord(t));
    return Open(name, key, records);
  }

  void Command(int id) {
    wxCommandEvent event(wxEVT_MENU, id);
    event.SetEventObject(frame_);
    frame_->GetEventHandler()->ProcessEvent(event);
  }

  // No text is left in any control of the Display Records form.
  void ExpectEmptyForm(DisplayPanel* display) {
    for (int i = 0; i < 8; ++i) {
      RecordFieldCtrl* control = display->Form().Control(i);
      EXPECT_EQ(control->GetValue(), "") << i;
      EXPECT_EQ(control->LastAcceptedValue(), "") << i;
    }
  }

  void Screenshot(const std::string& name) {
    if (test_screenshot::Folder() == nullptr) return;
    Pump();  // drawn
    EXPECT_TRUE(test_screenshot::Save(test_screenshot::PathOf(name)));
  }

  MainFrame* frame_ = nullptr;
};

TEST_F(RecordBrowseTest, DisplayRecordsWrapsFromLastToFirstAndTheLockEmptiesIt) {
  BrowseHook hook;
  const SecureBuffer key = doctest::MakeKey(0x51);
  CryptDBDocument* document = Open("browse", key, {"Apple", "Banana", "Cherry"});
  ASSERT_NE(document, nullptr);
  DisplayPanel* display = TheDisplayPanel();
  ASSERT_NE(display, nullptr);
  std::vector<std::string> walked;
  WhenModal(display, [&] {
    EXPECT_TRUE(display->IsShownMark());
    EXPECT_EQ(display->GetTitle(), "Displaying browse");
    walked.push_back(Shown(display, 0));
    for (int i = 0; i < 3; ++i) {
      Click(display, kDisplayNextId);
      walked.push_back(Shown(display, 0));
    }
    Click(display, kDisplayPriorId);
    walked.push_back(Shown(display, 0));
    EXPECT_EQ(Shown(display, 2), "pw-Cherry");
    EXPECT_EQ(Shown(display, 7), "First line\nsecond line");
    EXPECT_FALSE(display->Form().Control(2)->Entry()->IsValueShown());
    Screenshot("display_records.png");
    // The lock, as the menu asks for it.
    Command(kCmdLock);
  });
  Command(kCmdDisplayRecords);
  EXPECT_EQ(walked, std::vector<std::string>({"Apple", "Banana", "Cherry", "Apple", "Cherry"}));
  EXPECT_FALSE(display->IsShown());
  EXPECT_FALSE(display->IsShownMark());
  EXPECT_EQ(display->Document(), nullptr);
  ExpectEmptyForm(display);
  Pump();
  EXPECT_TRUE(TheOpenDocumentList().empty());
  EXPECT_TRUE(hook.messages.empty()) << hook.messages[0];
}

TEST_F(RecordBrowseTest, FindWithTheWildcardSearchesSubstringsIgnoringCase) {
  BrowseHook hook;
  const SecureBuffer key = doctest::MakeKey(0x52);
  std::vector<doctest::Fields> records = {doctest::SampleRecord("Anna"), doctest::SampleRecord("Bert"),
                                          doctest::SampleRecord("Cleo"), doctest::SampleRecord("Dora")};
  records[0][1] = "olive";
  records[1][1] = "OLIVER";
  records[2][1] = "clive";
  records[3][1] = "Olivia";
  CryptDBDocument* document = Open("people", key, records);
  ASSERT_NE(document, nullptr);
  DisplayPanel* display = TheDisplayPanel();
  FindPanel* find = TheFindPanel();
  ASSERT_NE(find, nullptr);

  // Exact: only the username that is the text, byte for byte.
  hook.Queue(wxID_NO);
  WhenModal(find, [&] {
    EXPECT_EQ(find->FieldChoice()->GetCount(), 8u);
    find->SearchText()->SetValue("olive");
    find->FieldChoice()->SetSelection(1);
    Screenshot("find_records.png");
    Click(find, kFindButtonId);
  });
  Command(kCmdFind);
  ASSERT_EQ(hook.messages.size(), 1u);
  EXPECT_EQ(hook.messages[0], "Found 1 matching object\nDisplay the object?");
  EXPECT_FALSE(find->IsShown());

  // With the wildcard: every username holding the text, in any case.
  hook.Queue(wxID_YES);
  std::vector<std::string> walked;
  WhenModal(find, [&] {
    EXPECT_EQ(find->SearchText()->GetValue(), "olive");  // the last search's text
    find->SearchText()->SetValue("*OLIV*");
    find->FieldChoice()->SetSelection(1);
    WhenModal(display, [&] {
      walked.push_back(Shown(display, 0));
      for (int i = 0; i < 3; ++i) {
        Click(display, kDisplayNextId);
        walked.push_back(Shown(display, 0));
      }
      Click(display, wxID_CANCEL);
    });
    Click(find, kFindButtonId);
  });
  Command(kCmdFind);
  ASSERT_EQ(hook.messages.size(), 2u);
  EXPECT_EQ(hook.messages[1], "Found 3 matching objects\nDisplay the objects?\n");
  EXPECT_EQ(walked, std::vector<std::string>({"Anna", "Bert", "Dora", "Anna"}));
  EXPECT_FALSE(display->IsShownMark());
  ExpectEmptyForm(display);

  // Closing the document empties the Find text too.
  document->Close();
  Pump();
  EXPECT_EQ(find->SearchText()->GetValue(), "");
}

TEST_F(RecordBrowseTest, DeleteInDisplayRecordsShowsTheNextRecordAndLogsOnce) {
  BrowseHook hook;
  const SecureBuffer key = doctest::MakeKey(0x53);
  CryptDBDocument* document = Open("deleting", key, {"Apple", "Banana", "Cherry"});
  ASSERT_NE(document, nullptr);
  DisplayPanel* display = TheDisplayPanel();
  hook.Queue(wxID_YES);
  std::string after;
  WhenModal(display, [&] {
    Click(display, kDisplayNextId);
    Click(display, kDisplayDeleteId);
    after = Shown(display, 0);
    Click(display, kDisplayNextId);  // Cherry is last: back to Apple
    after += "," + Shown(display, 0);
    Click(display, wxID_CANCEL);
  });
  Command(kCmdDisplayRecords);
  ASSERT_EQ(hook.messages.size(), 1u);
  EXPECT_EQ(hook.messages[0], "Delete item: Banana\n");
  EXPECT_EQ(after, "Cherry,Apple");
  wxGrid* grid = document->grid_frame->grid;
  EXPECT_EQ(grid->GetCellValue(0, 0), "Apple");
  EXPECT_EQ(grid->GetCellValue(1, 0), "Cherry");
  EXPECT_EQ(document->undo_history.UndoDescription(), UString("Delete Banana"));
  const std::string log = ReadText(Path("access.log"));
  EXPECT_NE(log.find("action=delete-record\trecord=Banana\t"), std::string::npos) << log;
  EXPECT_EQ(log.find("delete-record"), log.rfind("delete-record"));
}

// Print... closes the dialog before the print options open; Export...
// writes exactly the records of the list, for the document shown.
TEST_F(RecordBrowseTest, PrintClosesTheDialogFirstAndExportTakesTheListedRecords) {
  BrowseHook hook;
  const SecureBuffer key_a = doctest::MakeKey(0x54);
  const SecureBuffer key_b = doctest::MakeKey(0x55);
  CryptDBDocument* a = Open("first", key_a, {"Apple", "Apricot", "Banana", "Avocado"});
  CryptDBDocument* b = Open("second", key_b, {"Zucchini"});
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  DisplayPanel* display = TheDisplayPanel();
  FindPanel* find = TheFindPanel();
  ASSERT_TRUE(TheDisplayPanelHooks().export_csv);
  ASSERT_TRUE(TheDisplayPanelHooks().print);

  // The export of the dialog, with the file named here instead of chosen.
  const std::string csv = Path("hits.csv");
  CryptDBDocument* exported_from = nullptr;
  const auto real_export = TheDisplayPanelHooks().export_csv;
  TheDisplayPanelHooks().export_csv = [&](wxWindow* parent) {
    exported_from = GetActiveDocument();
    CsvDocumentAccess access;
    FillCsvDocumentAccess(exported_from, access);
    ExportCsvToFile(parent, &access, UString(csv.c_str()));
  };

  a->Activate();
  Pump();
  hook.Queue(wxID_YES);  // display the hits
  bool display_shown_at_print = true;
  hook.on_answer = [&](wxDialog* dialog) {
    if (dynamic_cast<wxMessageDialogBase*>(dialog) == nullptr) {
      display_shown_at_print = display->IsShown();
    }
  };
  WhenModal(find, [&] {
    find->SearchText()->SetValue("ap*");
    find->FieldChoice()->SetSelection(0);
    WhenModal(display, [&] {
      // The other document is made the active one meanwhile: the
      // export and the print still work on the one shown.
      b->Activate();
      display->Raise();
      Pump();
      Click(display, kDisplayNextId);
      Click(display, kDisplayExportId);
      EXPECT_EQ(Shown(display, 0), "Apricot");  // the position stays
      Click(display, kDisplayPrintId);
    });
    Click(find, kFindButtonId);
  });
  Command(kCmdFind);
  TheDisplayPanelHooks().export_csv = real_export;
  EXPECT_EQ(exported_from, a);
  const std::string text = ReadText(csv);
  EXPECT_NE(text.find("Apple"), std::string::npos) << text;
  EXPECT_NE(text.find("Apricot"), std::string::npos) << text;
  EXPECT_EQ(text.find("Banana"), std::string::npos) << text;
  EXPECT_EQ(text.find("Avocado"), std::string::npos) << text;
  EXPECT_EQ(text.find("Zucchini"), std::string::npos) << text;
  EXPECT_FALSE(display_shown_at_print);
  EXPECT_FALSE(display->IsShownMark());
  ASSERT_GE(hook.titles.size(), 2u);
  EXPECT_EQ(hook.messages[0], "Found 2 matching objects\nDisplay the objects?\n");
  ExpectEmptyForm(display);
}

// Two documents: while Display Records builds the list of alpha (its walk
// lets events run), Find runs on bravo and its hits are displayed. Each
// dialog walks only its own database's records: bravo's hits are bravo's,
// and alpha's list, once built, holds every record of alpha and nothing
// of bravo's.
TEST_F(RecordBrowseTest, FindOnOneDocumentInsideAnotherDocumentsListBuildKeepsEachListItsOwn) {
  BrowseHook hook;
  const SecureBuffer key_a = doctest::MakeKey(0x57);
  const SecureBuffer key_b = doctest::MakeKey(0x58);
  std::vector<std::string> alpha_titles;
  for (int i = 1; i <= 40; ++i) {
    char title[16];
    std::snprintf(title, sizeof title, "A-%02d", i);
    alpha_titles.push_back(title);
  }
  CryptDBDocument* alpha = Open("alpha", key_a, alpha_titles);
  CryptDBDocument* bravo = Open("bravo", key_b, {"B-1", "B-2", "B-3"});
  ASSERT_NE(alpha, nullptr);
  ASSERT_NE(bravo, nullptr);
  DisplayPanel* display = TheDisplayPanel();
  FindPanel* find = TheFindPanel();

  std::vector<std::string> bravo_walked;
  std::vector<std::string> alpha_walked;
  bool inside_build = false;
  alpha->Activate();
  Pump();
  // Runs at the list build's first run of the events.
  frame_->CallAfter([&] {
    inside_build = DocumentBusy(alpha->HoldId());
    bravo->Activate();
    Pump();
    EXPECT_EQ(GetActiveDocument(), bravo);
    hook.Queue(wxID_YES);  // display the hits
    WhenModal(find, [&] {
      find->SearchText()->SetValue("*B-");
      find->FieldChoice()->SetSelection(0);
      WhenModal(display, [&] {
        EXPECT_EQ(display->GetTitle(), "Displaying bravo");
        for (int i = 0; i < 4; ++i) {
          bravo_walked.push_back(Shown(display, 0));
          Click(display, kDisplayNextId);
        }
        Click(display, wxID_CANCEL);
      });
      Click(find, kFindButtonId);
    });
    Command(kCmdFind);
    // Then alpha's dialog, once its list is built.
    WhenModal(display, [&] {
      EXPECT_EQ(display->GetTitle(), "Displaying alpha");
      alpha_walked.push_back(Shown(display, 0));
      for (int i = 0; i < 2; ++i) {
        Click(display, kDisplayNextId);
        alpha_walked.push_back(Shown(display, 0));
      }
      for (int i = 0; i < 3; ++i) {
        Click(display, kDisplayPriorId);
        alpha_walked.push_back(Shown(display, 0));
      }
      Click(display, wxID_CANCEL);
    });
  });
  Command(kCmdDisplayRecords);
  Pump();
  EXPECT_TRUE(inside_build) << "the find did not run while alpha's list was built";
  EXPECT_EQ(bravo_walked, std::vector<std::string>({"B-1", "B-2", "B-3", "B-1"}));
  EXPECT_EQ(alpha_walked,
            std::vector<std::string>({"A-01", "A-02", "A-03", "A-02", "A-01", "A-40"}));
  ASSERT_EQ(hook.messages.size(), 1u) << hook.messages.back();
  EXPECT_EQ(hook.messages[0], "Found 3 matching objects\nDisplay the objects?\n");

  // Every address in alpha's list is one of alpha's records, each once.
  std::vector<std::string> listed;
  {
    CurrentKeyGuard scope(key_a);
    InfoHog<DBString> record(alpha->Database(), 8);
    for (gxDListNode<LEInt64>* n = alpha->display_list.addresses.head; n != nullptr; n = n->next) {
      ASSERT_EQ(record.ReadAt(n->data.Get()), 1);
      DBString cell;
      record.GetCell(0, cell);
      listed.push_back(std::string(alpha->grid_frame->CellText(cell).utf8_str()));
      record.ClearFields();
    }
  }
  EXPECT_EQ(listed, alpha_titles);
  int in_bravo = 0;
  for (gxDListNode<LEInt64>* n = bravo->display_list.addresses.head; n != nullptr; n = n->next) {
    ++in_bravo;
  }
  EXPECT_EQ(in_bravo, 3);
  ExpectEmptyForm(display);
}

TEST_F(RecordBrowseTest, SearchRecordsFocusesTheSearchBoxOrFallsBackToFind) {
  BrowseHook hook;
  Command(kCmdSearchRecords);
  ASSERT_EQ(hook.messages.size(), 1u);
  EXPECT_EQ(hook.messages[0], ProgramMessageText("No database frame is currently open\n", " ", " "));
  const SecureBuffer key = doctest::MakeKey(0x56);
  CryptDBDocument* document = Open("focus", key, {"Apple"});
  ASSERT_NE(document, nullptr);
  document->Activate();
  document->search_box->ChangeValue("abc");
  Pump();
  Command(kCmdSearchRecords);
  Pump();
  long from = 0, to = 0;
  document->search_box->GetSelection(&from, &to);
  EXPECT_EQ(from, 0);
  EXPECT_EQ(to, 3);
}

}  // namespace
