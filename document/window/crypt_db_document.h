// CryptDBDocument: the document window of one open database, a child frame
// of the main window's AUI MDI client (one tab per database).
//
// It holds the search bar (search box, field choice, match count), a
// vertical splitter with the record grid on the left and the details pane
// on the right, the database's undo history (100 steps), its print data,
// and a short note on how the database was opened. The grid control and the
// database definition belong to a hidden CryptDBGrid frame (grid_frame).
//
// Grid events reach the document from its grid. Every handler that opens
// or seals cells first installs this document's key as the current key, so
// that with several databases open an edit is never sealed with another
// database's key.
//
// While a command holds the document (CommandHold, appservices/command_hold.h:
// loading the grid lets events run), closing its tab waits for the command
// to end instead of freeing the document under it. While a long operation
// works on it (appservices/long_operation.h) its cells are not edited, its
// labels and double clicks do nothing, its details pane is disabled and the
// search text filters only once the operation has ended.
#ifndef TULMORA_DOCUMENT_WINDOW_CRYPT_DB_DOCUMENT_H
#define TULMORA_DOCUMENT_WINDOW_CRYPT_DB_DOCUMENT_H

#include <wx/defs.h>
#include <wx/aui/tabmdi.h>
#include <wx/cmndata.h>
#include <wx/grid.h>
#include <wx/string.h>

#include <cstdint>

#include "document/window/record_address_list.h"
#include "securedb/format/db_string.h"
#include "securedb/undo/undo_history.h"
#include "storage/info_hog.h"
#include "storage/ustring.h"

class CryptDBGrid;
class DBDefinition;
class DetailsPane;
class gxObjectDatabase;
class wxChoice;
class wxSearchCtrl;
class wxSplitterWindow;
class wxStaticText;

// Ids of the search bar and of the document window.
constexpr int kSearchBoxId = 140;
constexpr int kFieldChoiceId = 141;
constexpr int kDocumentWindowId = 728;
constexpr unsigned kDocumentUndoLimit = 100;
// The unlock method of a document whose database was made with New Database.
constexpr char kUnlockMethodCreated[] = "created";

class CryptDBDocument : public wxAuiMDIChildFrame {
 public:
  CryptDBDocument(wxAuiMDIParentFrame* parent, const wxString& title,
                  const wxPoint& position = wxDefaultPosition, const wxSize& size = wxDefaultSize,
                  long style = wxDEFAULT_FRAME_STYLE);
  ~CryptDBDocument() override;

#ifdef __WXGTK__
  // The document window is a tab page, not a top-level window: when its
  // GTK widget is made, only the plain window's handling applies (the
  // top-level window's would treat the page's widget as a GtkWindow).
  void GTKHandleRealized() override;
#endif

  // Puts the grid into the splitter beside the details pane.
  void SetGridWindow(wxGrid* grid);
  // The grid cursor row when it is a shown row with a title; else -1.
  int GetSelectedRecordRow();
  // Stores the details pane's width (DIP) in the settings when it is wider
  // than 100 DIP and the pane is shown.
  void SaveDetailsPaneWidth();
  // Fills the document's record-address list (display_list) from the title
  // index; the count. Events run after the first entry and then on the grid
  // load's pace.
  int BuildRecordAddressList();
  // Seals the texts of the current row into the record's cells; 1, or 0
  // when the row has no title or a text would not be stored whole.
  int ReadRowRecord(InfoHog<DBString>& record);
  // Shows only the rows that hold the search text (filter of the grid).
  void ApplyFilter();
  // Applies the filter again when the grid's records changed since it last
  // ran (every change: add, edit, delete, cut, paste, undo, redo, import,
  // merge, reload), so that the hidden rows and the match count are true.
  // The document also runs it at idle time.
  void ReapplyFilter();
  // Moves the grid cursor and the keyboard focus to the first row the
  // filter shows (column 0), which the record commands then act on; false
  // when no row is shown.
  bool MoveToFirstShownRow();
  // Shows or hides the details pane as the settings say.
  void ShowDetailsPane(bool show);
  // The details pane shows the selected row as the grid holds it now (after
  // a change, whichever command made it).
  void ShowSelectedRecord();
  // Ends the grid's cell editor when one is open: keep saves its text as
  // Enter saves it (a text the database refuses is said in a box, and the
  // cell gets back what it held), otherwise the text is dropped and the
  // cell keeps what it held. True when an editor was open; changed (when
  // given) tells whether its text differed from the cell's.
  bool EndCellEdit(bool keep, bool* changed = nullptr);

  // The definition and database of the grid frame (null without one).
  DBDefinition* Definition() const;
  gxObjectDatabase* Database() const;
  // Makes this document's key the current key.
  void InstallKey() const;
  // The pointer that identifies this document to CommandHold.
  const void* HoldId() const { return static_cast<const wxWindow*>(this); }

  // Members, in order.
  wxPrintData print_data;
  wxSearchCtrl* search_box = nullptr;
  wxChoice* field_choice = nullptr;
  wxStaticText* match_label = nullptr;
  wxSplitterWindow* splitter = nullptr;
  DetailsPane* details_pane = nullptr;
  wxString open_note;
  // Why the database was opened read-only, as a clause after "because"
  // ("another program has it open"); empty when it is writable or the
  // reason is not known.
  UString read_only_reason;
  // How this database was unlocked when this document opened it: the method
  // word of that unlock ("password", "key-file", "rsa-key", "smartcard"),
  // kUnlockMethodCreated for a database made with New Database, empty when
  // not known; and the user name of an RSA-key or smart-card unlock. Kept
  // per document: later unlock attempts on other databases (which change
  // the process-wide LastUnlockMethod) do not change it.
  UString unlock_method;
  UString unlock_user;
  CryptDBGrid* grid_frame = nullptr;
  UndoHistory undo_history;
  // The records Display Records walks, a search found, printing and the
  // CSV export go through: this database's own.
  RecordAddressList display_list;
  // The cell whose editor was last opened on an existing record.
  int edit_cell_row = 0;
  int edit_cell_column = 0;

  // Event handlers.
  void OnClose(wxCloseEvent& event);
  void OnCellLeftClick(wxGridEvent& event);
  void OnCellLeftDClick(wxGridEvent& event);
  void OnLabelLeftClick(wxGridEvent& event);
  void OnLabelRightClick(wxGridEvent& event);
  void OnCellChanged(wxGridEvent& event);
  void OnSelectCell(wxGridEvent& event);
  void OnEditorShown(wxGridEvent& event);
  void OnColumnSize(wxGridSizeEvent& event);
  void OnSkipEvent(wxEvent& event);
  // The clipboard keys in the grid: Copy Cell, Cut Cell and Paste Cell.
  void OnGridKeyDown(wxKeyEvent& event);
  void OnSearchChanged(wxCommandEvent& event);
  void OnSearchCancel(wxCommandEvent& event);
  void OnSearchKeyDown(wxKeyEvent& event);
  void OnIdle(wxIdleEvent& event);
  // A long operation began (busy) or ended on this document
  // (appservices/long_operation.h).
  void OnBusyChanged(bool busy);

 private:
  void SetCurrentCell(int row, int col);
  // What a double click on the cell opens, run from the event loop.
  void OpenDoubleClickedCell(int row, int col);

  // The table's text generation the filter last ran on.
  std::uint64_t filtered_generation_ = 0;
  // The search text changed while a long operation ran: it filters when
  // the operation has ended.
  bool filter_pending_ = false;
  int busy_listener_ = 0;

  wxDECLARE_EVENT_TABLE();
};

// The cell command that a key pressed in the grid runs: Ctrl+C and
// Ctrl+Insert Copy Cell (kCmdCopyCell), Ctrl+X and Shift+Delete Cut Cell,
// Ctrl+V and Shift+Insert Paste Cell (the keypad's Insert and Delete too);
// wxID_NONE for any other key, which the grid handles as before.
int GridClipboardCommand(int key_code, int modifiers);

// The filter's match label for the text as typed (empty when it is empty)
// and the count of matching records.
wxString MatchCountText(const wxString& typed, int count);

// The grid's current edit handling: saves a cell the user changed in the
// grid (the cell-changed event: its row, column and the cell's text from
// before the edit). 1 when stored; else 0, and the cell shows what the
// database holds.
int SaveEditedCell(CryptDBDocument* document, const wxGridEvent& event);

#endif  // TULMORA_DOCUMENT_WINDOW_CRYPT_DB_DOCUMENT_H
