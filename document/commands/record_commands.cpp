#include "document/commands/record_commands.h"

#include <wx/clipbrd.h>
#include <wx/dataobj.h>
#include <wx/grid.h>
#include <wx/msgdlg.h>

#include <memory>
#include <vector>

#include "appservices/command_hold.h"
#include "appservices/main_window_services.h"
#include "document/clipboard/clipboard_commands.h"
#include "document/clipboard/secret_text_data.h"
#include "document/edit/cell_text_limit.h"
#include "document/edit/record_change_scope.h"
#include "document/grid/crypt_db_grid.h"
#include "document/log/access_event.h"
#include "document/open/open_database_file.h"
#include "document/window/crypt_db_document.h"
#include "document/window/open_documents.h"
#include "securedb/format/current_key.h"
#include "securedb/format/db_definition.h"
#include "securedb/format/record.h"
#include "securedb/saving/commit/crash_safe_save.h"
#include "storage/program_message.h"
#include "storage/secret_string.h"

namespace {

bool g_running = false;

// Marks a record command as running; a second one started meanwhile (from
// an event the first let through) sees ok() false and does nothing.
class RunningMark {
 public:
  RunningMark() : ok_(!g_running) { g_running = true; }
  ~RunningMark() {
    if (ok_) g_running = false;
  }
  RunningMark(const RunningMark&) = delete;
  RunningMark& operator=(const RunningMark&) = delete;
  bool ok() const { return ok_; }

 private:
  bool ok_;
};

constexpr char kNoDatabase[] = "No database is currently open\n";

// When a command ends, whatever it did, the details pane shows the
// selected record as the grid (and so the database) holds it now.
class DetailsFollow {
 public:
  explicit DetailsFollow(CryptDBDocument* document) : document_(document) {}
  ~DetailsFollow() {
    if (document_ == nullptr || !IsOpenDocument(document_)) return;
    // The filter first: the pane shows the selected row only while shown.
    document_->ReapplyFilter();
    document_->ShowSelectedRecord();
  }
  DetailsFollow(const DetailsFollow&) = delete;
  DetailsFollow& operator=(const DetailsFollow&) = delete;

 private:
  CryptDBDocument* document_;
};

UString ToUtf8(const wxString& text) { return UString(text.utf8_str().data()); }

void Message(const wxString& text) { ProgramMessage(nullptr, text.utf8_str().data(), " ", " "); }

void Wipe(wxString& text) {
  for (wxString::iterator it = text.begin(); it != text.end(); ++it) *it = wxUniChar(0);
  text.clear();
}

wxWindow* MainParent() {
  MainWindowServices* window = MainWindow();
  return window != nullptr ? static_cast<wxWindow*>(window->ParentFrame()) : nullptr;
}

bool AskYesNo(wxWindow* parent, const wxString& question) {
  wxMessageDialog ask(parent != nullptr ? parent : MainParent(), question, "Program Message",
                      wxYES_NO | wxICON_QUESTION);
  return ask.ShowModal() == wxID_YES;
}

// The document of the commands that change cells and records: the check of
// Cut Cell step 1 (records and write access required), then the active
// document; null after the message that says why not.
CryptDBDocument* WritableDocument() {
  if (!CheckOpenDatabase(1, 1)) return nullptr;
  CryptDBDocument* document = GetActiveDocument();
  if (document == nullptr || document->grid_frame == nullptr ||
      document->grid_frame->grid == nullptr) {
    Message(kNoDatabase);
    return nullptr;
  }
  return document;
}

// Seals text (UTF-8) into cell with the current key. False when the text
// had to be cut to fit the cell.
bool Seal(const wxString& text, DBString& cell) {
  const wxScopedCharBuffer utf8 = text.utf8_str();
  const int whole = cell.SetString(utf8.data(), static_cast<std::uint32_t>(utf8.length()));
  wxSecureZeroMemory(const_cast<char*>(utf8.data()), utf8.length());
  return whole == 1 || utf8.length() == 0;
}

// Finds and reads the stored record of the row's title; false after the
// message of Cut Cell step 5.
bool ReadStoredRecord(InfoHog<DBString>& record, const wxString& title) {
  if (!FindRecordByTitle(record, title)) {
    Message("Could not find item: " + title + " in the database");
    return false;
  }
  if (record.ReadCurrent() != 1) {
    Message("Error reading item: " + title + " in the database");
    return false;
  }
  return true;
}

// The text the cell holds now (what the grid should show after the text
// was cut to fit).
wxString StoredText(CryptDBGrid* frame, const DBString& cell) { return frame->CellText(cell); }

// Replaces field col (1..7) of the stored record with text; the status line
// of Cut Cell step 8 on failure. The grid cell shows what was stored.
bool ChangeStoredField(CryptDBDocument* document, InfoHog<DBString>& record, int row, int col,
                       const wxString& text, const wxString& title) {
  CryptDBGrid* frame = document->grid_frame;
  DBString cell;
  const bool whole = Seal(text, cell);
  if (!record.ChangeField(cell.data(), kCellSize, static_cast<unsigned>(col), 1)) {
    StatusOut() << "Could not update item: " << title << " in the database" << "\n";
    return false;
  }
  if (!whole) frame->grid->SetCellValue(row, col, StoredText(frame, cell));
  cell.Clear();
  return true;
}

// Ends the outer crash-safe save of a command that changed several records
// inside one undo action. When the save did not commit, the database holds
// none of the changes: the action (when one was pushed) is dropped and the
// grid loaded again from the database. 0 or -1.
int EndOuterSave(CryptDBDocument* document, gxDatabase* data, bool pushed_action) {
  if (EndSaveAndReport(data) == 0) return 0;
  if (pushed_action) document->undo_history.DropLatestAction();
  if (document->grid_frame != nullptr) document->grid_frame->Reload(0);
  return -1;
}

}  // namespace

bool RecordCommandRunning() { return g_running; }

// ------------------------------------------------------------------ Cut Cell

void CutCellCommand() {
  RunningMark running;
  if (!running.ok()) return;
  CryptDBDocument* document = WritableDocument();
  if (document == nullptr) return;
  CommandHold hold(document->HoldId());
  DetailsFollow details(document);
  CryptDBGrid* frame = document->grid_frame;
  DBDefinition& d = frame->definition;
  frame->RememberCurrentRecord();
  const int row = d.current_row;
  const int col = d.current_column;
  // A row the filter hides is not worked on: its cell cannot be seen.
  if (row < 0 || row >= frame->grid->GetNumberRows() || !frame->grid->IsRowShown(row)) return;
  if (col == 0) {
    Message("The key memeber cannot be blank\n");
    return;
  }
  wxString text = frame->grid->GetCellValue(row, col);
  const bool copied = CopyToClipboard(text);
  Wipe(text);
  if (!copied) return;
  document->InstallKey();
  SetCellCompareIgnoreCase(true);
  const wxString title = d.current_title;
  InfoHog<DBString> record(document->Database(), RecordTable::kColumns + 1);
  if (!ReadStoredRecord(record, title)) return;
  const UString name = ToUtf8(title);
  RecordChangeScope scope;
  scope.Begin(document, name);
  const wxString before = frame->grid->GetCellValue(row, col);
  frame->grid->SetCellValue(row, col, wxString());
  if (!ChangeStoredField(document, record, row, col, wxString(), title)) {
    frame->grid->SetCellValue(row, col, before);
    record.ClearFields();
    return;
  }
  record.ClearFields();
  document->Database()->Flush();
  scope.End(name, "update-record");
}

// ---------------------------------------------------------------- Paste Cell

namespace {

// The text on the system clipboard (CLIPBOARD, never PRIMARY). False after
// "Failed to open clipboard\n" when it cannot be opened; text is empty when
// it holds no text.
bool ReadPastedText(wxString& text) {
  if (ReadClipboardText(text)) return true;
  Message("Failed to open clipboard\n");
  return false;
}

wxString FieldLabel(CryptDBDocument* document, int col) {
  return FieldLabel(document->grid_frame->definition, col);
}

// "Please enter the object's " + the label of field 0 + " field": the
// refusal of an edit in an empty row outside its title.
void RefuseOutsideTitle(CryptDBDocument* document) {
  Message("Please enter the object's " + FieldLabel(document, 0) + " field");
}

void PasteIntoStoredRecord(CryptDBDocument* document, const wxString& pasted) {
  CryptDBGrid* frame = document->grid_frame;
  DBDefinition& d = frame->definition;
  const int row = d.current_row;
  const int col = d.current_column;
  const wxString title = d.current_title;
  if (col == 0 && wxString(pasted).Trim(true).Trim(false).empty()) {
    // A record always keeps a title.
    Message("You must enter a valid name for this entry\n");
    return;
  }
  InfoHog<DBString> record(document->Database(), RecordTable::kColumns + 1);
  if (!ReadStoredRecord(record, title)) return;
  RecordChangeScope scope;
  scope.Begin(document, ToUtf8(title));
  const wxString before = frame->grid->GetCellValue(row, col);
  frame->grid->SetCellValue(row, col, pasted);
  if (col != 0) {
    if (!ChangeStoredField(document, record, row, col, pasted, title)) {
      frame->grid->SetCellValue(row, col, before);
      record.ClearFields();
      return;
    }
  } else {
    DBString cell;
    const bool whole = Seal(pasted, cell);
    if (!record.ChangeKeyField(cell, 1)) {
      Message("Error changing key member to : " + pasted);
      frame->grid->SetCellValue(row, col, before);
      record.ClearFields();
      return;
    }
    if (!whole) frame->grid->SetCellValue(row, 0, StoredText(frame, cell));
    d.current_title = frame->grid->GetCellValue(row, 0);
  }
  record.ClearFields();
  document->Database()->Flush();
  scope.End(ToUtf8(frame->grid->GetCellValue(row, 0)), "update-record");
}

void PasteIntoEmptyRow(CryptDBDocument* document, const wxString& pasted) {
  CryptDBGrid* frame = document->grid_frame;
  DBDefinition& d = frame->definition;
  const int row = d.current_row;
  // Only a title makes a record: pasted text (often a password) never
  // becomes a record's title from another column.
  if (d.current_column != 0) {
    RefuseOutsideTitle(document);
    return;
  }
  if (wxString(pasted).Trim(true).Trim(false).empty()) {
    Message("You must enter a valid name for this entry\n");
    return;
  }
  InfoHog<DBString> record(document->Database(), RecordTable::kColumns);
  DBString title_cell;
  const bool whole = Seal(pasted, title_cell);
  const wxString title = whole ? pasted : StoredText(frame, title_cell);
  record.SetCell(0, title_cell);
  for (unsigned i = 1; i < RecordTable::kColumns; ++i) record.SetCell(i, DBString());
  if (record.Find()) {
    ProgramMessage(nullptr, "Item: ", title.utf8_str().data(), "\nalready exists in the database");
    return;
  }
  const UString name = ToUtf8(title);
  RecordChangeScope scope;
  scope.Begin(document, name);
  if (!record.Save(1)) {
    Message("Could not add object to the database\n");
    record.ClearFields();
    return;
  }
  record.ClearFields();
  frame->grid->SetCellValue(row, 0, title);
  d.current_title = title;
  document->Database()->Flush();
  if (scope.End(name, "add-record") != 0) return;
  StatusOut() << "Added entry " << title << " to the database\n";
}

}  // namespace

void PasteCellCommand() {
  RunningMark running;
  if (!running.ok()) return;
  CryptDBDocument* document = WritableDocument();
  if (document == nullptr) return;
  CommandHold hold(document->HoldId());
  DetailsFollow details(document);
  wxString pasted;
  if (!ReadPastedText(pasted)) return;
  CryptDBGrid* frame = document->grid_frame;
  frame->RememberCurrentRecord();
  const int row = frame->definition.current_row;
  if (row >= 0 && row < frame->grid->GetNumberRows() && frame->grid->IsRowShown(row) &&
      !pasted.empty()) {
    document->InstallKey();
    SetCellCompareIgnoreCase(true);
    const int col = frame->definition.current_column;
    if (!CellTextFits(pasted)) {
      // Refused whole, as the record form refuses it: never cut.
      Message(CellTextRefusedMessage(FieldLabel(document, col), pasted));
    } else if (!frame->definition.current_title.empty()) {
      PasteIntoStoredRecord(document, pasted);
    } else {
      PasteIntoEmptyRow(document, pasted);
    }
  }
  Wipe(pasted);
}

// ------------------------------------------------------------ Delete Record

namespace {

// Deletes the stored record titled title inside the open outer save;
// "Deleted item: " or "Could not find item: " in the status window. True
// when deleted.
bool DeleteStoredRecord(CryptDBDocument* document, const wxString& title) {
  InfoHog<DBString> record(document->Database(), RecordTable::kColumns + 1);
  const UString name = ToUtf8(title);
  RecordChangeScope scope;
  FindRecordByTitle(record, title);
  scope.Begin(document, name);
  if (!record.Delete()) {
    StatusOut() << "Could not find item: " << title << " in the database" << "\n";
    return false;
  }
  StatusOut() << "Deleted item: " << title << "\n";
  scope.End(name, "delete-record");
  return true;
}

void DeleteSelection(CryptDBDocument* document, wxWindow* parent) {
  CryptDBGrid* frame = document->grid_frame;
  wxGrid* grid = frame->grid;
  DBDefinition& d = frame->definition;
  if (!AskYesNo(parent, "Delete the selected items?\n")) return;
  if (!grid->IsSelection()) return;
  document->InstallKey();
  SetCellCompareIgnoreCase(true);
  UndoHistory& history = document->undo_history;
  const UndoAction* latest = history.UndoList().head();
  history.BeginAction(UString("Delete the selected items"));
  // One crash-safe save for the whole selection: after a crash the
  // database holds all of the deletions or none.
  gxDatabase* data = document->Database()->DataFile();
  BeginDatabaseSave(data);
  // The rows to delete: every shown row whose title cell is selected (rows
  // the filter hides are not deleted, even inside a selected block). They
  // are taken before anything changes the grid.
  std::vector<int> rows;
  for (int i = 0; i < grid->GetNumberRows(); ++i) {
    if (grid->IsInSelection(i, 0) && grid->IsRowShown(i)) rows.push_back(i);
  }
  for (int i : rows) {
    const wxString title = grid->GetCellValue(i, 0);
    if (!title.empty()) DeleteStoredRecord(document, title);
  }
  grid->BeginBatch();
  for (auto it = rows.rbegin(); it != rows.rend(); ++it) grid->DeleteRows(*it, 1);
  grid->EndBatch();
  history.EndAction();
  const bool pushed = history.UndoList().head() != latest;
  grid->ClearSelection();
  d.current_row = 0;
  d.current_column = 0;
  if (d.config.view_skip_lines != 0) {
    frame->ApplyCellBackground(1);
    frame->ApplySkipLines(1);
  }
  d.current_title = grid->GetNumberRows() > 0 ? grid->GetCellValue(0, 0) : wxString();
  document->Database()->Flush();
  EndOuterSave(document, data, pushed);
}

void DeleteCurrentRecord(CryptDBDocument* document, wxWindow* parent) {
  CryptDBGrid* frame = document->grid_frame;
  wxGrid* grid = frame->grid;
  DBDefinition& d = frame->definition;
  const wxString title = d.current_title;
  const int r = d.current_row;
  if (!AskYesNo(parent, "Delete item: " + title + "\n")) return;
  // The grid may have been loaded again meanwhile.
  if (r < 0 || r >= grid->GetNumberRows() || grid->GetCellValue(r, 0) != title) return;
  document->InstallKey();
  SetCellCompareIgnoreCase(true);
  InfoHog<DBString> record(document->Database(), RecordTable::kColumns + 1);
  const UString name = ToUtf8(title);
  RecordChangeScope scope;
  FindRecordByTitle(record, title);
  scope.Begin(document, name);
  if (!record.Delete()) {
    StatusOut() << "Could not find item: " << title << " in the database" << "\n";
    return;
  }
  StatusOut() << "Deleted item: " << title << "\n";
  document->Database()->Flush();
  if (scope.End(name, "delete-record") != 0) return;
  const int n = grid->GetNumberRows();
  grid->DeleteRows(r, 1);
  if (n == 1) {
    d.current_title.clear();
  } else if (r == n - 1) {
    d.current_row = r - 1;
    d.current_title = grid->GetCellValue(r - 1, 0);
  } else {
    d.current_row = r;
    const int last = grid->GetNumberRows() - 1;
    d.current_title = grid->GetCellValue(r == 0 || r == last ? r : r + 1, 0);
  }
  frame->RefreshRowColours(1);
}

}  // namespace

void DeleteRecordCommand(wxWindow* parent) {
  RunningMark running;
  if (!running.ok()) return;
  CryptDBDocument* document = WritableDocument();
  if (document == nullptr) return;
  CommandHold hold(document->HoldId());
  DetailsFollow details(document);
  if (DocumentHooks().close_display_records) DocumentHooks().close_display_records(document);
  CryptDBGrid* frame = document->grid_frame;
  frame->RememberCurrentRecord();
  if (frame->grid->IsSelection()) {
    DeleteSelection(document, parent);
  } else if (!frame->definition.current_title.empty()) {
    DeleteCurrentRecord(document, parent);
  }
}

int DeleteRecordTitled(CryptDBDocument* document, const wxString& title) {
  if (document == nullptr || document->grid_frame == nullptr || document->Database() == nullptr) {
    return 0;
  }
  CryptDBGrid* frame = document->grid_frame;
  document->InstallKey();
  SetCellCompareIgnoreCase(true);
  InfoHog<DBString> record(document->Database(), RecordTable::kColumns + 1);
  const UString name = ToUtf8(title);
  RecordChangeScope scope;
  FindRecordByTitle(record, title);
  scope.Begin(document, name);
  if (!record.Delete()) {
    StatusOut() << "Could not find item: " << title << " in the database" << "\n";
    return 0;
  }
  document->Database()->Flush();
  if (scope.End(name, "delete-record") != 0) return -1;
  StatusOut() << "Deleted item: " << title << "\n";
  const int row = frame->FindTitleRow(title);
  if (row >= 0) {
    frame->grid->DeleteRows(row, 1);
    frame->RefreshRowColours(1);
  }
  return 1;
}

// ------------------------------------------------------------ Undo and Redo

void UndoOrRedo(CryptDBDocument* document, int redo) {
  if (document == nullptr || !IsOpenDocument(document) || document->grid_frame == nullptr) return;
  gxObjectDatabase* db = document->Database();
  if (db == nullptr) return;
  RunningMark running;
  if (!running.ok()) return;
  CommandHold hold(document->HoldId());
  DetailsFollow details(document);
  UndoHistory& history = document->undo_history;
  // A group still collecting steps belongs to a change still running (an
  // import, a merge, a deletion of several records that let events run):
  // it is neither closed nor taken back from under it.
  if (history.OpenAction() != nullptr) return;
  const UString description = redo ? history.RedoDescription() : history.UndoDescription();
  if (description.length() == 0) return;
  const SecureBuffer& key = document->grid_frame->definition.key;
  document->InstallKey();
  gxDatabase* data = db->DataFile();
  const UndoAction* action = redo ? history.RedoList().head() : history.UndoList().head();
  BeginDatabaseSave(data);
  UString error;
  const int result = redo ? history.Redo(db, key, error) : history.Undo(db, key, error);
  const bool failed = result != 0;
  db->Flush();
  UpdateDatabaseMac(document);
  LogDocumentEvent(document, redo ? "redo" : "undo", UString(), failed ? 0 : 1, error.c_str());
  const int saved = EndSaveAndReport(data);
  // A step whose save failed left the database as it was: the step stays
  // to be made again (the failure has been reported).
  if (saved != 0 && !failed) history.PutBack(action, redo);
  const wxString what = redo ? "Redo" : "Undo";
  if (failed) {
    Message(what + " of \"" + wxString::FromUTF8(description.c_str()) + "\" failed: " +
            wxString::FromUTF8(error.c_str()));
  } else if (saved == 0 && MainWindow() != nullptr) {
    StatusOut() << what << ": " << description << "\n";
  }
  // Whatever happened, the grid shows what the database holds now.
  document->grid_frame->Reload(1);
}

UndoMenuState UndoMenuFor(const wxWindow* active_child, int redo) {
  UndoMenuState state;
  const CryptDBDocument* document = nullptr;
  for (CryptDBDocument* d : TheOpenDocumentList()) {
    if (static_cast<const wxWindow*>(d) == active_child) document = d;
  }
  UString description;
  // Not while a group of steps is still open (a change still running).
  if (document != nullptr && document->grid_frame != nullptr && document->Database() != nullptr &&
      document->undo_history.OpenAction() == nullptr) {
    description = redo ? document->undo_history.RedoDescription()
                       : document->undo_history.UndoDescription();
  }
  state.enabled = description.length() > 0;
  state.label = redo ? "Redo" : "Undo";
  if (state.enabled) state.label += " " + wxString::FromUTF8(description.c_str());
  state.label += redo ? "\tCtrl-Y" : "\tCtrl-Z";
  return state;
}
