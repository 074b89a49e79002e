// The document window under a real X server with real v2 databases: the
// grid fills in title order with masked passwords and spare rows, the
// details pane follows the selection, the view commands change the grid
// and survive reopening, the clipboard holds copies on CLIPBOARD only and
// clears them when the timer fires, edits in two open databases are sealed
// with each one's own key, and a load that lets events run is never freed
// under itself.
#include <gtest/gtest.h>
#include <stdio.h>

#include <algorithm>
#include <atomic>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include <wx/app.h>
#include <wx/bmpbuttn.h>
#include <wx/clipbrd.h>
#include <wx/dcclient.h>
#include <wx/dcmemory.h>
#include <wx/dcscreen.h>
#include <wx/stattext.h>
#include <wx/grid.h>
#include <wx/image.h>
#include <wx/splitter.h>
#include <wx/statusbr.h>
#include <wx/textctrl.h>
#include <wx/timer.h>

#include "appservices/command_hold.h"
#include "appservices/open_documents.h"
#include "appservices/status_panel.h"
#include "appservices/steady_scrollbars.h"
#include "document/clipboard/clipboard_commands.h"
#include "document/document_settings.h"
#include "document/grid/cell_renderers.h"
#include "document/grid/crypt_db_grid.h"
#include "document/grid/grid_display_commands.h"
#include "document/open/open_database_file.h"
#include "document/window/crypt_db_document.h"
#include "document/window/details_pane.h"
#include "document/window/open_documents.h"
#include "securedb/crypto/crypto_init.h"
#include "securedb/format/current_key.h"
#include "securedb/format/db_string.h"
#include "tests/appservices/test_main_window.h"
#include "tests/document/document_test_database.h"
#include "tests/securedb/crypto_fixture.h"
#include "tests/support/modal_answer.h"
#include "tests/support/screenshot.h"
#include "tests/support/temp_dir.h"
#include "tests/support/ui_wait.h"

namespace {

using doctest::Fields;
using doctest::SampleRecord;

// Runs events until nothing is pending (see tests/support/ui_wait.h); what
// comes later is waited for with uitest::WaitUntil.
void Pump() {
  uitest::Settle();
}

// Runs a shell command in another thread while this (GUI) thread keeps
// serving events, so that the command can ask this process for the
// clipboard. Its standard output.
std::string RunServing(const std::string& command) {
  std::atomic<bool> done{false};
  std::string output;
  std::thread runner([&] {
    FILE* p = popen((command + " 2>/dev/null").c_str(), "r");
    if (p != nullptr) {
      char buffer[256];
      size_t n;
      while ((n = fread(buffer, 1, sizeof(buffer), p)) > 0) output.append(buffer, n);
      pclose(p);
    }
    done = true;
  });
  while (!done) {
    wxYield();
    wxMilliSleep(5);
  }
  runner.join();
  return output;
}

class DocumentWindowTest : public WithCrypto<TempDirTest> {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    window_ = new TestMainWindow;
    window_->Bind(wxEVT_TIMER, [](wxTimerEvent&) { ClearClipboardIfUnchanged(); }, kClipboardTimerId);
    window_->Show();
    Pump();
  }
  void TearDown() override {
    while (!TheOpenDocumentList().empty()) delete TheOpenDocumentList().Documents().front();
    window_->Destroy();
    Pump();
    SetShowPasswordsSetting(0);
    SetShowDetailsPaneSetting(1);
    WipeCurrentDatabaseKey();
    TempDirTest::TearDown();
  }

  std::string MakeDatabase(const std::string& name, const SecureBuffer& key,
                           const std::vector<std::string>& titles) {
    std::vector<Fields> records;
    for (const std::string& t : titles) records.push_back(SampleRecord(t));
    const std::string path = Path(name + ".ehd");
    doctest::CreateDatabase(path, key, records);
    return path;
  }

  CryptDBDocument* Open(const std::string& path, const SecureBuffer& key) {
    CryptDBDocument* document = OpenDocumentWindow(window_, path.c_str(), key, "Unlocked with password");
    Pump();
    return document;
  }

  // Closes the document as its tab does and lets the close finish.
  void CloseDocument(CryptDBDocument* document) {
    document->Close();
    Pump();
  }

  wxString MonitorText() const {
    StatusPanel* panel = window_->EventMonitor();
    return panel != nullptr && panel->Text() != nullptr ? panel->Text()->GetValue() : wxString();
  }

  TestMainWindow* window_ = nullptr;
};

TEST_F(DocumentWindowTest, RecordsFillTheGridInTitleOrderWithSpareRows) {
  ModalAnswerHook hook(wxID_OK);
  const SecureBuffer key = doctest::MakeKey(0x21);
  const std::string path = MakeDatabase("vault", key, {"Zeta", "alpha", "Mike", "bravo"});
  CryptDBDocument* document = OpenDocumentWindow(window_, path.c_str(), key, "Unlocked with password");
  ASSERT_NE(document, nullptr);
  // The progress of the load, read before the event monitor's one-second
  // closing timer can run.
  const wxString monitor = MonitorText();
  Pump();
  EXPECT_TRUE(hook.Seen().empty());
  EXPECT_EQ(document->GetTitle(), "vault");
  wxGrid* grid = document->grid_frame->grid;
  ASSERT_EQ(grid->GetNumberRows(), 4 + 25);
  EXPECT_EQ(grid->GetCellValue(0, 0), "alpha");
  EXPECT_EQ(grid->GetCellValue(1, 0), "bravo");
  EXPECT_EQ(grid->GetCellValue(2, 0), "Mike");
  EXPECT_EQ(grid->GetCellValue(3, 0), "Zeta");
  EXPECT_EQ(grid->GetCellValue(2, 1), "Mike user");
  EXPECT_EQ(grid->GetCellValue(2, 2), "pw-Mike");
  EXPECT_EQ(grid->GetCellValue(4, 0), "");
  EXPECT_EQ(document->grid_frame->CountFilledRows(), 4);
  EXPECT_EQ(grid->GetColLabelValue(2), "Password");
  // The grid's scrollbars stay in place (the toolkit's fading overlay ones
  // repaint the whole grid after every pointer move), where a grid made
  // without that has them.
  EXPECT_FALSE(HasOverlayScrollbars(grid));
  auto* plain = new wxGrid(window_, wxID_ANY);
  EXPECT_TRUE(HasOverlayScrollbars(plain));
  plain->Destroy();

  // Passwords are masked unless shown; long fields show their first line.
  wxGridCellRenderer* renderer = grid->GetCellRenderer(0, 2);
  EXPECT_NE(dynamic_cast<MaskedCellRenderer*>(renderer), nullptr);
  wxClientDC dc(grid->GetGridWindow());
  wxGridCellAttr* attr = grid->GetOrCreateCellAttr(0, 2);
  const wxSize masked = renderer->GetBestSize(*grid, *attr, dc, 0, 2);
  SetShowPasswordsSetting(1);
  const wxSize shown = renderer->GetBestSize(*grid, *attr, dc, 0, 2);
  SetShowPasswordsSetting(0);
  EXPECT_NE(masked, shown);
  EXPECT_EQ(masked.x, dc.GetTextExtent(kPasswordMask).x);
  attr->DecRef();
  renderer->DecRef();
  wxGridCellRenderer* notes = grid->GetCellRenderer(0, 7);
  EXPECT_NE(dynamic_cast<FirstLineCellRenderer*>(notes), nullptr);
  notes->DecRef();

  // Links are drawn in the hyperlink colour.
  EXPECT_EQ(document->grid_frame->Table()->CellTextColour(0, 6), wxColour(0, 0, 255));
  EXPECT_EQ(document->grid_frame->Table()->CellTextColour(0, 1), wxColour(0, 0, 0));

  // The load reported its progress in the event monitor.
  EXPECT_NE(monitor.find("Loading the database entries..."), wxString::npos) << monitor;
  EXPECT_NE(monitor.find("Loaded 4 out of a 4 objects"), wxString::npos) << monitor;
  EXPECT_NE(monitor.find("Database initialization complete"), wxString::npos) << monitor;
}

TEST_F(DocumentWindowTest, DetailsPaneShowsTheSelectedRecord) {
  ModalAnswerHook hook(wxID_OK);
  const SecureBuffer key = doctest::MakeKey(0x22);
  CryptDBDocument* document = Open(MakeDatabase("pane", key, {"Gamma", "Delta"}), key);
  ASSERT_NE(document, nullptr);
  DetailsPane* pane = document->details_pane;
  EXPECT_EQ(pane->ShownRow(), 0);
  EXPECT_EQ(pane->Heading()->GetLabel(), "Delta");

  wxGrid* grid = document->grid_frame->grid;
  grid->SetGridCursor(1, 3);
  Pump();
  EXPECT_EQ(pane->ShownRow(), 1);
  EXPECT_EQ(pane->Heading()->GetLabel(), "Gamma");
  EXPECT_EQ(pane->Value(1)->GetValue(), "Gamma user");
  EXPECT_EQ(pane->Value(6)->GetValue(), "https://example.com/Gamma");
  EXPECT_EQ(pane->PasswordValue()->GetValue(), "pw-Gamma");
  EXPECT_FALSE(pane->PasswordValue()->IsValueShown());
  EXPECT_EQ(pane->Label(2)->GetLabel(), "Password");
  wxString note = pane->ClipboardNote()->GetLabel();
  note.Replace("\n", " ");
  EXPECT_EQ(note,
            "Copied values are cleared from the clipboard after 30 seconds.");
  EXPECT_EQ(document->GetSelectedRecordRow(), 1);

  // A revealed password is masked again on the next record.
  pane->PasswordValue()->ShowValue(true);
  EXPECT_EQ(pane->PasswordValue()->PlainControl()->GetValue(), "pw-Gamma");
  grid->SetGridCursor(0, 0);
  Pump();
  EXPECT_FALSE(pane->PasswordValue()->IsValueShown());
  EXPECT_EQ(pane->PasswordValue()->PlainControl()->GetValue(), "");

  // A spare row shows the empty text.
  grid->SetGridCursor(5, 0);
  Pump();
  EXPECT_EQ(pane->ShownRow(), -1);
  EXPECT_TRUE(pane->EmptyText()->IsShown());
  EXPECT_FALSE(pane->InnerPanel()->IsShown());
  EXPECT_EQ(document->GetSelectedRecordRow(), -1);
}

// The opening returns before the details pane has its controls; the pane
// knows the selected record meanwhile, takes a record asked for before
// they exist, and the event loop's first turn builds and shows it, its
// controls in tab order.
TEST_F(DocumentWindowTest, DetailsPaneBuiltAfterTheOpeningShowsTheRecordAskedForMeanwhile) {
  ModalAnswerHook hook(wxID_OK);
  const SecureBuffer key = doctest::MakeKey(0x2A);
  const std::string path = MakeDatabase("later", key, {"Gamma", "Delta", "Alpha"});
  CryptDBDocument* document = OpenDocumentWindow(window_, path.c_str(), key, "Unlocked with password");
  ASSERT_NE(document, nullptr);
  DetailsPane* pane = document->details_pane;
  EXPECT_FALSE(pane->HasControls());
  EXPECT_EQ(pane->Heading(), nullptr);
  EXPECT_EQ(pane->ShownRow(), 0);
  // Everything the document and the preferences ask of the pane is safe
  // before its controls exist.
  pane->UpdateFieldLabels();
  pane->UpdateClipboardNote();
  document->ShowDetailsPane(false);
  document->ShowDetailsPane(true);
  document->SaveDetailsPaneWidth();
  document->grid_frame->grid->SetGridCursor(1, 0);
  pane->ShowRecord(2);
  EXPECT_EQ(pane->ShownRow(), 2);
  EXPECT_FALSE(pane->HasControls());

  Pump();
  ASSERT_TRUE(pane->HasControls());
  EXPECT_EQ(pane->ShownRow(), 2);
  EXPECT_EQ(pane->Heading()->GetLabel(), "Gamma");
  EXPECT_EQ(pane->Value(1)->GetValue(), "Gamma user");
  EXPECT_EQ(pane->PasswordValue()->GetValue(), "pw-Gamma");
  EXPECT_FALSE(pane->PasswordValue()->IsValueShown());
  EXPECT_EQ(pane->Label(2)->GetLabel(), "Password");
  EXPECT_TRUE(pane->InnerPanel()->IsShown());
  EXPECT_FALSE(pane->EmptyText()->IsShown());
  wxString note = pane->ClipboardNote()->GetLabel();
  note.Replace("\n", " ");
  EXPECT_EQ(note, "Copied values are cleared from the clipboard after 30 seconds.");
  EXPECT_TRUE(document->splitter->IsSplit());
  EXPECT_EQ(document->splitter->GetWindow2(), pane);

  // The focusable controls follow each other as the fields do.
  wxWindow* inner = pane->InnerPanel();
  const std::vector<wxWindow*> expected = {
      pane->Value(1),         inner->FindWindow(kCopyUsernameButtonId),
      pane->PasswordValue(),  inner->FindWindow(kCopyPasswordButtonId),
      pane->PreviousPasswordValue(),
      pane->Value(4),         pane->Value(5),
      pane->Value(6),         inner->FindWindow(kOpenLinkButtonId),
      pane->Value(7),         inner->FindWindow(kEditButtonId),
      inner->FindWindow(kCopyAsCommandButtonId)};
  std::vector<wxWindow*> order;
  for (wxWindow* child : inner->GetChildren()) {
    if (std::find(expected.begin(), expected.end(), child) != expected.end()) order.push_back(child);
  }
  EXPECT_EQ(order, expected);
  const wxWindowList& masked = pane->PasswordValue()->GetChildren();
  ASSERT_EQ(masked.size(), 2u);
  EXPECT_EQ(masked.front(), static_cast<wxWindow*>(pane->PasswordValue()->MaskedControl()));
  EXPECT_EQ(masked.back(), static_cast<wxWindow*>(pane->PasswordValue()->EyeButton()));

  // The selection now moves the built pane.
  document->grid_frame->grid->SetGridCursor(0, 0);
  Pump();
  EXPECT_EQ(pane->Heading()->GetLabel(), "Alpha");
}

// A document closed, locked or deleted right after its opening, before the
// event loop built its details pane, goes away without the build ever
// running on it (the sanitizers would see it).
TEST_F(DocumentWindowTest, CloseOrLockRightAfterTheOpeningBeforeThePaneIsBuilt) {
  ModalAnswerHook hook(wxID_OK);
  const SecureBuffer key = doctest::MakeKey(0x2B);
  const std::string path = MakeDatabase("quick", key, {"Alpha", "Bravo"});
  for (int way = 0; way < 4; ++way) {
    SCOPED_TRACE(way);
    CryptDBDocument* document = OpenDocumentWindow(window_, path.c_str(), key, "Unlocked with password");
    ASSERT_NE(document, nullptr);
    ASSERT_FALSE(document->details_pane->HasControls());
    if (way == 0) {
      document->Close();  // its tab's close button
    } else if (way == 1) {
      RunWhenFree("lock", nullptr, [] { GetOpenDocuments().CloseAll(); });
    } else if (way == 2) {
      // A command holds the document while the lock is asked: the lock
      // waits for it, the pane may be built meanwhile.
      {
        CommandHold hold(document->HoldId());
        RunWhenFree("lock", nullptr, [] { GetOpenDocuments().CloseAll(); });
        Pump();
        EXPECT_TRUE(IsOpenDocument(document));
      }
    } else {
      delete document;
    }
    Pump();
    EXPECT_FALSE(IsOpenDocument(document));
    EXPECT_TRUE(TheOpenDocumentList().empty());
  }
}

TEST_F(DocumentWindowTest, ViewCommandsChangeTheGridAndSurviveReopening) {
  ModalAnswerHook hook(wxID_OK);
  const SecureBuffer key = doctest::MakeKey(0x23);
  const std::string path = MakeDatabase("view", key, {"One", "Two", "Three"});
  CryptDBDocument* document = Open(path, key);
  ASSERT_NE(document, nullptr);
  wxGrid* grid = document->grid_frame->grid;
  ASSERT_TRUE(grid->GridLinesEnabled());
  ASSERT_GT(grid->GetColLabelSize(), 0);
  EXPECT_EQ(RunGridSwitchCommand(kToggleGridLinesCommand), 1);
  EXPECT_EQ(RunGridSwitchCommand(kToggleSkipLinesCommand), 1);
  EXPECT_EQ(RunGridSwitchCommand(kViewColumnLabelsCommand), 1);
  EXPECT_EQ(RunGridSwitchCommand(kViewRowLabelsCommand), 1);
  EXPECT_EQ(ApplyGridColour(document, kGridTextColourCommand, wxColour(10, 120, 30)), 1);
  EXPECT_FALSE(grid->GridLinesEnabled());
  EXPECT_EQ(grid->GetColLabelSize(), 0);
  EXPECT_EQ(grid->GetRowLabelSize(), grid->FromDIP(82));
  RecordTable* table = document->grid_frame->Table();
  EXPECT_EQ(table->RowBackground(0), wxColour(254, 255, 206));
  EXPECT_EQ(table->RowBackground(1), *wxWHITE);
  EXPECT_EQ(table->CellTextColour(0, 1), wxColour(10, 120, 30));
  EXPECT_EQ(table->CellTextColour(0, 6), wxColour(0, 0, 255));  // links keep theirs
  EXPECT_TRUE(hook.Seen().empty());

  CloseDocument(document);
  ASSERT_FALSE(IsOpenDocument(document));
  document = Open(path, key);
  ASSERT_NE(document, nullptr);
  grid = document->grid_frame->grid;
  table = document->grid_frame->Table();
  EXPECT_FALSE(grid->GridLinesEnabled());
  EXPECT_EQ(grid->GetColLabelSize(), 0);
  EXPECT_EQ(grid->GetRowLabelSize(), grid->FromDIP(82));
  EXPECT_EQ(table->RowBackground(2), wxColour(254, 255, 206));
  EXPECT_EQ(table->CellTextColour(1, 1), wxColour(10, 120, 30));
  EXPECT_TRUE(hook.Seen().empty());  // no integrity warning after the writes

  // Switching back restores the look, also after reopening.
  RunGridSwitchCommand(kToggleGridLinesCommand);
  RunGridSwitchCommand(kToggleSkipLinesCommand);
  EXPECT_TRUE(grid->GridLinesEnabled());
  EXPECT_EQ(table->RowBackground(0), *wxWHITE);
}

TEST_F(DocumentWindowTest, CopiedPasswordIsOnClipboardOnlyAndClearedWhenTheTimerFires) {
  ModalAnswerHook hook(wxID_OK);
  const SecureBuffer key = doctest::MakeKey(0x24);
  CryptDBDocument* document = Open(MakeDatabase("clip", key, {"Bank", "Mail"}), key);
  ASSERT_NE(document, nullptr);
  document->grid_frame->grid->SetGridCursor(0, 0);
  Pump();

  CopyPasswordCommand();
  EXPECT_EQ(window_->GetStatusBar()->GetStatusText(0),
            "Password copied to the clipboard, cleared in 30 seconds");
  EXPECT_EQ(RunServing("xclip -o -selection clipboard"), "pw-Bank");
  EXPECT_NE(RunServing("xclip -o -selection primary"), "pw-Bank");
  EXPECT_TRUE(window_->ClipboardTimer().IsRunning());
  EXPECT_TRUE(window_->ClipboardTimer().IsOneShot());
  EXPECT_EQ(window_->ClipboardTimer().GetInterval(), 30000);

  // The clear time passes: the timer's event clears the copy.
  window_->ClipboardTimer().Stop();
  window_->ClipboardTimer().Notify();
  Pump();
  EXPECT_EQ(RunServing("xclip -o -selection clipboard"), "");
  EXPECT_TRUE(window_->PendingCopy().empty());

  // Copy the username, then another program copies text: the timer leaves
  // that text alone.
  CopyUsernameCommand();
  EXPECT_EQ(window_->GetStatusBar()->GetStatusText(0), "Username copied to the clipboard");
  EXPECT_EQ(RunServing("xclip -o -selection clipboard"), "Bank user");
  RunServing("printf 'from another program' | xclip -i -selection clipboard >/dev/null 2>&1");
  // xclip takes the selection from a process of its own after the command
  // returns: the timer fires only once the other program owns it.
  ASSERT_TRUE(uitest::WaitUntil(
      [&] { return RunServing("xclip -o -selection clipboard") == "from another program"; }));
  window_->ClipboardTimer().Stop();
  window_->ClipboardTimer().Notify();
  Pump();
  EXPECT_EQ(RunServing("xclip -o -selection clipboard"), "from another program");

  // Clear Clipboard empties it whatever it holds.
  ClearClipboardCommand();
  Pump();
  EXPECT_EQ(RunServing("xclip -o -selection clipboard"), "");
  EXPECT_TRUE(hook.Seen().empty());
}

TEST_F(DocumentWindowTest, CopyPasswordOnASpareRowDoesNothing) {
  ModalAnswerHook hook(wxID_OK);
  const SecureBuffer key = doctest::MakeKey(0x25);
  CryptDBDocument* document = Open(MakeDatabase("spare", key, {"Only"}), key);
  ASSERT_NE(document, nullptr);
  window_->SetStatusText("before", 0);
  document->grid_frame->grid->SetGridCursor(3, 0);
  Pump();
  CopyPasswordCommand();
  EXPECT_EQ(window_->GetStatusBar()->GetStatusText(0), "before");
  EXPECT_FALSE(window_->ClipboardTimer().IsRunning());
  EXPECT_TRUE(window_->PendingCopy().empty());
}

// Edits a cell through the grid's own editor, as typing does.
void EditCell(wxGrid* grid, int row, int col, const wxString& text) {
  grid->SetFocus();
  grid->SetGridCursor(row, col);
  grid->MakeCellVisible(row, col);
  grid->EnableCellEditControl();
  Pump();
  ASSERT_TRUE(grid->IsCellEditControlShown());
  wxGridCellEditor* editor = grid->GetCellEditor(row, col);
  auto* control = dynamic_cast<wxTextCtrl*>(editor->GetControl());
  ASSERT_NE(control, nullptr);
  control->SetValue(text);
  editor->DecRef();
  grid->DisableCellEditControl();
  Pump();
}

TEST_F(DocumentWindowTest, EditsInTwoOpenDatabasesUseEachOnesKey) {
  // Not yet mended: now and then, as the second document window is laid
  // out, a scroll bar in it is given less than its least size.
  uitest::ToleratedToolkitWarning scroll_bar("assertion 'size >= 0' failed in GtkScrollbar");
  ModalAnswerHook hook(wxID_OK);
  const SecureBuffer key_a = doctest::MakeKey(0x31);
  const SecureBuffer key_b = doctest::MakeKey(0x62);
  const std::string path_a = MakeDatabase("first", key_a, {"Apple", "Apricot"});
  const std::string path_b = MakeDatabase("second", key_b, {"Banana", "Blueberry"});
  CryptDBDocument* a = Open(path_a, key_a);
  CryptDBDocument* b = Open(path_b, key_b);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);

  // Each edit is typed into the shown document while the other database's
  // key is the current one (as after a command looked that one up).
  window_->SetActiveChild(b);
  Pump();
  SetCurrentDatabaseKey(key_a);
  EditCell(b->grid_frame->grid, 0, 1, "banana-new-user");
  window_->SetActiveChild(a);
  Pump();
  SetCurrentDatabaseKey(key_b);
  EditCell(a->grid_frame->grid, 1, 2, "apricot-new-pass");
  window_->SetActiveChild(b);
  Pump();
  SetCurrentDatabaseKey(key_a);
  EditCell(b->grid_frame->grid, 1, 7, "berry notes");
  EXPECT_TRUE(hook.Seen().empty()) << hook.Seen()[0].message;
  EXPECT_EQ(b->undo_history.UndoDescription(), UString("Change Blueberry"));

  CloseDocument(a);
  CloseDocument(b);
  EXPECT_EQ(doctest::ReadField(path_b, key_b, "Banana", 1), "banana-new-user");
  EXPECT_EQ(doctest::ReadField(path_a, key_a, "Apricot", 2), "apricot-new-pass");
  EXPECT_EQ(doctest::ReadField(path_b, key_b, "Blueberry", 7), "berry notes");
  EXPECT_EQ(doctest::ReadField(path_a, key_a, "Apple", 1), "Apple user");

  // Reopened, both show the edits and pass the integrity check.
  a = Open(path_a, key_a);
  b = Open(path_b, key_b);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->grid_frame->grid->GetCellValue(0, 1), "banana-new-user");
  EXPECT_EQ(a->grid_frame->grid->GetCellValue(1, 2), "apricot-new-pass");
  EXPECT_EQ(b->grid_frame->grid->GetCellValue(1, 7), "berry notes");
  EXPECT_TRUE(hook.Seen().empty());
}

TEST_F(DocumentWindowTest, CloseAndLockDuringALoadWaitForTheLoad) {
  ModalAnswerHook hook(wxID_OK);
  const SecureBuffer key = doctest::MakeKey(0x26);
  std::vector<std::string> titles;
  for (int i = 0; i < 300; ++i) titles.push_back("Site " + std::to_string(1000 + i));
  const std::string path = MakeDatabase("busy", key, titles);
  CryptDBDocument* document = Open(path, key);
  ASSERT_NE(document, nullptr);
  CryptDBGrid* frame = document->grid_frame;
  frame->grid->ClearGrid();

  // While the load lets events run, the tab is closed and the databases are
  // locked.
  bool close_ran = false;
  bool lock_ran = false;
  window_->CallAfter([&] {
    close_ran = true;
    document->Close();
    RunWhenFree("lock", nullptr, [&] {
      lock_ran = true;
      GetOpenDocuments().CloseAll();
    });
  });
  frame->LoadAllRecords(300);
  EXPECT_TRUE(close_ran);
  EXPECT_FALSE(lock_ran);
  ASSERT_TRUE(IsOpenDocument(document));
  EXPECT_EQ(frame->grid->GetCellValue(299, 0), "Site 1299");
  EXPECT_EQ(frame->CountFilledRows(), 300);

  Pump();
  EXPECT_TRUE(lock_ran);
  EXPECT_FALSE(IsOpenDocument(document));
  EXPECT_TRUE(TheOpenDocumentList().empty());
}

TEST_F(DocumentWindowTest, LabelClickReloadsWithTheDocumentsOwnKey) {
  ModalAnswerHook hook(wxID_OK);
  const SecureBuffer key_a = doctest::MakeKey(0x41);
  const SecureBuffer key_b = doctest::MakeKey(0x72);
  CryptDBDocument* a = Open(MakeDatabase("left", key_a, {"Kiwi", "Lemon"}), key_a);
  CryptDBDocument* b = Open(MakeDatabase("right", key_b, {"Mango"}), key_b);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  SetCurrentDatabaseKey(key_b);
  wxGridEvent click(a->grid_frame->grid->GetId(), wxEVT_GRID_LABEL_LEFT_CLICK, a->grid_frame->grid, -1, 0);
  a->grid_frame->grid->GetEventHandler()->ProcessEvent(click);
  Pump();
  EXPECT_EQ(a->grid_frame->grid->GetCellValue(0, 0), "Kiwi");
  EXPECT_EQ(a->grid_frame->grid->GetCellValue(1, 1), "Lemon user");
}

// The opening reads the records in one walk with its integrity check; the
// grid it fills is the grid that reading each record as the index leads
// fills (a reload), cell for cell: texts, colours and fonts, legacy text and
// links included.
TEST_F(DocumentWindowTest, TheOpeningsOneWalkFillsTheGridAsAReloadDoes) {
  ModalAnswerHook hook(wxID_OK);
  const SecureBuffer key = doctest::MakeKey(0x35);
  std::vector<Fields> records;
  for (int i = 0; i < 120; ++i) {
    Fields f = SampleRecord("Entry " + std::to_string(1000 + i));
    if (i % 7 == 0) f[3].clear();
    if (i % 5 == 0) f[6] = "   http://example.org/" + std::to_string(i);
    if (i % 11 == 0) f[5] = "caf\xe9 " + std::to_string(i);  // code page 1252
    if (i % 13 == 0) f[1] = "https://";                         // no link: scheme only
    records.push_back(f);
  }
  const std::string path = Path("walk.ehd");
  doctest::CreateDatabase(path, key, records);
  CryptDBDocument* document = Open(path, key);
  ASSERT_NE(document, nullptr);
  EXPECT_EQ(document->grid_frame->open_pass, nullptr) << "the walk outlived the opening";

  auto snapshot = [&] {
    std::vector<std::string> cells;
    RecordTable* table = document->grid_frame->Table();
    for (int r = 0; r < document->grid_frame->grid->GetNumberRows(); ++r) {
      for (int c = 0; c < RecordTable::kColumns; ++c) {
        std::string cell(table->CellUtf8(r, c));
        cell += "|" + table->CellTextColour(r, c).GetAsString(wxC2S_HTML_SYNTAX).ToStdString();
        const wxFont font = table->CellFont(r, c);
        cell += "|" + (font.IsOk() ? font.GetNativeFontInfoDesc().ToStdString() : std::string("-"));
        cells.push_back(cell);
      }
    }
    return cells;
  };
  const std::vector<std::string> opened = snapshot();
  ASSERT_EQ(document->grid_frame->CountFilledRows(), 120);
  EXPECT_EQ(document->grid_frame->grid->GetCellValue(0, 0), "Entry 1000");
  EXPECT_EQ(document->grid_frame->grid->GetCellValue(0, 5), wxString::FromUTF8("caf\xc3\xa9 0"));
  EXPECT_EQ(document->grid_frame->Table()->CellTextColour(5, 6), wxColour(0, 0, 255));
  EXPECT_EQ(document->grid_frame->Table()->CellTextColour(0, 1), wxColour(0, 0, 0));

  document->grid_frame->Reload(0);
  Pump();
  EXPECT_EQ(snapshot(), opened);
  EXPECT_TRUE(hook.Seen().empty());
}

// The grid keeps its texts back to back in one wiped block: every cell of
// an opened database reads back as the record holds it, for long, empty,
// several-line and non-ASCII fields, legacy (code page 1252) text too; so
// does the details pane, and a reload and an edit keep the others intact.
TEST_F(DocumentWindowTest, CellsReadBackExactlyForEveryKindOfField) {
  ModalAnswerHook hook(wxID_OK);
  const SecureBuffer key = doctest::MakeKey(0x3B);
  std::string long_text;
  for (int i = 0; long_text.size() < 250; ++i) long_text += "part" + std::to_string(i * 7) + ",";
  const std::vector<std::string> kinds = {
      long_text,
      "",
      "line one\r\nline two\nline three",
      "Z\xC3\xBCrich \xE2\x82\xAC 5 \xF0\x9F\x94\x91 \xE6\x97\xA5\xE6\x9C\xAC",
      "x",
      "https://example.com/a?b=c",
  };
  std::vector<Fields> records;
  for (int i = 0; i < 40; ++i) {
    Fields f;
    f[0] = "Entry " + std::to_string(100 + i);
    for (int c = 1; c < 8; ++c) f[c] = kinds[static_cast<size_t>(i + c) % kinds.size()];
    records.push_back(f);
  }
  records[3][5] = "caf\xe9 cr\xe8me";  // code page 1252
  const std::string path = Path("kinds.ehd");
  doctest::CreateDatabase(path, key, records);
  CryptDBDocument* document = Open(path, key);
  ASSERT_NE(document, nullptr);
  wxGrid* grid = document->grid_frame->grid;
  auto expected = [&](int r, int c) {
    if (r == 3 && c == 5) return wxString::FromUTF8("caf\xC3\xA9 cr\xC3\xA8me");
    return wxString::FromUTF8(records[static_cast<size_t>(r)][static_cast<size_t>(c)].c_str());
  };
  auto check_all = [&](const char* when) {
    for (int r = 0; r < 40; ++r) {
      for (int c = 0; c < 8; ++c) {
        ASSERT_EQ(grid->GetCellValue(r, c), expected(r, c)) << when << " " << r << "," << c;
      }
    }
    for (int r = 40; r < grid->GetNumberRows(); ++r) {
      for (int c = 0; c < 8; ++c) ASSERT_TRUE(grid->GetCellValue(r, c).empty()) << when << " " << r;
    }
  };
  check_all("opened");
  ASSERT_EQ(grid->GetNumberRows(), 40 + document->grid_frame->definition.spare_rows);

  document->details_pane->ShowRecord(2);
  EXPECT_EQ(document->details_pane->Value(1)->GetValue(), expected(2, 1));
  EXPECT_EQ(document->details_pane->PasswordValue()->GetValue(), expected(2, 2));
  EXPECT_EQ(document->details_pane->Value(4)->GetValue(), expected(2, 4));
  EXPECT_EQ(document->details_pane->Value(5)->GetValue(), expected(2, 5));

  document->grid_frame->Reload(0);
  Pump();
  check_all("reloaded");

  EditCell(grid, 7, 4, wxString::FromUTF8("new\nnotes \xC3\xA4"));
  records[7][4] = "new\nnotes \xC3\xA4";
  check_all("edited");
  CloseDocument(document);
  EXPECT_EQ(doctest::ReadField(path, key, "Entry 107", 4), "new\nnotes \xC3\xA4");
  EXPECT_TRUE(hook.Seen().empty());
}

// Closing one of two open databases drops what the cells keep of its key;
// the other stays usable.
TEST_F(DocumentWindowTest, ClosingADatabaseDropsTheCellCachesOfItsKey) {
  ModalAnswerHook hook(wxID_OK);
  const SecureBuffer key_a = doctest::MakeKey(0x45);
  const SecureBuffer key_b = doctest::MakeKey(0x56);
  CryptDBDocument* a = Open(MakeDatabase("keep", key_a, {"Oak", "Pine"}), key_a);
  CryptDBDocument* b = Open(MakeDatabase("drop", key_b, {"Rose", "Tulip"}), key_b);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_TRUE(CellCachesHold(key_b));
  CloseDocument(b);
  EXPECT_FALSE(CellCachesHold(key_b));
  window_->SetActiveChild(a);
  Pump();
  EditCell(a->grid_frame->grid, 1, 1, "pine-user");
  CloseDocument(a);
  EXPECT_EQ(doctest::ReadField(Path("keep.ehd"), key_a, "Pine", 1), "pine-user");
  EXPECT_TRUE(hook.Seen().empty());
}

// Screenshots for looking at the window (only when a folder is named).
TEST_F(DocumentWindowTest, Screenshots) {
  if (test_screenshot::Folder() == nullptr) GTEST_SKIP() << "TULMORA_SCREENSHOTS not set";
  ModalAnswerHook hook(wxID_OK);
  wxInitAllImageHandlers();
  const SecureBuffer key = doctest::MakeKey(0x27);
  const std::string path =
      MakeDatabase("Personal vault", key, {"Bank of Tulmora", "Mail", "Cloud storage", "Work VPN", "Forum"});
  window_->SetSize(1200, 700);
  CryptDBDocument* document = Open(path, key);
  ASSERT_NE(document, nullptr);
  document->grid_frame->grid->SetGridCursor(1, 0);
  Pump();
  auto shoot = [&](const std::string& name) {
    // Past the event monitor's close, then settled.
    uitest::WaitUntil([&] { return !window_->EventMonitor()->IsShown(); });
    Pump();
    window_->Refresh();
    window_->Update();
    Pump();
    RunServing(test_screenshot::Command(test_screenshot::PathOf(name)));
  };
  shoot("document_with_pane.png");
  document->details_pane->PasswordValue()->ShowValue(true);
  shoot("document_password_shown.png");
  document->details_pane->PasswordValue()->ShowValue(false);
  document->ShowDetailsPane(false);
  EXPECT_FALSE(document->splitter->IsSplit());
  shoot("document_without_pane.png");
}

}  // namespace

#include "appservices/app_settings.h"
#include "document/log/access_event.h"

namespace {

// A grid edit writes one access event naming the change, to the access log
// file the settings name, and never the new text itself.
TEST_F(DocumentWindowTest, AGridEditWritesOneAccessEvent) {
  ModalAnswerHook hook(wxID_OK);
  auto settings = std::make_unique<AppSettings>();
  settings->AccessLog = 1;
  settings->AccessLogFile = Path("access.log").c_str();
  InstallAppSettings(std::move(settings));
  const SecureBuffer key = doctest::MakeKey(0x44);
  const std::string path = MakeDatabase("logged", key, {"Apple", "Apricot"});
  CryptDBDocument* document = Open(path, key);
  ASSERT_NE(document, nullptr);
  EditCell(document->grid_frame->grid, 1, 2, "secret-new-pass");
  CloseDocument(document);
  const std::string log = ReadText(Path("access.log"));
  EXPECT_NE(log.find("update-record"), std::string::npos) << log;
  EXPECT_NE(log.find("Apricot"), std::string::npos) << log;
  EXPECT_EQ(log.find("secret-new-pass"), std::string::npos);
  EXPECT_EQ(log.find("update-record"), log.rfind("update-record"));
  FreeAppSettings();
}

}  // namespace
