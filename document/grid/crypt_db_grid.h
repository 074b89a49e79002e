// CryptDBGrid: the hidden frame ("Database Grid") that owns a document's
// record grid control and the database's definition (DBDefinition: the
// open database, its key, its settings record, file names and the grid's
// current-cell state).
//
// The grid shows one record per row in index (title) order, the eight
// record fields in eight columns, and 25 spare empty rows below the
// records. Its cells live in a RecordTable (record_table.h). The texts are
// opened with the document's own key (definition.key), never with whatever
// key happens to be current, so two open databases never mix their keys.
//
// The display settings of the database (settings record, db_config_header.h)
// decide the labels, lines, colours and fonts; the painting operations
// below apply colours and fonts to the cells.
#ifndef TULMORA_DOCUMENT_GRID_CRYPT_DB_GRID_H
#define TULMORA_DOCUMENT_GRID_CRYPT_DB_GRID_H

#include <wx/frame.h>
#include <wx/grid.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

#include "document/grid/record_table.h"
#include "securedb/format/db_definition.h"
#include "securedb/format/db_string.h"
#include "securedb/saving/integrity/open_records_pass.h"
#include "storage/info_hog.h"

class CryptDBDocument;

// While the grid loads, the event loop runs whenever kLoadYieldPeriod
// passed since it last ran (the clock is read every kLoadYieldInterval
// records); a load that reads its records from the file also lets it run
// after the first record and with each progress line. The opening's load
// takes its rows from memory (see open_pass) and lets events run only each
// kOpeningLoadYieldPeriod: a short one runs none and its window is painted
// once, filled.
constexpr int kLoadYieldInterval = 64;
constexpr std::chrono::milliseconds kLoadYieldPeriod{25};
constexpr std::chrono::milliseconds kOpeningLoadYieldPeriod{100};
// Row label width in DIP.
constexpr int kRowLabelWidthDIP = 82;

class CryptDBGrid : public wxFrame {
 public:
  CryptDBGrid(CryptDBDocument* parent, const wxPoint& position, const wxSize& size,
              wxWindow* grid_parent = nullptr);
  ~CryptDBGrid() override;

  wxGrid* Grid() const { return grid; }
  RecordTable* Table() const;
  CryptDBDocument* Document() const { return document; }

  // Creates the grid's table (record count + 25 rows, 8 columns), columns,
  // renderers, labels and look. Returns the title index's key count.
  int CreateRecordGrid();
  void SetColumnLabels();
  // Writes the record's eight cells into row (-1 = the current row).
  void FillRow(const InfoHog<DBString>& record, int row = -1);
  // Fills the grid from the database in index order (nothing for count 0).
  void LoadAllRecords(int count);
  // Inserts one row at the record's index position and fills it; the row.
  int InsertRecordRow(const InfoHog<DBString>& record);
  int InsertPosition(const InfoHog<DBString>& record);
  int FindRecordRow(const InfoHog<DBString>& record);
  int FindTitleRow(const wxString& title);
  // The records the grid shows: its rows holding text in any column (a
  // record with an empty title counts; filtered rows count too). Kept by
  // the table as rows change: the status bar asks every second.
  int CountFilledRows() const;
  // The filter: shows the rows holding text (ignoring case, trimmed) in
  // field (-1: every field but the two password fields) and hides the
  // others; spare rows are hidden while text is given. Returns the shown
  // rows that have a title. 0 without a grid.
  int FilterRows(const wxString& text, int field);
  // Empties every cell, then (with check only when CheckOpenDatabase with
  // write access passes) loads every record again.
  void Reload(int check);
  // Begin and end a batch (repainting the grid) and show it.
  void ForceRefresh();
  // Current row and column := the grid cursor; current title := its title.
  void RememberCurrentRecord();

  // The painting family (repaint non-zero: ForceRefresh at the end).
  int SetAllCellsBackground(const wxColour& colour, int repaint);
  int ApplyCellBackground(int repaint);
  int ShadeAlternateRows(const wxColour& colour, int repaint);
  int ApplySkipLines(int repaint);
  int RefreshRowColours(int repaint);
  int ApplyTextColour(const wxColour& colour, int repaint);
  int ApplyTextFont(const wxFont& font, int repaint);
  int ApplyHyperlinkColour(const wxColour& colour, int repaint);
  int ApplyHyperlinkFont(const wxFont& font, int repaint);

  // Looks the grid takes where the settings record stores none.
  wxFont TextFont() const;
  wxColour TextColour() const;
  wxFont HyperlinkFont() const;
  wxColour HyperlinkColour() const;
  // The cell text as UTF-8 opened with the document's key; empty when the
  // cell is empty or does not open.
  wxString CellText(const DBString& cell) const;

  wxGrid* grid = nullptr;
  CryptDBDocument* document;
  wxPoint position;
  wxSize size;
  DBDefinition definition;
  // The opening's one walk over the database (open_records_pass.h): made by
  // the integrity check, read by the first LoadAllRecords (which then drops
  // its texts) and asked for the index check; null otherwise.
  std::unique_ptr<OpenRecordsPass> open_pass;

 private:
  struct RowLooks;
  // FillRow for the texts the opening's walk read for pass_row.
  void FillRowFromPass(const OpenRecordsPass& pass, long pass_row, int row, const RowLooks& looks);
  // FillRow for the texts text_of(i, &length) gives for the eight fields
  // (null: the empty text).
  void FillRowWith(int row, const RowLooks& looks,
                   const std::function<const char*(unsigned, std::uint32_t*)>& text_of);
  enum class CellKind { kText, kUrl };
  void PaintCells(CellKind kind, const wxColour* colour, const wxFont* font);
  int RowCount() const;
};

// True when the text (as UTF-8) is a web link by IsUrl.
bool IsUrlText(const wxString& text);

#endif  // TULMORA_DOCUMENT_GRID_CRYPT_DB_GRID_H
