// Names in New Database, through the real commands and dialogs: a name that
// is a path, or a folder's own name, is refused in the dialog before any
// file is made; every awkward but legal name makes a database that Open
// Database unlocks again, by its typed path and from the recent list.
#include <gtest/gtest.h>

#include <wx/app.h>
#include <wx/combobox.h>
#include <wx/grid.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/uiaction.h>
#include <wx/utils.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "dialogs/database/new_database_check.h"
#include "dialogs/database/new_database_panel.h"
#include "dialogs/database/unlock_dialog.h"
#include "dialogs/password/password_entry.h"
#include "document/edit/record_dialog_changes.h"
#include "document/grid/crypt_db_grid.h"
#include "tests/app/security/app_window_test.h"
#include "tests/support/ui_wait.h"

namespace {

constexpr char kPassword[] = "correct horse battery";

// Clicks the middle of window with the real pointer, then runs the event
// loop until done() holds.
bool ClickUntil(wxWindow* window, const std::function<bool()>& done) {
  wxUIActionSimulator sim;
  const wxRect r = window->GetScreenRect();
  const wxPoint middle(r.x + r.width / 2, r.y + r.height / 2);
  sim.MouseMove(middle);
  if (!uitest::WaitUntil([&] { return wxGetMousePosition() == middle; })) return false;
  sim.MouseClick();
  return uitest::WaitUntil(done);
}

// Every file in folder, by name.
std::set<std::string> FilesIn(const std::string& folder) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

class NewDatabaseNamesUiTest : public apptest::AppWindowTest {
 protected:
  // Runs command id; steps drive its modal dialog (named by dialog()) once
  // it is on screen. A dialog the steps leave open is cancelled.
  void Drive(int id, const std::function<wxDialog*()>& dialog,
             const std::function<void(wxDialog*)>& steps) {
    DriveModal([&] { Command(id); }, dialog, steps);
  }

  NewDatabasePanel* NewDialog() { return frame_->NewDatabaseDialog(); }

  // New Database with name and the password: true when the dialog took it.
  bool Create(const wxString& name) {
    bool accepted = false;
    Drive(kCmdNewDatabase, [this] { return NewDialog(); }, [&](wxDialog* d) {
      NewDatabasePanel* panel = NewDialog();
      panel->NameField()->SetValue(name);
      panel->MasterPassword()->ChangeValue(kPassword);
      panel->Confirmation()->ChangeValue(kPassword);
      EXPECT_TRUE(ClickUntil(d->FindWindow(wxID_OK), [&] {
        return !d->IsModal() || !panel->StatusLabel()->GetLabel().empty();
      }));
      accepted = !d->IsModal();
      if (!accepted) {
        EXPECT_TRUE(ClickUntil(d->FindWindow(wxID_CANCEL), [&] { return !d->IsModal(); }));
      }
    });
    return accepted;
  }

  // Open Database: the path typed, or (empty) what the dialog offers from
  // the recent list; the password typed; Unlock.
  CryptDBDocument* Open(const wxString& path) {
    Drive(kCmdOpenDatabase, [this] { return frame_->LastUnlockDialog(); }, [&](wxDialog* d) {
      UnlockDialog* unlock = frame_->LastUnlockDialog();
      if (!path.empty()) unlock->DatabaseCombo()->SetValue(path);
      EXPECT_EQ(unlock->DatabaseCombo()->GetValue(), path.empty() ? last_data_file_ : path);
      unlock->Password()->ChangeValue(kPassword);
      EXPECT_TRUE(ClickUntil(d->FindWindow(wxID_OK), [&] {
        return !d->IsModal() || !unlock->StatusLabel()->GetLabel().empty();
      }));
      EXPECT_EQ(unlock->StatusLabel()->GetLabel(), "");
      if (d->IsModal()) {
        EXPECT_TRUE(ClickUntil(d->FindWindow(wxID_CANCEL), [&] { return !d->IsModal(); }));
      }
    });
    return TheOpenDocumentList().count == 1 ? GetActiveDocument() : nullptr;
  }

  void CloseAll() {
    while (CryptDBDocument* d = GetActiveDocument()) {
      d->Close(true);
      ASSERT_TRUE(uitest::WaitUntil([d] { return GetActiveDocument() != d; }));
    }
    EXPECT_EQ(TheOpenDocumentList().count, 0u);
  }

  wxString last_data_file_;
};

// A name that is a path, or "." or "..", is refused with a message in the
// dialog, and no file is made anywhere.
TEST_F(NewDatabaseNamesUiTest, NamesThatArePathsAreRefusedBeforeAnythingIsMade) {
  Start();
  std::filesystem::create_directories(Docs() + "/sub/x");
  const std::set<std::string> docs_before = FilesIn(Docs());
  const std::set<std::string> sub_before = FilesIn(Docs() + "/sub/x");
  const std::set<std::string> parent_before = FilesIn(Tulmora());
  const std::string separator =
      "A name cannot hold \"/\" or \"\\\": the folder is chosen under Folder";
  const std::string dots = "\".\" and \"..\" name folders: enter another name";
  const std::string kTooLong =
      "The name is too long for this folder: at most 230 bytes (a letter outside A to Z takes 2 "
      "to 4)";
  const std::pair<std::string, std::string> cases[] = {
      {"sub/x/", separator}, {"../up", separator}, {"sub/x/inner", separator},
      {"back\\slash", separator}, {" . ", dots}, {"..", dots},
      {"tab\tinside", "A name cannot hold a TAB, a line break or another control character"},
      {std::string(231, 'x'), kTooLong},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first);
    EXPECT_FALSE(Create(wxString::FromUTF8(c.first)));
    // The label is wrapped to the dialog: a line break stands for a blank.
    wxString status = NewDialog()->StatusLabel()->GetLabel();
    status.Replace("\n", " ");
    EXPECT_EQ(status.utf8_string(), c.second);
    // A name that is no file name announces no path.
    if (c.second != kTooLong) {
      EXPECT_EQ(NewDialog()->PathLabel()->GetLabel(), "");
    }
    EXPECT_EQ(TheOpenDocumentList().count, 0u);
    EXPECT_EQ(TheAppSettings()->KeyBuffer().length(), 0u);
  }
  EXPECT_EQ(FilesIn(Docs()), docs_before);
  EXPECT_EQ(FilesIn(Docs() + "/sub/x"), sub_before);
  EXPECT_EQ(FilesIn(Tulmora()), parent_before);
}

// Every name the dialog takes gives a database that unlocks again, by its
// typed path and from the recent list, with its record.
TEST_F(NewDatabaseNamesUiTest, EveryDatabaseTheDialogMakesOpensAgain) {
  Start();
  std::string long_name;
  while (long_name.size() < 200) long_name += "\xC3\xA9";  // 200 bytes of "é"
  struct Case {
    std::string typed;
    std::string file;  // the data file made in the documents folder
  };
  const Case cases[] = {
      {"my vault", "my vault.ehd"},
      {"  padded name \t", "padded name.ehd"},
      {"v1.2", "v1.ehd"},
      {"trailing.", "trailing.ehd"},
      {".hidden", ".hidden.ehd"},
      {"...", "...ehd"},
      {"M\xC3\xBCller \xE2\x80\x93 Tresor \xF0\x9F\x94\x90", "M\xC3\xBCller \xE2\x80\x93 Tresor "
                                                             "\xF0\x9F\x94\x90.ehd"},
      {"it's \"quoted\" $HOME & 50% #1 ~x", "it's \"quoted\" $HOME & 50% #1 ~x.ehd"},
      {long_name, long_name + ".ehd"},
      // The longest name the dialog takes: the files beside the database
      // (lock, journal, swap markers) have up to 21 bytes more than its data
      // file.
      {std::string(230, 'x'), std::string(230, 'x') + ".ehd"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    const wxString typed = wxString::FromUTF8(c.typed);
    ASSERT_TRUE(Create(typed)) << NewDialog()->StatusLabel()->GetLabel().utf8_string();
    CryptDBDocument* created = GetActiveDocument();
    ASSERT_NE(created, nullptr);
    EXPECT_EQ(created->GetTitle(), TrimmedDatabaseName(typed));
    const std::string data = Docs() + "/" + c.file;
    ASSERT_TRUE(std::filesystem::exists(data));
    RecordTexts texts;
    texts[0] = "Bank";
    texts[2] = "pw";
    ASSERT_EQ(AddRecordFromTexts(created, texts), 1);
    CloseAll();

    last_data_file_ = wxString::FromUTF8(data);
    for (const wxString& path : {last_data_file_, wxString()}) {
      SCOPED_TRACE(path.empty() ? "from the recent list" : "typed path");
      CryptDBDocument* opened = Open(path);
      ASSERT_NE(opened, nullptr);
      EXPECT_EQ(opened->grid_frame->grid->GetCellValue(0, 0), "Bank");
      CloseAll();
    }
  }
}

}  // namespace
