#include "app/record_browse_commands.h"

#include <wx/frame.h>
#include <wx/srchctrl.h>
#include <wx/weakref.h>

#include <functional>

#include "appservices/command_hold.h"
#include "appservices/command_ids.h"
#include "appservices/main_window_services.h"
#include "dialogs/record/display_panel.h"
#include "dialogs/record/find_panel.h"
#include "document/window/crypt_db_document.h"
#include "document/window/open_documents.h"
#include "output/print/document_print.h"
#include "output/window/csv_document_commands.h"
#include "storage/program_message.h"

namespace {

wxWeakRef<DisplayPanel> g_display;
wxWeakRef<FindPanel> g_find;

// Display Records: every record of the active database, in title order. It
// only reads, so a read-only database shows its records too.
void OnDisplayRecords() {
  if (!CheckOpenDatabase(1, 0)) return;
  CryptDBDocument* document = GetActiveDocument();
  if (document == nullptr) {
    ProgramMessage(nullptr, "No database is currently open\n", " ", " ");
    return;
  }
  DisplayPanel* display = g_display.get();
  if (display == nullptr) return;
  {
    // Building the list lets events run: a close asked meanwhile waits, and
    // then nothing is shown.
    CommandHold hold(document->HoldId());
    SetStatusField0("Building the display list...");
    document->BuildRecordAddressList();
    SetStatusField0(" ");
    if (ClosePending(document->HoldId())) return;
  }
  display->ShowFirst(document);
}

void OnFind() {
  if (!CheckOpenDatabase(1, 0)) return;
  if (FindPanel* find = g_find.get()) find->ShowCurrentDocument();
}

void OnSearchRecords(wxFrame* frame) {
  CryptDBDocument* document = GetActiveDocument();
  if (document != nullptr && document->search_box != nullptr) {
    document->search_box->SetFocus();
    document->search_box->SelectAll();
    return;
  }
  wxCommandEvent find(wxEVT_MENU, kCmdFind);
  find.SetEventObject(frame);
  frame->GetEventHandler()->ProcessEvent(find);
}

void SetDocumentHooks() {
  DocumentWindowHooks& hooks = DocumentHooks();
  hooks.close_display_records = [](CryptDBDocument* document) {
    if (DisplayPanel* display = g_display.get()) display->CloseFor(document);
  };
  hooks.record_saved = [](CryptDBDocument* document, const InfoHog<DBString>& record) {
    if (DisplayPanel* display = g_display.get()) display->RecordSaved(document, record);
  };
  // Chained once: the dialogs of whichever main window lives now.
  static bool chained = false;
  if (chained) return;
  chained = true;
  std::function<void(CryptDBDocument*)> before = hooks.document_closed;
  hooks.document_closed = [before](CryptDBDocument* document) {
    if (before) before(document);
    // The dialogs hold the document's plaintext: none stays behind it.
    if (DisplayPanel* display = g_display.get()) display->CloseFor(document);
    if (FindPanel* find = g_find.get()) find->ForgetDocument(document);
  };
}

}  // namespace

DisplayPanel* TheDisplayPanel() { return g_display.get(); }
FindPanel* TheFindPanel() { return g_find.get(); }

void BindRecordBrowseCommands(wxFrame* frame) {
  auto* display = new DisplayPanel(frame);
  g_display = display;
  g_find = new FindPanel(frame, display);
  SetDocumentHooks();
  DisplayPanelHooks& actions = TheDisplayPanelHooks();
  // The dialog's document is the active one when these run. The export
  // writes the records of the display list, in list order.
  actions.export_csv = [](wxWindow* parent) { ExportCsv(parent); };
  actions.print = [frame](wxWindow*) { RunPrintOptions(frame); };

  frame->Bind(wxEVT_MENU, [](wxCommandEvent&) { OnDisplayRecords(); }, kCmdDisplayRecords);
  frame->Bind(wxEVT_MENU, [](wxCommandEvent&) { OnFind(); }, kCmdFind);
  frame->Bind(wxEVT_MENU, [frame](wxCommandEvent&) { OnSearchRecords(frame); }, kCmdSearchRecords);
}
