#include "document/window/crypt_db_document.h"

#include <chrono>

#include <wx/app.h>
#include <wx/choice.h>
#include <wx/msgdlg.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/splitter.h>
#include <wx/srchctrl.h>
#include <wx/stattext.h>
#include <wx/textdlg.h>
#include <wx/weakref.h>

#include "appservices/command_gate.h"
#include "appservices/command_hold.h"
#include "appservices/command_ids.h"
#include "appservices/long_operation.h"
#include "appservices/main_window_services.h"
#include "appservices/open_link.h"
#include "appservices/theme.h"
#include "document/document_settings.h"
#include "document/grid/crypt_db_grid.h"
#include "document/grid/grid_cell_editors.h"
#include "document/open/changed_database_files.h"
#include "document/open/open_database_file.h"
#include "document/window/details_pane.h"
#include "document/window/open_documents.h"
#include "securedb/format/current_key.h"
#include "securedb/format/db_string.h"
#include "securedb/format/db_definition.h"
#include "securedb/format/record.h"
#include "securedb/saving/commit/crash_safe_save.h"
#include "storage/file_utils.h"
#include "storage/gx_btree.h"
#include "storage/program_message.h"

wxBEGIN_EVENT_TABLE(CryptDBDocument, wxAuiMDIChildFrame)
  EVT_CLOSE(CryptDBDocument::OnClose)
wxEND_EVENT_TABLE()

namespace {

// A grid event that the grid's own handling should still see, but that
// must not travel further up: the AUI MDI parent hands command events back
// to its active child, which would bounce the event between the two.
void PassToGrid(wxEvent& event) {
  event.StopPropagation();
  event.Skip();
}

// Runs a command of the main window as its menu item does, deciding from
// the item's enable rule at this moment: nothing while it is disabled.
void RunMainWindowCommand(int id) {
  MainWindowServices* window = MainWindow();
  wxAuiMDIParentFrame* frame = window != nullptr ? window->ParentFrame() : nullptr;
  if (frame == nullptr) return;
  wxUpdateUIEvent update(id);
  update.SetEventObject(frame);
  if (frame->GetEventHandler()->ProcessEvent(update) && update.GetSetEnabled() &&
      !update.GetEnabled()) {
    return;
  }
  wxCommandEvent command(wxEVT_MENU, id);
  command.SetEventObject(frame);
  frame->GetEventHandler()->ProcessEvent(command);
}

}  // namespace

int GridClipboardCommand(int key_code, int modifiers) {
  // wxGrid copies its selection on Ctrl+C and Ctrl+Insert; a text editor
  // knows Ctrl+X / Shift+Delete and Ctrl+V / Shift+Insert besides. Each of
  // them, on either keypad, runs the program's cell command.
  int command = wxID_NONE;
  switch (key_code) {
    case 'C':
    case 'c':
      if (modifiers == wxMOD_CONTROL) command = kCmdCopyCell;
      break;
    case 'X':
    case 'x':
      if (modifiers == wxMOD_CONTROL) command = kCmdCutCell;
      break;
    case 'V':
    case 'v':
      if (modifiers == wxMOD_CONTROL) command = kCmdPasteCell;
      break;
    case WXK_INSERT:
    case WXK_NUMPAD_INSERT:
      if (modifiers == wxMOD_CONTROL) command = kCmdCopyCell;
      if (modifiers == wxMOD_SHIFT) command = kCmdPasteCell;
      break;
    case WXK_DELETE:
    case WXK_NUMPAD_DELETE:
      if (modifiers == wxMOD_SHIFT) command = kCmdCutCell;
      break;
    default:
      break;
  }
  return command;
}

namespace {

constexpr int kSplitterMinimumPane = 150;
constexpr int kSearchBoxWidthDIP = 260;
constexpr int kNarrowestStoredPaneDIP = 100;

int PixelsToDip(wxWindow* w, int pixels) {
  const double dpi = w->GetDPI().x > 0 ? w->GetDPI().x : 96.0;
  return static_cast<int>(pixels * 96.0 / dpi + 0.5);
}

}  // namespace

#ifdef __WXGTK__
void CryptDBDocument::GTKHandleRealized() { wxWindow::GTKHandleRealized(); }
#endif

CryptDBDocument::CryptDBDocument(wxAuiMDIParentFrame* parent, const wxString& title,
                                 const wxPoint& position, const wxSize& size, long style)
    : undo_history(kDocumentUndoLimit) {
  // Made in two steps, so that GTKHandleRealized below applies already
  // while the window is made.
  Create(parent, kDocumentWindowId, title, position, size, style, "frame");
  RegisterDocumentLayer();
  TheOpenDocumentList().Append(this);
  SetMinSize(wxSize(300, 200));

  splitter = new wxSplitterWindow(this, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                                  wxSP_LIVE_UPDATE | wxSP_3DSASH | wxSP_NO_XP_THEME, "splitter");
  splitter->SetSashGravity(1.0);
  splitter->SetMinimumPaneSize(kSplitterMinimumPane);
  details_pane = new DetailsPane(splitter, this);

  auto* panel = new wxPanel(this, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                            wxTAB_TRAVERSAL | wxBORDER_NONE, "panel");
  auto* row = new wxBoxSizer(wxHORIZONTAL);
  search_box = new wxSearchCtrl(panel, kSearchBoxId, wxString(), wxDefaultPosition,
                                wxSize(FromDIP(kSearchBoxWidthDIP), -1), 0, wxDefaultValidator,
                                "searchCtrl");
  search_box->ShowCancelButton(true);
  search_box->SetDescriptiveText("Search records (Ctrl+F)");
  // With larger text the hint needs more than the usual width: the text,
  // and on each side an icon (the search and the clear icon, 16 pixels),
  // its gap, the field's padding and its border.
  const int hint_width = search_box->GetTextExtent(search_box->GetDescriptiveText()).x + 2 * (16 + 6 + 8 + 1);
  if (hint_width > search_box->GetSize().x) search_box->SetMinSize(wxSize(hint_width, -1));
  row->Add(search_box, 0, wxALIGN_CENTER_VERTICAL);
  row->Add(new wxStaticText(panel, wxID_ANY, "in"), 0, wxALIGN_CENTER_VERTICAL | wxLEFT, FromDIP(8));
  field_choice = new wxChoice(panel, kFieldChoiceId, wxDefaultPosition, wxDefaultSize, 0, nullptr,
                              0, wxDefaultValidator, "choice");
  row->Add(field_choice, 0, wxALIGN_CENTER_VERTICAL | wxLEFT, FromDIP(6));
  match_label = MakeSecondaryLabel(panel, wxString(), 0);
  row->Add(match_label, 1, wxALIGN_CENTER_VERTICAL | wxLEFT, FromDIP(10));
  // The row starts at the size it needs: laid out at a panel's first size
  // of a few pixels (events run while a new database is made), the search
  // field would be squeezed to less than its own frame.
  panel->SetSizerAndFit(row);

  field_choice->Append("All fields", reinterpret_cast<void*>(static_cast<wxIntPtr>(0)));
  for (int field : {0, 1, 4, 5, 6, 7}) {
    field_choice->Append(wxString::FromUTF8(ApplicationDefinition().field_names[field].c_str()),
                         reinterpret_cast<void*>(static_cast<wxIntPtr>(field + 1)));
  }
  field_choice->SetSelection(0);

  search_box->Bind(wxEVT_TEXT, &CryptDBDocument::OnSearchChanged, this);
  search_box->Bind(wxEVT_SEARCH, &CryptDBDocument::OnSearchChanged, this);
  field_choice->Bind(wxEVT_CHOICE, &CryptDBDocument::OnSearchChanged, this);
  search_box->Bind(wxEVT_SEARCH_CANCEL, &CryptDBDocument::OnSearchCancel, this);
  // Tab and Down lead from the search box to the first row it shows.
  search_box->Bind(wxEVT_KEY_DOWN, &CryptDBDocument::OnSearchKeyDown, this);
  // After any change of the records the filter is applied again.
  Bind(wxEVT_IDLE, &CryptDBDocument::OnIdle, this);
  busy_listener_ = AddBusyStateListener([this](const void* document, bool busy) {
    if (document == HoldId()) OnBusyChanged(busy);
  });

  auto* layout = new wxBoxSizer(wxVERTICAL);
  layout->Add(panel, 0, wxEXPAND | wxALL, FromDIP(6));
  layout->Add(splitter, 1, wxEXPAND);
  SetSizer(layout);
}

CryptDBDocument::~CryptDBDocument() {
  RemoveBusyStateListener(busy_listener_);
  DBDefinition* definition = Definition();
  // Files another program replaced or cut short get nothing more written
  // to them: no MAC, no header, no write-back.
  UString changed_note;
  if (!CloseChangedDatabase(this, changed_note)) {
    UpdateDatabaseMac(this);
    if (definition != nullptr && definition->Database() != nullptr) {
      UnregisterOpenDatabase(definition->Database());
      definition->Database()->Close();
    }
  }
  // Texts opened and contexts keyed with this database's key do not outlive
  // it, also while other databases stay open.
  if (definition != nullptr && CellCachesHold(definition->key)) DropCellCaches();
  if (definition != nullptr) definition->WipeKey();
  OpenDocumentList& list = TheOpenDocumentList();
  list.Remove(this);
  if (list.empty()) {
    WipeCurrentDatabaseKey();
    ApplicationDefinition().WipeKey();
  }
  undo_history.Clear();
  if (grid_frame != nullptr) {
    CryptDBGrid* frame = grid_frame;
    grid_frame = nullptr;
    delete frame;
  }
}

DBDefinition* CryptDBDocument::Definition() const {
  return grid_frame != nullptr ? &grid_frame->definition : nullptr;
}

gxObjectDatabase* CryptDBDocument::Database() const {
  return grid_frame != nullptr ? grid_frame->definition.Database() : nullptr;
}

void CryptDBDocument::InstallKey() const {
  if (grid_frame != nullptr) SetCurrentDatabaseKey(grid_frame->definition.key);
}

void CryptDBDocument::SetGridWindow(wxGrid* grid) {
  if (grid->GetParent() != splitter) grid->Reparent(splitter);
  // The grid's events are handled here, bound on the grid itself so that
  // they are seen before they travel anywhere.
  grid->Bind(wxEVT_GRID_CELL_LEFT_CLICK, &CryptDBDocument::OnCellLeftClick, this);
  grid->Bind(wxEVT_GRID_CELL_LEFT_DCLICK, &CryptDBDocument::OnCellLeftDClick, this);
  grid->Bind(wxEVT_GRID_LABEL_LEFT_CLICK, &CryptDBDocument::OnLabelLeftClick, this);
  grid->Bind(wxEVT_GRID_LABEL_RIGHT_CLICK, &CryptDBDocument::OnLabelRightClick, this);
  grid->Bind(wxEVT_GRID_CELL_CHANGED, &CryptDBDocument::OnCellChanged, this);
  grid->Bind(wxEVT_GRID_SELECT_CELL, &CryptDBDocument::OnSelectCell, this);
  grid->Bind(wxEVT_GRID_EDITOR_SHOWN, &CryptDBDocument::OnEditorShown, this);
  grid->Bind(wxEVT_GRID_COL_SIZE, &CryptDBDocument::OnColumnSize, this);
  grid->Bind(wxEVT_GRID_CELL_RIGHT_CLICK, &CryptDBDocument::OnSkipEvent, this);
  grid->Bind(wxEVT_GRID_CELL_RIGHT_DCLICK, &CryptDBDocument::OnSkipEvent, this);
  grid->Bind(wxEVT_GRID_EDITOR_HIDDEN, &CryptDBDocument::OnSkipEvent, this);
  grid->Bind(wxEVT_GRID_ROW_SIZE, &CryptDBDocument::OnSkipEvent, this);
  grid->Bind(wxEVT_GRID_RANGE_SELECTED, &CryptDBDocument::OnSkipEvent, this);
  // The clipboard keys run the program's cell commands; the grid's own copy
  // (the selected cells as tab-separated text, no timed clearing) never
  // runs.
  grid->Bind(wxEVT_KEY_DOWN, &CryptDBDocument::OnGridKeyDown, this);
  details_pane->UpdateFieldLabels();
  if (ShowDetailsPaneSetting()) {
    details_pane->Show();
    splitter->SplitVertically(grid, details_pane, -FromDIP(DetailsPaneWidthDIP()));
  } else {
    details_pane->Hide();
    splitter->Initialize(grid);
  }
}

void CryptDBDocument::ShowDetailsPane(bool show) {
  if (grid_frame == nullptr || grid_frame->grid == nullptr) return;
  if (show && !splitter->IsSplit()) {
    details_pane->Show();
    splitter->SplitVertically(grid_frame->grid, details_pane, -FromDIP(DetailsPaneWidthDIP()));
    details_pane->ShowRecord(GetSelectedRecordRow());
  } else if (!show && splitter->IsSplit()) {
    SaveDetailsPaneWidth();
    splitter->Unsplit(details_pane);
  }
}

int CryptDBDocument::GetSelectedRecordRow() {
  if (grid_frame == nullptr || grid_frame->grid == nullptr || Database() == nullptr) return -1;
  wxGrid* grid = grid_frame->grid;
  const int row = grid->GetGridCursorRow();
  if (row < 0 || row >= grid->GetNumberRows()) return -1;
  if (!grid->IsRowShown(row)) return -1;
  if (grid->GetTable()->GetValue(row, 0).empty()) return -1;
  return row;
}

void CryptDBDocument::SaveDetailsPaneWidth() {
  if (!splitter->IsSplit()) return;
  const int width = splitter->GetClientSize().GetWidth() - splitter->GetSashPosition();
  if (width > FromDIP(kNarrowestStoredPaneDIP)) SetDetailsPaneWidthDIP(ToDIP(width));
}

int CryptDBDocument::BuildRecordAddressList() {
  RecordAddressList& list = display_list;
  list.Clear();
  gxObjectDatabase* db = Database();
  gxBtree* index = db != nullptr ? db->Index(0) : nullptr;
  if (index == nullptr) return 0;
  CommandHold hold(HoldId());
  LongOperationScope busy(HoldId(), "Building the display list");
  index->ReSync(1);
  CurrentKeyGuard key_scope(grid_frame->definition.key);
  InfoHogKey<DBString> key;
  InfoHogKey<DBString> compare;
  int n = 0;
  // Events run after the first entry, then whenever kLoadYieldPeriod has
  // passed (the clock read every kLoadYieldInterval entries).
  auto last_yield = std::chrono::steady_clock::now();
  if (index->FindFirst(key, 1) == 1) {
    wxYield();
    last_yield = std::chrono::steady_clock::now();
    list.addresses.AddToTail(LEInt64(key.ObjectAddress()));
    n = 1;
  }
  const long limit = static_cast<long>(index->NumKeys()) + 1024;
  while (n > 0 && index->FindNext(key, compare) == 1) {
    if (n % kLoadYieldInterval == 0 &&
        std::chrono::steady_clock::now() - last_yield >= kLoadYieldPeriod) {
      wxYield();
      last_yield = std::chrono::steady_clock::now();
    }
    list.addresses.AddToTail(LEInt64(key.ObjectAddress()));
    ++n;
    if (n > limit) {
      ProgramMessage(nullptr, "The database index file is damaged, use File/Rebuild index", " ", " ");
      break;
    }
  }
  return n;
}

int CryptDBDocument::ReadRowRecord(InfoHog<DBString>& record) {
  wxGrid* grid = grid_frame->grid;
  const int row = grid_frame->definition.current_row;
  if (grid->GetCellValue(row, 0).empty()) {
    StatusOut() << "Error loading grid object at: " << row << ",0" << "\n";
    return 0;
  }
  CurrentKeyGuard key_scope(grid_frame->definition.key);
  for (int i = 0; i < RecordTable::kColumns; ++i) {
    const wxString text = grid->GetCellValue(row, i);
    if (text.empty()) continue;
    const wxScopedCharBuffer utf8 = text.utf8_str();
    DBString cell;
    const int whole = cell.SetString(utf8.data(), static_cast<std::uint32_t>(utf8.length()));
    wxSecureZeroMemory(const_cast<char*>(utf8.data()), utf8.length());
    if (whole != 1) {
      // A text the cell would cut is not stored cut.
      StatusOut() << "ERROR: The text in row " << row << ", column " << i
                  << " is too long for its field\n";
      return 0;
    }
    if (static_cast<unsigned>(i) < record.FieldCount()) record.SetCell(static_cast<unsigned>(i), cell);
  }
  return 1;
}

void CryptDBDocument::ApplyFilter() {
  if (grid_frame == nullptr || grid_frame->grid == nullptr) return;
  int field = -1;
  const int selection = field_choice->GetSelection();
  if (selection > 0) {
    field = static_cast<int>(reinterpret_cast<wxIntPtr>(field_choice->GetClientData(selection))) - 1;
  }
  const wxString typed = search_box->GetValue();
  if (RecordTable* table = grid_frame->Table()) filtered_generation_ = table->TextGeneration();
  const int count = grid_frame->FilterRows(typed, field);
  match_label->SetLabel(MatchCountText(typed, count));
  details_pane->ShowRecord(GetSelectedRecordRow());
}

void CryptDBDocument::ReapplyFilter() {
  if (grid_frame == nullptr || grid_frame->grid == nullptr || search_box == nullptr) return;
  RecordTable* table = grid_frame->Table();
  if (table == nullptr || table->TextGeneration() == filtered_generation_) return;
  // Without a search text every row is shown already (new rows come
  // shown) and the label stays empty.
  if (search_box->GetValue().empty()) {
    filtered_generation_ = table->TextGeneration();
    return;
  }
  ApplyFilter();
}

void CryptDBDocument::OnIdle(wxIdleEvent& event) {
  event.Skip();
  // Not while a command lets events run (a load half done) nor while a
  // cell is edited; the next idle time after them.
  if (grid_frame == nullptr || grid_frame->grid == nullptr || IsCommandHeld(HoldId()) ||
      DocumentBusy(HoldId())) {
    return;
  }
  if (grid_frame->grid->IsCellEditControlShown()) return;
  ReapplyFilter();
}

void CryptDBDocument::OnBusyChanged(bool busy) {
  // The pane's buttons and fields, and resizing the grid's rows and
  // columns (a column's width is stored in the database), wait for the
  // operation; the grid's cell editors and commands are refused by the
  // command rules.
  if (details_pane != nullptr) details_pane->Enable(!busy);
  if (grid_frame != nullptr && grid_frame->grid != nullptr) {
    wxGrid* grid = grid_frame->grid;
    grid->EnableDragColSize(!busy);
    grid->EnableDragRowSize(!busy);
    grid->EnableDragGridSize(!busy);
  }
  if (busy) return;
  // What was typed in the search box meanwhile filters now.
  if (filter_pending_) {
    filter_pending_ = false;
    ApplyFilter();
  }
  ShowSelectedRecord();
}

bool CryptDBDocument::MoveToFirstShownRow() {
  if (grid_frame == nullptr || grid_frame->grid == nullptr) return false;
  wxGrid* grid = grid_frame->grid;
  // The filter is current before its first row is looked for.
  ReapplyFilter();
  for (int row = 0; row < grid->GetNumberRows(); ++row) {
    if (!grid->IsRowShown(row)) continue;
    grid->ClearSelection();
    grid->SetGridCursor(row, 0);
    grid->MakeCellVisible(row, 0);
    grid->SetFocus();
    SetCurrentCell(row, 0);
    details_pane->ShowRecord(GetSelectedRecordRow());
    return true;
  }
  return false;
}

void CryptDBDocument::OnSearchKeyDown(wxKeyEvent& event) {
  const int key = event.GetKeyCode();
  const bool tab = key == WXK_TAB && event.GetModifiers() == wxMOD_NONE;
  const bool down = (key == WXK_DOWN || key == WXK_NUMPAD_DOWN) && event.GetModifiers() == wxMOD_NONE;
  if ((tab || down) && !DocumentBusy(HoldId()) && MoveToFirstShownRow()) return;
  event.Skip();
}

wxString MatchCountText(const wxString& typed, int count) {
  if (typed.empty()) return wxString();
  return wxString::Format("%d matching record%s", count, count == 1 ? "" : "s");
}

void CryptDBDocument::SetCurrentCell(int row, int col) {
  if (grid_frame == nullptr) return;
  DBDefinition& d = grid_frame->definition;
  d.current_row = row;
  d.current_column = col;
  d.current_title = grid_frame->grid->GetTable()->GetValue(row, 0);
}

bool CryptDBDocument::EndCellEdit(bool keep, bool* changed) {
  if (changed != nullptr) *changed = false;
  if (grid_frame == nullptr || grid_frame->grid == nullptr) return false;
  wxGrid* grid = grid_frame->grid;
  if (!grid->IsCellEditControlEnabled()) return false;
  wxGridCellEditor* editor = grid->GetCellEditor(grid->GetGridCursorRow(), grid->GetGridCursorCol());
  if (editor != nullptr) {
    if (editor->IsCreated()) {
      if (changed != nullptr) {
        const auto* limited = dynamic_cast<const LimitedCellEditor*>(editor);
        // An editor of another kind is taken as changed: nothing is said
        // to be saved that may not have been.
        *changed = limited == nullptr || limited->Changed();
      }
      // The control gets the cell's text back: ending the edit then
      // changes nothing, and the typed text is wiped with the control's.
      if (!keep) editor->Reset();
    }
    editor->DecRef();
  }
  grid->DisableCellEditControl();
  return true;
}

void CryptDBDocument::OnClose(wxCloseEvent& event) {
  if (event.CanVeto() && IsCommandHeld(HoldId())) {
    // A command on this document is letting events run; the close follows
    // when it ends.
    event.Veto();
    wxWeakRef<CryptDBDocument> self(this);
    RunWhenFree(nullptr, HoldId(), [self] {
      if (self) self->Close();
    });
    return;
  }
  // A cell still being edited when its tab is closed is saved as Enter
  // saves it (a box saying why it is refused comes first). Lock and Exit
  // end the editors before they close the documents with force; a close
  // with force by the program itself drops the edit.
  EndCellEdit(event.CanVeto());
  if (DocumentHooks().close_display_records) DocumentHooks().close_display_records(this);
  if (DocumentHooks().document_closed) DocumentHooks().document_closed(this);
  OpenDocumentList& list = TheOpenDocumentList();
  if (list.count > 0) --list.count;
  event.Skip();
}

void CryptDBDocument::OnCellLeftClick(wxGridEvent& event) {
  SetCurrentCell(event.GetRow(), event.GetCol());
  PassToGrid(event);
}

void CryptDBDocument::OnCellLeftDClick(wxGridEvent& event) {
  SetCurrentCell(event.GetRow(), event.GetCol());
  // What a double click opens (the Add or Edit Record dialog, the link
  // question, a message of CheckOpenDatabase) runs a modal loop, in which
  // the lock may close this document. It runs once the grid has finished
  // with the click, never inside the grid's own mouse handling, and not
  // for a document closed before then.
  const int row = event.GetRow();
  const int col = event.GetCol();
  const DocumentWatch watch(this);
  if (wxTheApp != nullptr) {
    wxTheApp->CallAfter([watch, row, col] {
      if (CryptDBDocument* document = watch.Get()) document->OpenDoubleClickedCell(row, col);
    });
  }
  PassToGrid(event);
}

void CryptDBDocument::OpenDoubleClickedCell(int row, int col) {
  if (grid_frame == nullptr || grid_frame->grid == nullptr || IsBeingDeleted()) return;
  if (row < 0 || row >= grid_frame->grid->GetNumberRows()) return;
  if (!MayRunCommand(kCmdGridChange, this)) return;
  SetCurrentCell(row, col);
  DBDefinition& d = grid_frame->definition;
  if (d.current_title.empty()) {
    if (!CheckOpenDatabase(0, 1)) return;
    if (DocumentHooks().open_add_record) DocumentHooks().open_add_record();
    return;
  }
  const wxString text = grid_frame->grid->GetCellValue(row, col);
  if (IsUrlText(text)) {
    const wxScopedCharBuffer utf8 = text.utf8_str();
    // The question's box has this window for its parent: held meanwhile.
    CommandHold hold(HoldId());
    OpenLinkInBrowser(utf8.data(), this, true);
    return;
  }
  if (col != 0) return;
  InstallKey();
  InfoHog<DBString> record(Database(), RecordTable::kColumns);
  if (FindRecordByTitle(record, d.current_title)) {
    if (record.ReadCurrent() == 1) {
      if (DocumentHooks().open_edit_record) DocumentHooks().open_edit_record(this, record);
    } else {
      DBString cell;
      record.GetCell(0, cell);
      StatusOut() << "Error reading item: " << grid_frame->CellText(cell) << " in the database" << "\n";
    }
  } else {
    StatusOut() << "Could not find item: " << d.current_title << " in the database" << "\n";
  }
  record.ClearFields();
}

void CryptDBDocument::OnLabelLeftClick(wxGridEvent& event) {
  // No label click reaches the grid: a label never selects a row or column.
  if (event.GetCol() != 0 || event.GetRow() != -1 || grid_frame == nullptr) return;
  if (!MayRunCommand(kCmdGridChange, this)) return;
  InstallKey();
  grid_frame->grid->ClearGrid();
  grid_frame->ForceRefresh();
  gxObjectDatabase* db = Database();
  gxBtree* index = db != nullptr ? db->Index(0) : nullptr;
  if (index != nullptr && index->KeysToExpect() != 0) {
    grid_frame->LoadAllRecords(index->KeysToExpect());
  }
}

void CryptDBDocument::OnLabelRightClick(wxGridEvent& event) {
  const int col = event.GetCol();
  if (col < 0 || grid_frame == nullptr || !MayRunCommand(kCmdGridChange, this)) {
    PassToGrid(event);
    return;
  }
  // The grid's own label handling goes on after this handler returns: the
  // document and its grid are held for the whole handler, so that a lock
  // that comes while the dialog is open waits until it has returned.
  CommandHold hold(HoldId());
  DBDefinition& d = grid_frame->definition;
  char buffer[kCellSize + 1];
  wxString current;
  {
    CurrentKeyGuard key_scope(d.key);
    current = wxString::FromUTF8(d.config.GetFieldName(col, buffer));
  }
  wxTextEntryDialog dialog(this, "Enter a new column name\n", "Changing column name", current,
                           wxOK | wxCANCEL);
  if (dialog.ShowModal() == wxID_OK && CheckOpenDatabase(0, 1)) {
    InstallKey();
    // The converted bytes belong to the string they come from: it must
    // outlive their use.
    const wxString name = dialog.GetValue();
    const wxScopedCharBuffer utf8 = name.utf8_str();
    d.config.WriteFieldName(d.DataFile(), col, utf8.data());
    grid_frame->grid->SetColLabelValue(col, wxString::FromUTF8(d.config.GetFieldName(col, buffer)));
  }
  wxSecureZeroMemory(buffer, sizeof(buffer));
  PassToGrid(event);
}

void CryptDBDocument::OnCellChanged(wxGridEvent& event) {
  // An edit begun before a long operation started is not stored while it
  // runs: the cell goes back to what it held.
  if (!MayRunCommand(kCmdGridChange, this)) {
    event.Veto();
    event.StopPropagation();
    return;
  }
  DBDefinition& d = grid_frame->definition;
  const wxString title_before = grid_frame->grid->GetCellValue(d.current_row, 0);
  if (!SaveEditedCell(this, event)) {
    d.current_title = title_before;
    d.current_row = event.GetRow();
    d.current_column = event.GetCol();
  } else if (event.GetCol() == 0) {
    d.new_row = 0;
    d.editing = 0;
  }
  ShowSelectedRecord();
  PassToGrid(event);
}

void CryptDBDocument::OnSelectCell(wxGridEvent& event) {
  if (event.Selecting() && grid_frame != nullptr) {
    SetCurrentCell(event.GetRow(), event.GetCol());
    details_pane->ShowRecord(event.GetRow());
  }
  PassToGrid(event);
}

void CryptDBDocument::OnEditorShown(wxGridEvent& event) {
  DBDefinition& d = grid_frame->definition;
  // A row the filter hides is never edited: the user cannot see it. No
  // cell is edited while a long operation works on the database.
  if (event.GetRow() < 0 || event.GetRow() >= grid_frame->grid->GetNumberRows() ||
      !grid_frame->grid->IsRowShown(event.GetRow()) || !MayRunCommand(kCmdGridChange, this)) {
    event.Veto();
    event.StopPropagation();
    return;
  }
  // A database open read-only takes no typing: nothing typed is dropped
  // unsaid, the box says why (once the grid is done with the key).
  if (!d.writable) {
    event.Veto();
    event.StopPropagation();
    CallAfter([this] { ProgramMessage(this, ReadOnlyRefusal(this).c_str()); });
    return;
  }
  d.current_row = event.GetRow();
  d.current_column = event.GetCol();
  const wxString title = grid_frame->grid->GetCellValue(event.GetRow(), 0);
  if (!title.empty()) {
    d.editing = 1;
    d.new_row = 0;
    d.title_before_edit = title;
    edit_cell_row = event.GetRow();
    edit_cell_column = event.GetCol();
  } else {
    d.new_row = 1;
    d.editing = 0;
  }
  PassToGrid(event);
}

void CryptDBDocument::OnColumnSize(wxGridSizeEvent& event) {
  const int col = event.GetRowOrCol();
  if (grid_frame != nullptr && col >= 0 && col < RecordTable::kColumns &&
      CommandAllowed(kCmdGridChange, this)) {
    const int width = PixelsToDip(this, grid_frame->grid->GetColSize(col));
    if (CheckOpenDatabase(0, 0)) {
      DBDefinition& d = grid_frame->definition;
      InstallKey();
      if (!d.config.WriteColumnWidth(d.DataFile(), col, width)) {
        StatusOut() << "Error writing colsize DB config value" << "\n";
      }
    }
  }
  PassToGrid(event);
}

void CryptDBDocument::OnSkipEvent(wxEvent& event) { PassToGrid(event); }

void CryptDBDocument::OnGridKeyDown(wxKeyEvent& event) {
  const int command = GridClipboardCommand(event.GetKeyCode(), event.GetModifiers());
  if (command == wxID_NONE) {
    event.Skip();
    return;
  }
  RunMainWindowCommand(command);
}

void CryptDBDocument::ShowSelectedRecord() {
  if (details_pane != nullptr) details_pane->ShowRecord(GetSelectedRecordRow());
}

void CryptDBDocument::OnSearchChanged(wxCommandEvent& event) {
  // While a long operation fills or reads the grid the text is kept; it
  // filters once the operation has ended.
  if (DocumentBusy(HoldId())) {
    filter_pending_ = true;
  } else {
    ApplyFilter();
  }
  PassToGrid(event);
}

void CryptDBDocument::OnSearchCancel(wxCommandEvent& event) {
  search_box->ChangeValue(wxString());
  if (DocumentBusy(HoldId())) {
    filter_pending_ = true;
  } else {
    ApplyFilter();
  }
  PassToGrid(event);
}
