/*
 * Runs the Display Records dialog over a document's display list, whose nodes each hold a record's
 * address as an LEInt64. ShowFirst starts at the head and opens the dialog; Move steps and wraps;
 * ShowRecord writes the address of the record it shows back into the current node, so the node
 * follows records that moved. Each action first checks, through HasDocument, MayRun and
 * ActivateDocument, that the remembered document is still open, that its command may run and that
 * it is the active one. CloseDialog is the one way out, resetting shown_, document_ and the form
 * together.
 */
#include "dialogs/record/display_panel.h"

#include <wx/button.h>
#include <wx/filefn.h>
#include <wx/msgdlg.h>
#include <wx/sizer.h>

#include <memory>

#include "appservices/app_settings.h"
#include "appservices/command_gate.h"
#include "appservices/command_hold.h"
#include "appservices/command_ids.h"
#include "appservices/icons/icon_bundles.h"
#include "appservices/main_window_services.h"
#include "appservices/window_fit.h"
#include "dialogs/password/record_field_ctrl.h"
#include "document/commands/record_commands.h"
#include "document/grid/crypt_db_grid.h"
#include "document/window/crypt_db_document.h"
#include "document/window/open_documents.h"
#include "securedb/format/current_key.h"
#include "securedb/format/db_definition.h"
#include "securedb/format/record.h"
#include "storage/gx_database.h"
#include "storage/program_message.h"

namespace {

// Caption, system menu, close box and a resizable border, with no minimise or maximise box.
constexpr long kDisplayPanelStyle = wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX | wxRESIZE_BORDER;
constexpr int kMarginDIP = 12;
constexpr int kGapDIP = 6;
constexpr int kGroupGapDIP = 16;

// ProgramMessage takes a C string, so the text goes through UTF-8.
void Message(const wxString& text) { ProgramMessage(nullptr, text.utf8_str().data(), " ", " "); }

// The optional icon is a 16 pixel bundle set left of the label; gap is the left margin, so the
// first button of a row passes 0.
wxButton* AddButton(wxWindow* parent, wxSizer* row, int id, const wxString& label,
                    const char* icon, int gap) {
  auto* button = new wxButton(parent, id, label);
  if (icon != nullptr) {
    button->SetBitmap(GetSvgIconBundle(icon, 16), wxLEFT);
  }
  row->Add(button, 0, wxALIGN_CENTER_VERTICAL | wxLEFT, gap);
  return button;
}

// The text the Title control shows, as the record's title.
wxString ShownTitle(RecordForm& form) { return form.Value(0); }

}  // namespace

// A function-local static: made on first call, then the one instance every caller shares.
DisplayPanelHooks& TheDisplayPanelHooks() {
  static DisplayPanelHooks hooks;
  return hooks;
}

DisplayPanel::DisplayPanel(wxWindow* parent)
    : wxDialog(parent, kDisplayPanelId, "Display Records", wxDefaultPosition, wxDefaultSize,
               kDisplayPanelStyle) {
  SetIcons(wxIconBundle());
  auto* outer = new wxBoxSizer(wxVERTICAL);
  auto* form_sizer = new wxBoxSizer(wxVERTICAL);
  form_.Create(this, form_sizer, 1);
  outer->Add(form_sizer, 1, wxEXPAND | wxALL, FromDIP(kMarginDIP));

  auto* row = new wxBoxSizer(wxHORIZONTAL);
  const int gap = FromDIP(kGapDIP);
  AddButton(this, row, kDisplayPriorId, "Prior", nullptr, 0);
  AddButton(this, row, kDisplayNextId, "Next", nullptr, gap);
  row->AddSpacer(FromDIP(kGroupGapDIP));
  AddButton(this, row, kDisplayEditId, "Edit...", "edit", gap);
  AddButton(this, row, kDisplayDeleteId, "Delete", "delete", gap);
  AddButton(this, row, kDisplayExportId, "Export...", nullptr, gap);
  AddButton(this, row, kDisplayPrintId, "Print...", "print", gap);
  row->AddStretchSpacer(1);
  AddButton(this, row, wxID_CANCEL, "Close", nullptr, gap);
  outer->Add(row, 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, FromDIP(kMarginDIP));

  SetSizer(outer);
  // Escape sends wxID_CANCEL, which is bound to OnClose below.
  SetEscapeId(wxID_CANCEL);
  ArrangeWhenShown(this, parent, kFitWhenShown | kCentreWhenShown);
  // The dialog stays hidden until ShowCurrentDocument runs it.
  Hide();

  Bind(wxEVT_BUTTON, &DisplayPanel::OnPrior, this, kDisplayPriorId);
  Bind(wxEVT_BUTTON, &DisplayPanel::OnNext, this, kDisplayNextId);
  Bind(wxEVT_BUTTON, &DisplayPanel::OnEdit, this, kDisplayEditId);
  Bind(wxEVT_BUTTON, &DisplayPanel::OnDelete, this, kDisplayDeleteId);
  Bind(wxEVT_BUTTON, &DisplayPanel::OnExport, this, kDisplayExportId);
  Bind(wxEVT_BUTTON, &DisplayPanel::OnPrint, this, kDisplayPrintId);
  Bind(wxEVT_BUTTON, &DisplayPanel::OnClose, this, wxID_CANCEL);
  Bind(wxEVT_BUTTON, &DisplayPanel::OnClose, this, kDisplayCloseId);
  Bind(wxEVT_CLOSE_WINDOW, &DisplayPanel::OnCloseWindow, this);
  // The buttons that read or change the database wait, disabled, while a
  // long operation works on it (an export started here lets events run).
  for (int id : {kDisplayPriorId, kDisplayNextId, kDisplayEditId, kDisplayDeleteId,
                 kDisplayExportId, kDisplayPrintId}) {
    Bind(
        wxEVT_UPDATE_UI,
        [this](wxUpdateUIEvent& event) {
          // Runs on each UI update: a button is enabled while its mapped command is allowed for
          // the remembered document.
          event.Enable(CommandAllowed(ButtonCommand(event.GetId()), document_));
        },
        id);
  }
}

// Export and Print follow their own commands; Prior, Next, Edit and Delete all follow the Display
// Records command, so they are enabled or disabled together.
int DisplayPanel::ButtonCommand(int button) {
  switch (button) {
    case kDisplayExportId:
      return kCmdExportCsv;
    case kDisplayPrintId:
      return kCmdPrint;
    default:
      return kCmdDisplayRecords;
  }
}

bool DisplayPanel::MayRun(int button) { return MayRunCommand(ButtonCommand(button), document_); }

// Shown plaintext is cleared from the form before the dialog goes away.
DisplayPanel::~DisplayPanel() { ClearRecordFields(form_); }

// ---------------------------------------------------------------- showing

void DisplayPanel::ShowRecord(const InfoHog<DBString>& record) {
  // Cleared first so no field of the previous record remains when the new record has fewer texts.
  ClearRecordFields(form_);
  form_.ShowRecordFields(record);
  RecordAddressList* list = List();
  if (list != nullptr && list->current != nullptr) {
    // For example, after an edit saves the record at a new address, RecordSaved's call points the
    // current node at that address.
    list->current->data = LEInt64(record.ObjectAddress());
  }
}

void DisplayPanel::ShowCurrentDocument() {
  CryptDBDocument* document = GetActiveDocument();
  // The title needs the definition's check cell, so a document without a definition counts as
  // none.
  if (document == nullptr || document->Definition() == nullptr) {
    Message("No database is currently open\n");
    return;
  }
  document_ = document;
  DBDefinition* definition = document->Definition();
  {
    // The buffer has room for one cell plus a terminator; it is zeroed once the title is built,
    // while CurrentKeyGuard holds the definition's key for this block.
    char buffer[kCellSize + 1];
    CurrentKeyGuard key(definition->key);
    SetTitle("Displaying " + wxString::FromUTF8(definition->config.check_cell.GetString(buffer)));
    wxSecureZeroMemory(buffer, sizeof(buffer));
  }
  form_.SetLabels(document);
  FitWindowToContent(this);
  CentreWindow(this, GetParent());
  // Set before ShowModal, which returns only when the run ends; RecordSaved and the handlers test
  // the mark during the run.
  shown_ = 1;
  ShowModal();
}

void DisplayPanel::ShowFirst(CryptDBDocument* document) {
  if (document == nullptr || !IsOpenDocument(document) || document->Database() == nullptr) {
    Message("No database is currently open\n");
    return;
  }
  document_ = document;
  // Made active first, because ShowCurrentDocument reads GetActiveDocument; a failed activation
  // has already closed the dialog.
  if (!ActivateDocument()) return;
  RecordAddressList& list = document->display_list;
  list.current = list.addresses.head;
  if (list.current == nullptr) {
    Message("The display list is empty\n");
    return;
  }
  // A record of 8 fields read from the document's database at the head node's address.
  InfoHog<DBString> record(document->Database(), 8);
  if (record.ReadAt(list.current->data.Get()) != 1) {
    Message("Error processing display list\n");
    return;
  }
  ShowRecord(record);
  // The local copy's fields are cleared once the form shows them.
  record.ClearFields();
  ShowCurrentDocument();
}

int DisplayPanel::ReadCurrentEntry(InfoHog<DBString>& record) {
  RecordAddressList* list = List();
  // 0 with no open document or no current entry.
  if (list == nullptr || list->current == nullptr) return 0;
  return record.ReadAt(list->current->data.Get()) == 1 ? 1 : 0;
}

int DisplayPanel::FindShownRecord(InfoHog<DBString>& record) {
  if (!HasDocument()) return 0;
  document_->InstallKey();
  // The title lookup compares cells without regard to case.
  SetCellCompareIgnoreCase(true);
  if (!FindRecordByTitle(record, ShownTitle(form_))) return 0;
  RecordAddressList& list = document_->display_list;
  if (list.current != nullptr) list.current->data = LEInt64(record.ObjectAddress());
  // The address goes into the current node before the read; 1 only when ReadCurrent reads the
  // record.
  return record.ReadCurrent() == 1 ? 1 : 0;
}

// ---------------------------------------------------------------- closing

void DisplayPanel::CloseDialog() {
  // EndModal only ends a modal run; Hide covers a dialog shown modeless too.
  if (IsModal()) EndModal(wxID_CANCEL);
  Hide();
  shown_ = 0;
  document_ = nullptr;
  ClearRecordFields(form_);
}

void DisplayPanel::CloseFor(CryptDBDocument* document) {
  // It returns only when both documents are known and differ; a null document, or none remembered,
  // closes the dialog.
  if (document_ != nullptr && document != nullptr && document_ != document) return;
  CloseDialog();
}

void DisplayPanel::RecordSaved(CryptDBDocument* document, const InfoHog<DBString>& record) {
  // Saves in other documents, or while the dialog is hidden, are ignored.
  if (!shown_ || document_ == nullptr || document_ != document) return;
  document_->InstallKey();
  ShowRecord(record);
}

RecordAddressList* DisplayPanel::List() const {
  // Null once the document has closed, so its list is never followed.
  if (document_ == nullptr || !IsOpenDocument(document_)) return nullptr;
  return &document_->display_list;
}

bool DisplayPanel::HasDocument() {
  if (document_ != nullptr && IsOpenDocument(document_) && document_->Database() != nullptr) {
    return true;
  }
  Message("The child frame has been closed\n");
  CloseDialog();
  return false;
}

bool DisplayPanel::ActivateDocument() {
  if (document_ == nullptr) return false;
  MainWindowServices* window = MainWindow();
  // The document is activated only when it is not the main window's active child, then checked; if
  // it still is not the active document the dialog closes.
  if (window != nullptr && window->ActiveChild() != document_) document_->Activate();
  if (GetActiveDocument() != document_) {
    Message("The child frame has been closed\n");
    CloseDialog();
    return false;
  }
  return true;
}

void DisplayPanel::OnCloseWindow(wxCloseEvent&) { CloseDialog(); }

void DisplayPanel::OnClose(wxCommandEvent&) { CloseDialog(); }

// ---------------------------------------------------------------- walking

void DisplayPanel::Move(int step) {
  if (!HasDocument()) return;
  RecordAddressList& list = document_->display_list;
  // With no current node there is no place to step from, so nothing happens.
  if (list.current == nullptr) return;
  if (list.addresses.IsEmpty()) {
    ClearRecordFields(form_);
    Message("The display list is empty\n");
    return;
  }
  document_->InstallKey();
  InfoHog<DBString> record(document_->Database(), 8);
  // A positive step follows next, any other follows prev.
  gxDListNode<LEInt64>* next = step > 0 ? list.current->next : list.current->prev;
  if (next == nullptr) {
    // Past either end the walk wraps around.
    list.current = step > 0 ? list.addresses.head : list.addresses.tail;
    if (ReadCurrentEntry(record)) ShowRecord(record);
    record.ClearFields();
    return;
  }
  list.current = next;
  // When the new node's address does not read, the record titled as the form's Title is looked up
  // and its address written into the new node.
  if (ReadCurrentEntry(record) || FindShownRecord(record)) {
    ShowRecord(record);
  } else {
    Message("Error processing display list\n");
  }
  record.ClearFields();
}

void DisplayPanel::OnNext(wxCommandEvent&) {
  // MayRun repeats the UI-update check at press time; when it refuses, the status bar says why.
  if (MayRun(kDisplayNextId)) Move(1);
}

void DisplayPanel::OnPrior(wxCommandEvent&) {
  if (MayRun(kDisplayPriorId)) Move(-1);
}

// ---------------------------------------------------------------- actions

void DisplayPanel::OnEdit(wxCommandEvent&) {
  if (!HasDocument() || !MayRun(kDisplayEditId)) return;
  RecordAddressList& list = document_->display_list;
  if (list.addresses.IsEmpty()) {
    ClearRecordFields(form_);
    Message("The display list is empty\n");
    return;
  }
  // The document must be active and pass CheckOpenDatabase before any record is read.
  if (!ActivateDocument() || !CheckOpenDatabase(0, 1)) return;
  if (list.current == nullptr) {
    Message("This object could not be modified\n");
    return;
  }
  CryptDBDocument* document = document_;
  // The document's hold is kept until the handler returns.
  CommandHold hold(document->HoldId());
  document->InstallKey();
  InfoHog<DBString> record(document->Database(), 8);
  bool have = false;
  // The block in front of the address must still be a normal one: a
  // deleted block may hold the old record's bytes.
  gxBlockHeader header;
  gxDatabase* data = document->Database()->DataFile();
  const std::int64_t address = list.current->data.Get();
  // Any failing condition (no data file, an unexpected header size, a failed read, another status)
  // leaves have false and falls back to the title lookup.
  if (data != nullptr && data->BlockHeaderSize() == static_cast<std::int64_t>(sizeof(header)) &&
      data->Read(&header, sizeof(header), address - data->BlockHeaderSize()) == 0 &&
      (header.status.Get() & 0xFF) == static_cast<std::uint32_t>(gxNormalBlock)) {
    have = record.ReadAt(address) == 1;
  }
  if (!have) have = FindShownRecord(record) == 1;
  if (!have) {
    Message("This object could not be modified\n");
    return;
  }
  // The Edit Record dialog opens through the hook, when set, on top of this one; the local copy is
  // cleared afterwards.
  if (DocumentHooks().open_edit_record) DocumentHooks().open_edit_record(document, record);
  record.ClearFields();
}

void DisplayPanel::OnDelete(wxCommandEvent&) {
  if (!HasDocument() || !MayRun(kDisplayDeleteId)) return;
  RecordAddressList& list = document_->display_list;
  if (list.addresses.IsEmpty()) {
    ClearRecordFields(form_);
    Message("The display list is empty\n");
    return;
  }
  if (!ActivateDocument() || !CheckOpenDatabase(0, 1)) return;
  if (list.current == nullptr) return;
  CryptDBDocument* document = document_;
  CommandHold hold(document->HoldId());
  document->InstallKey();
  InfoHog<DBString> record(document->Database(), 8);
  // Field 0, the title, must be a cell; otherwise nothing is deleted.
  if (!ReadCurrentEntry(record) || !record.IsCellField(0)) return;
  DBString cell;
  record.GetCell(0, cell);
  const wxString title = document->grid_frame->CellText(cell);
  // The record's fields are cleared before the question, which waits on the user.
  record.ClearFields();
  wxMessageDialog ask(this, "Delete item: " + title + "\n", "Program Message",
                      wxYES_NO | wxICON_QUESTION);
  if (ask.ShowModal() != wxID_YES) return;
  // The question runs modally, so the dialog or the document may have closed meanwhile; the delete
  // then does not run.
  if (!IsShownMark() || document_ != document) return;  // closed meanwhile
  const int deleted = DeleteRecordTitled(document, title);
  if (deleted < 0) {
    // Not saved: the grid shows the database again; so does the list.
    if (ReadCurrentEntry(record)) ShowRecord(record);
    record.ClearFields();
    return;
  }
  // Zero deleted leaves the list and its position as they were.
  if (deleted == 0) return;
  // The entry goes; the position moves to the following one, or to the
  // first when the deleted one was the last.
  gxDListNode<LEInt64>* gone = list.current;
  gxDListNode<LEInt64>* following = gone->next != nullptr ? gone->next : list.addresses.head;
  // For example, in A, B, C deleting B moves to C and deleting C to A; deleting the only entry
  // leaves no position and an empty form.
  if (following == gone) following = nullptr;
  list.addresses.Remove(gone);
  list.current = following;
  if (list.current != nullptr && ReadCurrentEntry(record)) {
    ShowRecord(record);
  } else {
    ClearRecordFields(form_);
  }
  record.ClearFields();
}

void DisplayPanel::OnExport(wxCommandEvent&) {
  if (!HasDocument() || !MayRun(kDisplayExportId) || !ActivateDocument()) return;
  // Without an export hook the button does nothing.
  if (!TheDisplayPanelHooks().export_csv) return;
  CryptDBDocument* document = document_;
  // The position is saved before the export walks the list.
  gxDListNode<LEInt64>* position = document->display_list.current;
  TheDisplayPanelHooks().export_csv(this);
  if (AppSettings* settings = TheAppSettings()) {
    if (settings->DocumentDirectory.length() > 0) {
      // After the export the working directory goes back to the document folder, when one is set.
      wxSetWorkingDirectory(wxString::FromUTF8(settings->DocumentDirectory.c_str()));
    }
  }
  // The export walks the list; the shown entry stays the current one
  // (unless the document closed meanwhile).
  if (IsOpenDocument(document)) document->display_list.current = position;
}

void DisplayPanel::OnPrint(wxCommandEvent&) {
  if (!HasDocument() || !MayRun(kDisplayPrintId) || !ActivateDocument()) return;
  // The dialog closes, emptying the form, before printing runs; it is hidden, not destroyed, so
  // GetParent still gives the main window.
  CloseDialog();
  if (TheDisplayPanelHooks().print) TheDisplayPanelHooks().print(GetParent());
}
