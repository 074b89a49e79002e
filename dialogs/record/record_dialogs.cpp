/*
 * Keeps the single Add Record and Edit Record dialogs behind weak references, so a dialog
 * destroyed with its parent reads back as null and each entry point checks for that.
 * CreateRecordEditDialogs builds both and installs the document hooks once. The Edit command and a
 * double click on the grid both reach the dialog through OpenEditDialog, and a closing document
 * empties any dialog still showing it.
 */
#include "dialogs/record/record_dialogs.h"

#include <functional>

#include <wx/grid.h>
#include <wx/weakref.h>

#include "appservices/main_window_services.h"
#include "dialogs/record/add_panel.h"
#include "dialogs/record/change_panel.h"
#include "document/grid/crypt_db_grid.h"
#include "document/window/crypt_db_document.h"
#include "document/window/open_documents.h"
#include "securedb/format/record.h"
#include "storage/program_message.h"

namespace {

// wxWeakRef turns null when the dialog window is destroyed.
wxWeakRef<AddPanel> g_add_panel;
wxWeakRef<ChangePanel> g_change_panel;

void OpenEditDialog(CryptDBDocument* document, const InfoHog<DBString>& record) {
  ChangePanel* panel = g_change_panel.get();
  if (panel == nullptr) return;
  panel->SetRecord(record);
  panel->ShowCurrentRecord(document);
}

void InstallHooks() {
  // A second call leaves the hooks alone, so document_closed is not wrapped around itself twice.
  static bool installed = false;
  if (installed) return;
  installed = true;
  DocumentWindowHooks& hooks = DocumentHooks();
  hooks.open_add_record = [] { OpenAddRecordCommand(); };
  hooks.open_edit_record = [](CryptDBDocument* document, InfoHog<DBString>& record) {
    // A double click on a title: the dialog could not save to a database
    // opened read-only, so it does not open on one.
    if (document != nullptr && document->grid_frame != nullptr &&
        !document->grid_frame->definition.writable) {
      ProgramMessage(nullptr, ReadOnlyRefusal(document).c_str());
      return;
    }
    OpenEditDialog(document, record);
  };
  // The hook already set is kept and called first, so earlier listeners still run.
  std::function<void(CryptDBDocument*)> before = hooks.document_closed;
  hooks.document_closed = [before](CryptDBDocument* document) {
    if (before) before(document);
    // The forms hold the document's plaintext: none stays behind it.
    if (AddPanel* add = g_add_panel.get()) {
      if (add->Document() == document) add->Empty();
    }
    if (ChangePanel* change = g_change_panel.get()) {
      if (change->Document() == document) change->Empty();
    }
  };
}

}  // namespace

void CreateRecordEditDialogs(wxWindow* main_window) {
  if (g_add_panel.get() == nullptr) g_add_panel = new AddPanel(main_window);
  if (g_change_panel.get() == nullptr) g_change_panel = new ChangePanel(main_window);
  InstallHooks();
}

AddPanel* TheAddPanel() { return g_add_panel.get(); }
ChangePanel* TheChangePanel() { return g_change_panel.get(); }

void OpenAddRecordCommand() {
  AddPanel* panel = g_add_panel.get();
  if (panel == nullptr) return;
  // With no active document the dialog opens without the check.
  if (GetActiveDocument() != nullptr && !CheckOpenDatabase(0, 1)) return;
  panel->Open();
}

void OpenEditRecordCommand() {
  if (!CheckOpenDatabase(1, 1)) return;
  CryptDBDocument* document = GetActiveDocument();
  if (document == nullptr) {
    ProgramMessage(nullptr, "No database is currently open\n", " ", " ");
    return;
  }
  // Display Records is closed before the record is loaded for editing.
  if (DocumentHooks().close_display_records) DocumentHooks().close_display_records(document);
  CryptDBGrid* frame = document->grid_frame;
  const int row = frame->definition.current_row;
  // current_row can be -1 or past the last row; nothing opens then.
  if (row < 0 || row >= frame->grid->GetNumberRows()) return;
  // Column 0 holds the title, the key the record is looked up by.
  const wxString title = frame->grid->GetCellValue(row, 0);
  InfoHog<DBString> record(document->Database(), RecordTable::kColumns);
  if (FindRecordByTitle(record, title)) {
    if (record.ReadCurrent()) {
      OpenEditDialog(document, record);
    } else {
      StatusOut() << "Error reading item: " << title << " in the database" << "\n";
    }
  } else {
    StatusOut() << "Could not find item: " << title << " in the database" << "\n";
  }
  // Runs on every path, found or not, so the decrypted cells do not stay in record.
  record.ClearFields();
}

void EmptyRecordEditDialogs() {
  if (AddPanel* add = g_add_panel.get()) add->Empty();
  if (ChangePanel* change = g_change_panel.get()) change->Empty();
}
