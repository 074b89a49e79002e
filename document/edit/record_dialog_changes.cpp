/*
 * Carries out the Add Record and Edit Record changes on a document's database. Each change takes a
 * CommandHold, refuses work when the document's files changed, installs the document's key and
 * turns on case-blind cell comparison before it seals or compares cells. It then writes inside a
 * RecordChangeScope, so the undo step, the access event and the commit go together. The grid is
 * touched only after End returns 0. Texts are sealed cell by cell with SealText and read back with
 * FieldText.
 */
#include "document/edit/record_dialog_changes.h"

#include <wx/grid.h>

#include "appservices/command_hold.h"
#include "appservices/main_window_services.h"
#include "document/edit/cell_text_limit.h"
#include "document/edit/record_change_scope.h"
#include "document/grid/crypt_db_grid.h"
#include "document/open/changed_database_files.h"
#include "document/window/crypt_db_document.h"
#include "document/window/details_pane.h"
#include "document/window/open_documents.h"
#include "securedb/format/current_key.h"
#include "securedb/format/db_definition.h"
#include "securedb/format/record.h"
#include "storage/program_message.h"
#include "storage/secret_string.h"
#include "storage/secure_buffer.h"
#include "storage/stored_text.h"
#include "storage/text_compare.h"

namespace {

void Message(const wxString& text) { ProgramMessage(nullptr, text.utf8_str().data(), " ", " "); }

UString ToUtf8(const wxString& text) { return UString(text.utf8_str().data()); }

// Seals text (UTF-8) into cell with the current key; an empty text leaves
// the cell empty. The converted bytes are wiped.
void SealText(const wxString& text, DBString& cell) {
  if (text.empty()) return;
  const wxScopedCharBuffer utf8 = text.utf8_str();
  cell.SetString(utf8.data(), static_cast<std::uint32_t>(utf8.length()));
  // The UTF-8 copy held plaintext, so it is zeroed through a const_cast once it is sealed.
  wxSecureZeroMemory(const_cast<char*>(utf8.data()), utf8.length());
}

// The opened text of field i (current key); empty when there is none.
wxString FieldText(const InfoHog<DBString>& record, unsigned i) {
  SecureBuffer text;
  // Any result other than kCellHasText, or zero bytes, gives the empty text.
  if (GetRecordFieldText(record, i, text) != kCellHasText || text.length() == 0) return wxString();
  return DecodeStoredText(reinterpret_cast<const char*>(text.data()), text.length());
}

bool HasFullTitleCell(const InfoHog<DBString>& record) {
  // Without a cell in field 0 there is no title to look the record up by, so callers do nothing
  // with such a record.
  return record.FieldCount() > 0 && record.IsCellField(0);
}

}  // namespace

bool RecordTextsFit(CryptDBDocument* document, const RecordTexts& texts) {
  for (unsigned i = 0; i < texts.size(); ++i) {
    // Stops at the first text that does not fit, so one box is shown at most. For example, with
    // fields 2 and 5 both too long, only field 2's label is named.
    if (CellTextFits(texts[i])) continue;
    const int col = static_cast<int>(i);
    // Without a grid, the default label is used, since the database's labels are read through the
    // grid's definition.
    const wxString label = document != nullptr && document->grid_frame != nullptr
                               ? FieldLabel(document->grid_frame->definition, col)
                               : wxString::FromUTF8(DBDefinition::DefaultFieldName(col));
    Message(CellTextRefusedMessage(label, texts[i]));
    return false;
  }
  return true;
}

int AddRecordFromTexts(CryptDBDocument* document, const RecordTexts& texts) {
  if (document == nullptr || document->grid_frame == nullptr || document->Database() == nullptr) {
    return 0;
  }
  CommandHold hold(document->HoldId());
  // Files replaced or cut short by another program take no record: the
  // dialog keeps its text (after a reload, Save adds it to the database
  // now at the path).
  if (CheckDocumentFiles(document) != DocumentFilesState::kUnchanged) return 0;
  // Installed before any sealing, so the fit check, the sealed cells and Find all use this
  // document's key.
  document->InstallKey();
  SetCellCompareIgnoreCase(true);
  const wxString& title = texts[0];
  wxString trimmed = title;
  // Trimming only decides whether the title is blank; the untrimmed title is sealed and stored, so
  // "  Bank " keeps its spaces.
  trimmed.Trim(true).Trim(false);
  if (trimmed.empty()) {
    Message("You must enter a valid name for this entry\n");
    return 0;
  }

  if (!RecordTextsFit(document, texts)) return 0;
  InfoHog<DBString> record(document->Database(), RecordTable::kColumns);
  for (unsigned i = 0; i < static_cast<unsigned>(RecordTable::kColumns); ++i) {
    DBString cell;
    SealText(texts[i], cell);
    record.SetCell(i, cell);
  }
  // Find runs with the case-blind comparison set above.
  if (record.Find()) {
    const wxScopedCharBuffer utf8 = title.utf8_str();
    ProgramMessage(nullptr, "Item: ", utf8.data(), "\nalready exists in the database");
    return 0;
  }

  const UString name = ToUtf8(title);
  RecordChangeScope scope;
  // Begun before the write, so the before-image is read while the record is still absent. If Save
  // fails, the scope's destructor ends the save it opened.
  scope.Begin(document, name);
  if (!record.Save(1)) {
    Message("Could not add object to the database\n");
    return 0;
  }
  document->Database()->Flush();
  // A nonzero result means the change was not committed and End has already reported it, so no row
  // is inserted.
  if (scope.End(name, "add-record") != 0) return 0;
  StatusOut() << "Added entry " << title << " to the database\n";
  document->grid_frame->InsertRecordRow(record);
  document->details_pane->ShowRecord(document->GetSelectedRecordRow());
  return 1;
}

std::unique_ptr<InfoHog<DBString>> FindStoredRecord(CryptDBDocument* document,
                                                    const InfoHog<DBString>& record) {
  if (document == nullptr || document->Database() == nullptr || !HasFullTitleCell(record)) {
    return nullptr;
  }
  document->InstallKey();
  SetCellCompareIgnoreCase(true);
  wxString title = FieldText(record, 0);
  InfoHog<DBString> found(document->Database(), RecordTable::kColumns);
  // An empty title never searches; the title copy is wiped whether or not a record was found.
  const bool ok = !title.empty() && found.FindByTitle(title);
  WipeWxString(title);
  if (!ok) return nullptr;
  // A detached copy is returned, so the lookup object can go out of scope; a failed copy counts as
  // not found.
  auto copy = std::make_unique<InfoHog<DBString>>(nullptr, found.FieldCount());
  if (!copy->CopyFrom(found, 1)) return nullptr;
  return copy;
}

void SealRecordTexts(InfoHog<DBString>& record, const RecordTexts& texts) {
  for (unsigned i = 0; i < texts.size(); ++i) {
    DBString cell;
    SealText(texts[i], cell);
    // A text beyond the record's field count is sealed and then dropped.
    if (i < record.FieldCount()) record.SetCell(i, cell);
  }
}

bool RecordHoldsTexts(const InfoHog<DBString>& record, const RecordTexts& texts) {
  for (unsigned i = 0; i < texts.size(); ++i) {
    // A form shows line breaks as LF only.
    wxString stored = FieldText(record, i);
    // For example, a stored "a\r\nb" compares equal to the form's "a\nb".
    JoinCrLf(stored);
    const bool same = stored == texts[i];
    WipeWxString(stored);
    if (!same) return false;
  }
  return true;
}

RecordUpdate UpdateRecordFromDialog(CryptDBDocument* document, InfoHog<DBString>& edited,
                                    const InfoHog<DBString>& unchanged, const wxString& title_text) {
  if (document == nullptr || document->grid_frame == nullptr || document->Database() == nullptr) {
    return RecordUpdate::kNothing;
  }
  if (!HasFullTitleCell(edited) || !HasFullTitleCell(unchanged)) return RecordUpdate::kNothing;
  CommandHold hold(document->HoldId());
  // Files replaced or cut short by another program take no change.
  if (CheckDocumentFiles(document) != DocumentFilesState::kUnchanged) {
    return RecordUpdate::kFilesChanged;
  }
  document->InstallKey();
  SetCellCompareIgnoreCase(true);
  CryptDBGrid* frame = document->grid_frame;

  const wxString new_title = FieldText(edited, 0);
  const wxString old_title = FieldText(unchanged, 0);
  const UString new_name = ToUtf8(new_title);
  const UString old_name = ToUtf8(old_title);
  // A change of letter case only is no change of title.
  const bool title_changed = CaseCompareText(new_name.c_str(), old_name.c_str()) != 0;
  // The clash check runs against the grid's rows, before anything is written.
  if (title_changed && frame->FindTitleRow(new_title) >= 0) {
    Message("Error changing " + old_title + "\n" + "The database " + new_title +
            " object already exists" + "\n");
    return RecordUpdate::kTitleTaken;
  }

  // The stored record is changed through a copy, so that the loaded record
  // stays as it was whatever happens.
  InfoHog<DBString> stored(document->Database(), RecordTable::kColumns);
  // Returns before the scope begins, so no save is opened.
  if (!stored.CopyFrom(unchanged, 1)) return RecordUpdate::kNothing;
  RecordChangeScope scope;
  // Begun under the old title, which locates the before-image; End gets the new title for the undo
  // step.
  scope.Begin(document, old_name);
  if (!stored.ChangeObject(edited)) {
    StatusOut() << "Could not update item: " << title_text << " in the database" << "\n";
    Message("Error updating " + old_title + "\n" + "Database object was not changed" + "\n");
    // The scope's destructor ends the save left open here.
    return RecordUpdate::kFailed;
  }
  StatusOut() << "Updated item: " << title_text << "\n";
  document->Database()->Flush();
  if (scope.End(new_name, "update-record") != 0) return RecordUpdate::kNotCommitted;

  DBDefinition& d = frame->definition;
  if (title_changed) {
    int row = frame->FindTitleRow(old_title);
    // If the grid no longer shows the old title, the remembered current row is used; the row is
    // deleted only when it is in range.
    if (row < 0) row = d.current_row;
    if (row >= 0 && row < frame->grid->GetNumberRows()) frame->grid->DeleteRows(row, 1);
    // The record goes in at its index position, which may differ from the deleted row. The current
    // row keeps the old index, and the current title is read from whatever sits there now.
    frame->InsertRecordRow(edited);
    if (row >= 0 && row < frame->grid->GetNumberRows()) {
      d.current_row = row;
      d.current_title = frame->grid->GetCellValue(row, 0);
    }
  } else {
    int row = frame->FindTitleRow(new_title);
    if (row < 0) row = d.current_row;
    frame->FillRow(edited, row);
    frame->ForceRefresh();
  }
  document->details_pane->ShowRecord(document->GetSelectedRecordRow());
  // Called only when a record_saved hook is set.
  if (DocumentHooks().record_saved) DocumentHooks().record_saved(document, edited);
  return RecordUpdate::kSaved;
}
