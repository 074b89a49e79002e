// Saving an edit typed into a grid cell: a new record typed into a spare
// row, a changed title, or a changed field of a stored record. The edit is
// sealed with the document's own key, installed first. The grid never keeps
// a text the database does not hold: when the edit is not stored, the cell
// gets back the text it had before (a save whose commit failed reloads the
// whole grid from the database instead).
#include <wx/grid.h>

#include "appservices/command_hold.h"
#include "appservices/main_window_services.h"
#include "document/edit/cell_text_limit.h"
#include "document/edit/record_change_scope.h"
#include "document/grid/crypt_db_grid.h"
#include "document/grid/title_fold.h"
#include "document/window/crypt_db_document.h"
#include "document/window/open_documents.h"
#include "securedb/format/current_key.h"
#include "securedb/format/db_definition.h"
#include "securedb/format/record.h"
#include "storage/program_message.h"
#include "storage/secret_string.h"

namespace {

UString ToUtf8(const wxString& text) { return UString(text.utf8_str().data()); }

void Message(const wxString& text) { ProgramMessage(nullptr, text.utf8_str().data(), " ", " "); }

// The edited cell gets back its text from before the edit.
void PutBack(CryptDBGrid* frame, int row, int col, const wxString& before) {
  frame->grid->SetCellValue(row, col, before);
}
void PutBack(CryptDBGrid* frame, const wxGridEvent& edit) {
  PutBack(frame, edit.GetRow(), edit.GetCol(), edit.GetString());
}

void CloseDisplayRecords(CryptDBDocument* document) {
  if (DocumentHooks().close_display_records) DocumentHooks().close_display_records(document);
}

int AddTypedRecord(CryptDBDocument* document, const wxString& title) {
  CryptDBGrid* frame = document->grid_frame;
  const int row = frame->definition.current_row;
  StatusOut() << "Adding object to the database: " << title << "\n";
  CloseDisplayRecords(document);
  InfoHog<DBString> record(document->Database(), RecordTable::kColumns);
  if (!document->ReadRowRecord(record)) {
    Message("Could not add new object to the database\n");
    PutBack(frame, row, 0, wxString());
    return 0;
  }
  const UString name = ToUtf8(title);
  RecordChangeScope scope;
  scope.Begin(document, name);
  if (!record.Save(1)) {
    Message("Could not write new object to the database\n");
    PutBack(frame, row, 0, wxString());
    return 0;
  }
  document->Database()->Flush();
  if (scope.End(name, "add-record") != 0) return 0;
  StatusOut() << "Added new object : " << title << " to the database" << "\n";
  frame->definition.current_title = title;
  if (IsUrlText(title)) {
    frame->Table()->SetCellTextColour(row, 0, frame->HyperlinkColour());
    frame->Table()->SetCellFont(row, 0, frame->HyperlinkFont());
  }
  return 1;
}

int ChangeTitle(CryptDBDocument* document, const wxString& new_title) {
  CryptDBGrid* frame = document->grid_frame;
  DBDefinition& d = frame->definition;
  const wxString old_title = d.title_before_edit;
  const int row = d.current_row;
  StatusOut() << "Changing key member: " << old_title << "\n";
  CloseDisplayRecords(document);
  InfoHog<DBString> stored(document->Database(), RecordTable::kColumns);
  if (!FindRecordByTitle(stored, old_title) || stored.ReadCurrent() != 1) {
    StatusOut() << "Could not change object " << old_title << "\n"
                << "Object not found in the database" << "\n";
    PutBack(frame, row, 0, old_title);
    return 0;
  }
  InfoHog<DBString> edited(document->Database(), RecordTable::kColumns);
  // Fields the row leaves empty keep the stored cells.
  edited.CopyFrom(stored);
  if (!document->ReadRowRecord(edited)) {
    PutBack(frame, row, 0, old_title);
    return 0;
  }
  RecordChangeScope scope;
  scope.Begin(document, ToUtf8(old_title));
  if (!stored.ChangeObject(edited)) {
    StatusOut() << "Could not change " << old_title << " to " << new_title << " in the database"
                << "\n";
    PutBack(frame, row, 0, old_title);
    return 0;
  }
  if (IsUrlText(old_title)) {
    frame->Table()->SetCellTextColour(row, 0, frame->TextColour());
    frame->Table()->SetCellFont(row, 0, frame->TextFont());
  }
  StatusOut() << "Changed " << old_title << " to " << new_title << "\n";
  document->Database()->Flush();
  if (scope.End(ToUtf8(new_title), "update-record") != 0) return 0;
  if (IsUrlText(new_title)) {
    frame->Table()->SetCellTextColour(row, 0, frame->HyperlinkColour());
    frame->Table()->SetCellFont(row, 0, frame->HyperlinkFont());
  }
  return 1;
}

int ChangeField(CryptDBDocument* document, int row, int col, const wxString& title,
                const wxGridEvent& edit) {
  CryptDBGrid* frame = document->grid_frame;
  CloseDisplayRecords(document);
  InfoHog<DBString> stored(document->Database(), RecordTable::kColumns);
  if (!FindRecordByTitle(stored, title)) {
    StatusOut() << "Could not change object " << title << "\n"
                << "Object not found in the database" << "\n";
    PutBack(frame, edit);
    return 0;
  }
  wxString text = frame->grid->GetCellValue(row, col);
  const ScopedWipe wipe_text(text);
  const wxScopedCharBuffer utf8 = text.utf8_str();
  DBString cell;
  const int whole = cell.SetString(utf8.data(), static_cast<std::uint32_t>(utf8.length()));
  wxSecureZeroMemory(const_cast<char*>(utf8.data()), utf8.length());
  if (whole != 1 && !text.empty()) {
    // Checked before; a seal that still cuts is refused all the same.
    Message(CellTextRefusedMessage(FieldLabel(frame->definition, col), text));
    PutBack(frame, edit);
    return 0;
  }
  const UString name = ToUtf8(title);
  RecordChangeScope scope;
  scope.Begin(document, name);
  const wxString row_title = frame->grid->GetCellValue(row, 0);
  if (!stored.ChangeField(cell.data(), kCellSize, static_cast<unsigned>(col), 1)) {
    StatusOut() << "Could not update item: " << row_title << " in the database" << "\n";
    PutBack(frame, edit);
    return 0;
  }
  frame->Table()->SetCellTextColour(row, col, frame->TextColour());
  frame->Table()->SetCellFont(row, col, frame->TextFont());
  StatusOut() << "Updated item: " << row_title << "\n";
  document->Database()->Flush();
  if (scope.End(name, "update-record") != 0) return 0;
  if (IsUrlText(text)) {
    frame->Table()->SetCellTextColour(row, col, frame->HyperlinkColour());
    frame->Table()->SetCellFont(row, col, frame->HyperlinkFont());
  }
  return 1;
}

}  // namespace

int SaveEditedCell(CryptDBDocument* document, const wxGridEvent& event) {
  const int row = event.GetRow();
  int col = event.GetCol();
  if (document == nullptr || document->grid_frame == nullptr || document->Database() == nullptr) {
    return 0;
  }
  // The messages below are modal: a lock asked meanwhile waits for the edit.
  CommandHold hold(document->HoldId());
  // The edit is sealed with this document's key, whichever document is
  // active or was looked up last.
  document->InstallKey();
  SetCellCompareIgnoreCase(true);
  CryptDBGrid* frame = document->grid_frame;
  DBDefinition& d = frame->definition;
  wxGrid* grid = frame->grid;
  if (!d.writable) {
    ProgramMessage(nullptr, ReadOnlyRefusal(document).c_str());
    PutBack(frame, event);
    return 0;
  }
  d.current_title = grid->GetCellValue(d.current_row, 0);
  d.current_row = row;
  d.current_column = col;
  wxString title = d.current_title;

  const wxString row_title = grid->GetCellValue(row, 0);
  if (row_title.empty()) {
    char buffer[kCellSize + 1];
    const wxString label = wxString::FromUTF8(d.config.GetFieldName(0, buffer));
    Message("Please enter the object's " + label + " field");
    grid->SetCellValue(row, col, wxString());
    return 0;
  }
  {
    // A text the field cannot hold whole is refused, never cut.
    wxString typed = grid->GetCellValue(row, col);
    const bool fits = CellTextFits(typed);
    if (!fits) {
      Message(CellTextRefusedMessage(FieldLabel(d, col), typed));
      PutBack(frame, event);
    }
    WipeWxString(typed);
    if (!fits) return 0;
  }
  if (col == 0) {
    const wxString new_title = row_title;
    const int rows = grid->GetNumberRows();
    // Another row with the title, above or below the edited one.
    for (int r = 0; r < rows; ++r) {
      if (r == row || !TitlesEqualFolded(grid->GetCellValue(r, 0), new_title)) continue;
      char buffer[kCellSize + 1];
      Message(wxString::FromUTF8(d.config.GetFieldName(0, buffer)) + ": " + new_title + "\n" +
              "already exists in the database");
      grid->SetCellValue(row, 0, d.new_row == 1 ? wxString() : d.title_before_edit);
      return 0;
    }
    if (d.new_row == 1) return AddTypedRecord(document, new_title);
    if (d.editing == 1) return ChangeTitle(document, new_title);
    StatusOut() << "Unknown status" << "\n";
    PutBack(frame, event);
    return 0;
  }
  int field_row = row;
  if (title != d.title_before_edit && !d.title_before_edit.empty()) {
    title = d.title_before_edit;
    field_row = document->edit_cell_row;
    col = document->edit_cell_column;
  }
  return ChangeField(document, field_row, col, title, event);
}
