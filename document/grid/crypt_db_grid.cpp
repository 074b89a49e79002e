#include "document/grid/crypt_db_grid.h"

#include <chrono>
#include <algorithm>
#include <cstring>
#include <vector>

#include <wx/app.h>
#include <wx/settings.h>

#include "appservices/event_monitor_progress.h"
#include "appservices/main_window_services.h"
#include "appservices/steady_scrollbars.h"
#include "appservices/theme.h"
#include "document/document_settings.h"
#include "document/grid/cell_renderers.h"
#include "document/grid/grid_cell_editors.h"
#include "document/grid/record_grid.h"
#include "document/grid/title_fold.h"
#include "document/window/crypt_db_document.h"
#include "document/window/open_documents.h"
#include "securedb/format/current_key.h"
#include "securedb/format/record_texts.h"
#include "storage/file_utils.h"
#include "storage/program_message.h"
#include "storage/secret_string.h"
#include "storage/secure_buffer.h"
#include "storage/stored_text.h"

namespace {

constexpr int kGridId = 728;
const wxColour kDefaultLabelBackground(192, 192, 192);
// Records read and opened in one group, at most; a group is sized from the
// last one's time to take about kLoadReadGroupTime (the events do not run
// inside a group), starting at kFirstLoadReadGroup.
constexpr std::size_t kLoadReadGroup = 512;
constexpr std::size_t kFirstLoadReadGroup = 64;
constexpr std::size_t kLeastLoadReadGroup = 16;
constexpr std::chrono::milliseconds kLoadReadGroupTime{10};

std::size_t NextLoadReadGroup(std::size_t n, std::chrono::steady_clock::duration took) {
  const double ms = std::chrono::duration<double, std::milli>(took).count();
  std::size_t next = n * 2;
  if (ms > 0) {
    next = static_cast<std::size_t>(static_cast<double>(n) *
                                    static_cast<double>(kLoadReadGroupTime.count()) / ms);
  }
  next = std::min(next, n * 2);  // a fast group may have been luck
  return std::clamp(next, kLeastLoadReadGroup, kLoadReadGroup);
}

int ToDipWidth(wxWindow* w, int pixels) {
  const double dpi = w->GetDPI().x > 0 ? w->GetDPI().x : 96.0;
  return static_cast<int>(pixels * 96.0 / dpi + 0.5);
}

}  // namespace

bool IsUrlText(const wxString& text) {
  if (text.empty()) return false;
  const wxScopedCharBuffer utf8 = text.utf8_str();
  UString u(utf8.data());
  const int r = IsUrl(u);
  WipeString(u);
  return r != 0;
}

CryptDBGrid::CryptDBGrid(CryptDBDocument* parent, const wxPoint& pos, const wxSize& sz,
                         wxWindow* grid_parent)
    : wxFrame(parent, wxID_ANY, "Database Grid", pos, sz, wxVSCROLL | wxHSCROLL | wxBORDER_SUNKEN),
      document(parent),
      position(pos),
      size(sz) {
  SetBackgroundColour(wxColour("WHITE"));
  grid = new RecordGrid(grid_parent != nullptr ? grid_parent : static_cast<wxWindow*>(parent),
                        kGridId, pos, sz, wxWANTS_CHARS, "grid");
  // A pointer moving over the rows must not set off the overlay scrollbars'
  // fading, which repaints the whole grid many times a second.
  UseSteadyScrollbars(grid);
}

CryptDBGrid::~CryptDBGrid() = default;

RecordTable* CryptDBGrid::Table() const {
  return grid != nullptr ? static_cast<RecordTable*>(grid->GetTable()) : nullptr;
}

int CryptDBGrid::RowCount() const { return grid != nullptr ? grid->GetNumberRows() : 0; }

wxFont CryptDBGrid::TextFont() const {
  wxFont font;
  if (definition.config.GetGridTextFont(font)) return font;
  if (MainWindowServices* w = MainWindow()) return w->DefaultGridTextFont();
  return wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT);
}

wxColour CryptDBGrid::TextColour() const {
  wxColour colour;
  if (definition.config.GetGridTextColour(colour)) return colour;
  if (MainWindowServices* w = MainWindow()) return w->DefaultGridTextColour();
  return GridTextColour();
}

wxFont CryptDBGrid::HyperlinkFont() const {
  wxFont font;
  if (definition.config.GetHyperlinkFont(font)) return font;
  if (MainWindowServices* w = MainWindow()) return w->DefaultHyperlinkFont();
  return wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT);
}

wxColour CryptDBGrid::HyperlinkColour() const {
  wxColour colour;
  if (definition.config.GetHyperlinkColour(colour)) return colour;
  if (MainWindowServices* w = MainWindow()) return w->DefaultHyperlinkColour();
  return wxColour(0, 0, 255);
}

wxString CryptDBGrid::CellText(const DBString& cell) const {
  if (cell.IsEmptyCell()) return wxString();
  SecureBuffer text;
  int error = 0;
  if (cell.Decrypt(definition.key, error, text) != kCellHasText || text.length() == 0) {
    return wxString();
  }
  return DecodeStoredText(reinterpret_cast<const char*>(text.data()), text.length());
}

int CryptDBGrid::CreateRecordGrid() {
  gxObjectDatabase* db = definition.Database();
  // The rows the opening's walk met, else the index's key count held to
  // what its file can hold: the count is stored outside the MAC.
  int count = 0;
  if (open_pass && open_pass->HasRows(db)) {
    count = static_cast<int>(std::min<long>(open_pass->RowCount(), gxBtreeMostKeysToExpect));
  } else if (db != nullptr && db->Index(0) != nullptr) {
    count = db->Index(0)->KeysToExpect();
  }
  const int rows = definition.spare_rows + count;

  grid->SetDefaultCellFont(TextFont());
  wxColour stored;
  grid->SetDefaultCellTextColour(definition.config.GetGridTextColour(stored) ? stored : TextColour());

  grid->SetTable(new RecordTable(rows), true, wxGrid::wxGridSelectCells);
  SetColumnLabels();

  // Every column's editor keeps to what a field holds; the password
  // columns' editor masks its text and keeps it off PRIMARY.
  for (int col : {0, 1, 6}) {
    auto* attr = new wxGridCellAttr;
    attr->SetRenderer(new PlainCellRenderer);
    attr->SetEditor(new LimitedCellEditor(LimitedCellEditor::Kind::kLine));
    grid->SetColAttr(col, attr);
  }
  for (int col : {2, 3}) {
    auto* attr = new wxGridCellAttr;
    attr->SetRenderer(new MaskedCellRenderer);
    attr->SetEditor(new LimitedCellEditor(LimitedCellEditor::Kind::kPassword));
    grid->SetColAttr(col, attr);
  }
  for (int col : {4, 5, 7}) {
    auto* attr = new wxGridCellAttr;
    attr->SetRenderer(new FirstLineCellRenderer);
    attr->SetEditor(new LimitedCellEditor(LimitedCellEditor::Kind::kMultiLine));
    grid->SetColAttr(col, attr);
  }

  definition.row_label_width = grid->FromDIP(kRowLabelWidthDIP);
  const DBConfigHeader& c = definition.config;
  if (c.view_labels == 0) grid->SetColLabelSize(0);
  if (c.view_row_numbers == 1) {
    int h = 0, v = 0;
    grid->GetRowLabelAlignment(&h, &v);
    grid->SetRowLabelAlignment(wxALIGN_CENTRE, v);
    grid->SetRowLabelSize(grid->FromDIP(kRowLabelWidthDIP));
  } else {
    grid->SetRowLabelSize(0);
  }
  if (c.view_grid_lines == 0) grid->EnableGridLines(false);
  if (c.cell_overflow == 0) grid->SetDefaultCellFitMode(wxGridFitMode::Clip());

  wxColour colour;
  grid->SetGridLineColour(c.GetGridLineColour(colour) ? colour : *wxBLACK);
  colour = kDefaultLabelBackground;
  c.GetGridLabelBackgroundColour(colour);
  grid->SetLabelBackgroundColour(colour);
  colour = *wxBLACK;
  c.GetGridLabelTextColour(colour);
  grid->SetLabelTextColour(colour);

  ApplyCellBackground(0);
  ApplySkipLines(0);

  wxFont label_font = wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT).Bold();
  c.GetGridLabelFont(label_font);
  grid->SetLabelFont(label_font);

  definition.current_row = 0;
  definition.current_column = 0;
  definition.current_title.clear();
  return count;
}

void CryptDBGrid::SetColumnLabels() {
  grid->SetGridLineColour(*wxBLACK);
  grid->SetColLabelSize(wxGRID_AUTOSIZE);
  int h = 0, v = 0;
  grid->GetColLabelAlignment(&h, &v);
  grid->SetColLabelAlignment(wxALIGN_CENTRE, v);
  char buffer[kCellSize + 1];
  for (int col = 0; col < RecordTable::kColumns; ++col) {
    const char* label = nullptr;
    if (definition.Database() != nullptr) {
      CurrentKeyGuard key(definition.key);
      label = definition.config.GetFieldName(col, buffer);
    }
    wxString text = label != nullptr ? DecodeStoredText(label) : wxString();
    if (text.empty()) text = DecodeStoredText(ApplicationDefinition().field_names[col].c_str());
    grid->SetColLabelValue(col, text);
  }
  wxSecureZeroMemory(buffer, sizeof(buffer));
  for (int col = 0; col < RecordTable::kColumns; ++col) {
    grid->SetColSize(col, grid->FromDIP(definition.config.column_widths[col].Get()));
  }
}

void CryptDBGrid::FillRow(const InfoHog<DBString>& record, int row) {
  RecordTable* table = Table();
  if (table == nullptr) return;
  if (row < 0) row = definition.current_row;
  if (!table->InRange(row, 0)) return;
  const RecordTable::CellLook text_look = table->Look(TextColour(), TextFont());
  DBString cell;
  for (int i = 0; i < RecordTable::kColumns; ++i) {
    table->SetCellLook(row, i, text_look);
    wxString text;
    if (record.IsCellField(static_cast<unsigned>(i))) {
      record.GetCell(static_cast<unsigned>(i), cell);
      wxString opened = CellText(cell);
      text.swap(opened);
    }
    if (!text.empty() && IsUrlText(text)) {
      table->SetCellTextColour(row, i, HyperlinkColour());
      table->SetCellFont(row, i, HyperlinkFont());
    }
    table->SetValue(row, i, text);
    WipeWxString(text);
  }
  cell.Clear();
  table->ForgetViewAttrCache();
}

// The looks FillRow gives every row, taken once for a whole load.
struct CryptDBGrid::RowLooks {
  RecordTable::CellLook text;
  RecordTable::CellLook link;
};

namespace {

// IsUrl of n bytes of text (no zero byte needed). Only a text that starts with 'h' or 'H' after
// its leading spaces can be a link, so the rest need no copy.
bool IsUrlBytes(const char* text, std::size_t n) {
  std::size_t i = 0;
  while (i < n && text[i] == ' ') ++i;
  if (i == n || (text[i] != 'h' && text[i] != 'H')) return false;
  UString u(text, static_cast<std::uint32_t>(n));
  const int r = IsUrl(u);
  WipeString(u);
  return r != 0;
}

}  // namespace

namespace {

// Fills row of the table from the texts text_of(i) gives for its eight
// fields (null: no text), as FillRow does from the record read alone.
template <class TextOf>
void FillRowFromTexts(RecordTable* table, int row, RecordTable::CellLook text_look,
                      RecordTable::CellLook link_look, TextOf text_of) {
  if (table == nullptr || !table->InRange(row, 0)) return;
  for (int i = 0; i < RecordTable::kColumns; ++i) {
    std::uint32_t n = 0;
    const char* text = text_of(static_cast<unsigned>(i), &n);
    bool link = false;
    if (text == nullptr) {
      table->SetCellUtf8(row, i, nullptr, 0);
    } else if (std::strlen(text) == n &&
        IsWellFormedUtf8(reinterpret_cast<const unsigned char*>(text), n)) {
      // The bytes are what DecodeStoredText and SetValue would store.
      table->SetCellUtf8(row, i, text, n);
      link = IsUrlBytes(text, n);
    } else {
      wxString value = DecodeStoredText(text, n);
      link = !value.empty() && IsUrlText(value);
      table->SetValue(row, i, value);
      WipeWxString(value);
    }
    table->SetCellLook(row, i, link ? link_look : text_look);
  }
}

}  // namespace

void CryptDBGrid::FillRowFromPass(const OpenRecordsPass& pass, long pass_row, int row,
                                  const RowLooks& looks) {
  FillRowFromTexts(Table(), row, looks.text, looks.link,
                   [&](unsigned i, std::uint32_t* n) { return pass.FieldText(pass_row, i, n); });
}

void CryptDBGrid::FillRowWith(int row, const RowLooks& looks,
                              const std::function<const char*(unsigned, std::uint32_t*)>& text_of) {
  FillRowFromTexts(Table(), row, looks.text, looks.link, text_of);
}

void CryptDBGrid::LoadAllRecords(int count) {
  if (count <= 0) return;
  gxObjectDatabase* db = definition.Database();
  gxBtree* index = db != nullptr ? db->Index(0) : nullptr;
  if (grid == nullptr || index == nullptr) return;
  // The progress holds the document while the load lets events run:
  // closing its tab, Lock and automatic lock wait for the load.
  if (RowCount() < count) grid->InsertRows(0, count - RowCount());

  EventMonitorProgress progress(document != nullptr ? document->HoldId() : nullptr);
  progress.Start("Initializing the database engine...", count, false);
  index->ReSync(1);
  grid->BeginBatch();
  progress.Line("Loading the database entries...");

  // When the opening's walk has read every record (its integrity check
  // passed and nothing was written since), the rows come from it in the
  // same index order; otherwise each record is read as the index leads.
  OpenRecordsPass* pass =
      open_pass && open_pass->HasRows(db) && open_pass->RowCount() == count ? open_pass.get()
                                                                           : nullptr;
  if (pass == nullptr && open_pass) open_pass->DropRows();
  RowLooks looks;
  {
    RecordTable* table = Table();
    looks.text = table->Look(TextColour(), TextFont());
    looks.link = table->Look(HyperlinkColour(), HyperlinkFont());
  }
  if (pass != nullptr) {
    RecordTable* table = Table();
    // The texts go into the table's arena back to back: room for all of
    // them at once.
    std::size_t bytes = 0;
    for (long r = 0; r < pass->RowCount(); ++r) {
      for (unsigned i = 0; i < RecordTable::kColumns; ++i) {
        std::uint32_t n = 0;
        pass->FieldText(r, i, &n);
        bytes += n;
      }
    }
    table->ReserveText(bytes);
  }

  // Titles compare under this database's key while the index is walked.
  CurrentKeyGuard key_scope(definition.key);
  InfoHogKey<DBString> key;
  InfoHogKey<DBString> compare;
  const int step = count / 10;
  int loaded = 0;
  auto last_yield = std::chrono::steady_clock::now();
  // Without the opening's walk the records are read in index order, in
  // groups whose cells are opened in batches spread over threads
  // (record_texts.h): the index is walked for their addresses first.
  std::vector<std::int64_t> addresses;
  if (pass == nullptr) {
    for (int more = index->FindFirst(key, 1); more == 1; more = index->FindNext(key, compare)) {
      addresses.push_back(key.ObjectAddress());
    }
  }
  RecordTexts texts;
  std::size_t group_start = 0;
  std::size_t group = kFirstLoadReadGroup;
  int found = pass != nullptr ? (pass->RowCount() > 0 ? 1 : 0) : (addresses.empty() ? 0 : 1);
  while (found == 1) {
    const auto at = static_cast<std::size_t>(loaded);
    if (pass == nullptr && at - group_start >= static_cast<std::size_t>(texts.RowCount())) {
      group_start = at;
      const std::size_t n = std::min(group, addresses.size() - at);
      const auto reading = std::chrono::steady_clock::now();
      texts.Read(db, addresses.data() + at, n, RecordTable::kColumns, definition.key);
      group = NextLoadReadGroup(n, std::chrono::steady_clock::now() - reading);
    }
    const bool read = pass != nullptr ? pass->RowReads(loaded)
                                      : texts.RowReads(static_cast<long>(at - group_start));
    if (!read) {
      if (open_pass) open_pass->DropRows();
      ProgramMessage(nullptr, "Error reading database object\n", " ", " ");
      progress.Abort();
      grid->EndBatch();
      ForceRefresh();
      return;
    }
    if (loaded >= RowCount()) grid->AppendRows(1);
    if (pass != nullptr) {
      FillRowFromPass(*pass, loaded, loaded, looks);
    } else {
      const long r = static_cast<long>(at - group_start);
      FillRowWith(loaded, looks, [&texts, r](unsigned i, std::uint32_t* n) {
        const char* text = nullptr;
        // As the record read alone: a field that is not one whole cell,
        // empty or that does not open gives the empty text.
        if (!texts.IsCellField(r, i) || texts.Field(r, i, &text, n) != kCellHasText || *n == 0) {
          *n = 0;
          return static_cast<const char*>(nullptr);
        }
        return text;
      });
    }
    ++loaded;
    if (loaded == 1) definition.current_title = grid->GetCellValue(0, 0);
    const bool line_due = loaded > 1 && (step < 2 || loaded % step == 0);
    bool yield_due = false;
    if (loaded % kLoadYieldInterval == 0) {
      yield_due = std::chrono::steady_clock::now() - last_yield >=
                  (pass != nullptr ? kOpeningLoadYieldPeriod : kLoadYieldPeriod);
    }
    // Rows from the opening's walk are memory work (about a microsecond a
    // record): events run only once their longer period passed, so that a
    // short opening paints its window once, filled. Rows read from the file
    // let events run after the first record and with each progress line too.
    const wxString line =
        line_due ? wxString::Format("Loaded %d out of a %d objects", loaded, count) : wxString();
    if (yield_due || (pass == nullptr && (loaded == 1 || line_due))) {
      progress.Step(loaded, line);
      last_yield = std::chrono::steady_clock::now();
    } else if (line_due) {
      progress.Line(line);
    }
    if (pass != nullptr) {
      found = loaded < pass->RowCount() ? 1 : 0;
    } else {
      found = static_cast<std::size_t>(loaded) < addresses.size() ? 1 : 0;
    }
  }
  if (open_pass) open_pass->DropRows();
  texts.Clear();
  Table()->ForgetViewAttrCache();
  grid->EndBatch();

  if (definition.config.auto_size == 1) {
    grid->AutoSizeColumns(true);
    grid->AutoSizeRows(true);
    for (int col = 0; col < RecordTable::kColumns; ++col) {
      definition.config.column_widths[col] = ToDipWidth(grid, grid->GetColSize(col));
    }
  }
  ForceRefresh();
  definition.current_row = 0;
  definition.current_column = 0;
  definition.current_title = grid->GetCellValue(0, 0);
  progress.Finish("Database initialization complete");
}

int CryptDBGrid::InsertRecordRow(const InfoHog<DBString>& record) {
  const int row = InsertPosition(record);
  grid->InsertRows(row, 1);
  FillRow(record, row);
  if (definition.config.view_skip_lines != 0) {
    ApplyCellBackground(0);
    ApplySkipLines(0);
  }
  ForceRefresh();
  return row;
}

int CryptDBGrid::InsertPosition(const InfoHog<DBString>& record) {
  gxObjectDatabase* db = definition.Database();
  gxBtree* index = db != nullptr ? db->Index(0) : nullptr;
  if (index == nullptr || index->NumKeys() == 0 || !record.IsCellField(0)) return 0;
  CurrentKeyGuard key_scope(definition.key);
  DBString title_cell;
  record.GetCell(0, title_cell);
  InfoHogKey<DBString> key;
  key.CopyCell(title_cell);
  key.SetObjectAddress(0);
  key.SetClassId(kInfoHogClassId);
  InfoHogKey<DBString> compare;
  if (index->FindPrev(key, compare, 1) != 1) return 0;
  const wxString previous = CellText(key.Cell());
  const int rows = RowCount();
  for (int r = 0; r < rows; ++r) {
    if (TitlesEqualFolded(grid->GetCellValue(r, 0), previous)) return r + 1;
  }
  return 0;
}

int CryptDBGrid::FindRecordRow(const InfoHog<DBString>& record) {
  if (!record.IsCellField(0)) return -1;
  DBString cell;
  record.GetCell(0, cell);
  return FindTitleRow(CellText(cell));
}

int CryptDBGrid::FindTitleRow(const wxString& title) {
  RecordTable* table = Table();
  if (table == nullptr) return -1;
  const int rows = RowCount();
  for (int r = 0; r < rows; ++r) {
    if (TitlesEqualFolded(table->GetValue(r, 0), title)) return r;
  }
  return -1;
}

int CryptDBGrid::CountFilledRows() const {
  const RecordTable* table = Table();
  return table != nullptr ? table->FilledRows() : 0;
}

void CryptDBGrid::Reload(int check) {
  if (grid == nullptr) return;
  if (grid->IsCellEditControlEnabled()) grid->DisableCellEditControl();
  if (RecordTable* table = Table()) table->Clear();
  ForceRefresh();
  // A document whose database a failed reload closed meanwhile (its files
  // taken by another program), which closes next, has said why: it is not
  // looked for again.
  if (check && (DocumentWatch(document).Get() == nullptr || definition.Database() == nullptr)) {
    return;
  }
  if (check && !CheckOpenDatabase(0, 1)) return;
  gxObjectDatabase* db = definition.Database();
  gxBtree* index = db != nullptr ? db->Index(0) : nullptr;
  if (index != nullptr) {
    index->ReSync(1);
    if (index->KeysToExpect() != 0) LoadAllRecords(index->KeysToExpect());
  }
}

void CryptDBGrid::ForceRefresh() {
  if (grid == nullptr) return;
  if (RecordTable* table = Table()) table->ForgetViewAttrCache();
  grid->BeginBatch();
  grid->EndBatch();
  grid->ForceRefresh();
  grid->Show();
}

void CryptDBGrid::RememberCurrentRecord() {
  if (grid == nullptr) return;
  definition.current_row = grid->GetGridCursorRow();
  definition.current_column = grid->GetGridCursorCol();
  definition.current_title = grid->GetTable()->GetValue(definition.current_row, 0);
}

int CryptDBGrid::SetAllCellsBackground(const wxColour& colour, int repaint) {
  RecordTable* table = Table();
  if (table == nullptr || RowCount() == 0) return 0;
  table->SetRowsBackground(0, 1, colour);
  if (repaint) ForceRefresh();
  return 1;
}

int CryptDBGrid::ApplyCellBackground(int repaint) {
  wxColour colour;
  if (!definition.config.GetGridBackgroundColour(colour)) colour = GridBackgroundColour();
  // Spare rows and the rows past the table's end take it too.
  grid->SetDefaultCellBackgroundColour(colour);
  SetAllCellsBackground(colour, repaint);
  return 1;
}

int CryptDBGrid::ShadeAlternateRows(const wxColour& colour, int repaint) {
  RecordTable* table = Table();
  if (definition.config.view_skip_lines != 1 || table == nullptr || RowCount() == 0) return 0;
  table->SetRowsBackground(0, 2, colour);
  if (repaint) ForceRefresh();
  return 1;
}

int CryptDBGrid::ApplySkipLines(int repaint) {
  if (definition.config.view_skip_lines != 1) return 0;
  wxColour colour;
  if (!definition.config.GetSkipLineColour(colour)) colour = AlternateRowColour();
  ShadeAlternateRows(colour, repaint);
  return 1;
}

int CryptDBGrid::RefreshRowColours(int repaint) {
  if (definition.config.view_skip_lines != 1) return 0;
  ApplyCellBackground(repaint);
  return ApplySkipLines(repaint);
}

void CryptDBGrid::PaintCells(CellKind kind, const wxColour* colour, const wxFont* font) {
  RecordTable* table = Table();
  const int rows = RowCount();
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < RecordTable::kColumns; ++c) {
      const std::string_view t = table->CellUtf8(r, c);
      if (t.empty()) continue;
      const bool url = IsUrlBytes(t.data(), t.size());
      if (url != (kind == CellKind::kUrl)) continue;
      if (colour != nullptr) table->SetCellTextColour(r, c, *colour);
      if (font != nullptr) table->SetCellFont(r, c, *font);
    }
  }
}

int CryptDBGrid::ApplyTextColour(const wxColour& colour, int repaint) {
  if (Table() == nullptr || RowCount() == 0) return 0;
  PaintCells(CellKind::kText, &colour, nullptr);
  grid->SetDefaultCellTextColour(colour);
  if (repaint) ForceRefresh();
  return 1;
}

int CryptDBGrid::ApplyTextFont(const wxFont& font, int repaint) {
  if (Table() == nullptr || RowCount() == 0) return 0;
  PaintCells(CellKind::kText, nullptr, &font);
  grid->SetDefaultCellFont(font);
  if (repaint) ForceRefresh();
  return 1;
}

int CryptDBGrid::ApplyHyperlinkColour(const wxColour& colour, int repaint) {
  if (Table() == nullptr || RowCount() == 0) return 0;
  PaintCells(CellKind::kUrl, &colour, nullptr);
  if (repaint) ForceRefresh();
  return 1;
}

int CryptDBGrid::ApplyHyperlinkFont(const wxFont& font, int repaint) {
  if (Table() == nullptr || RowCount() == 0) return 0;
  PaintCells(CellKind::kUrl, nullptr, &font);
  if (repaint) ForceRefresh();
  return 1;
}
