// RecordTable: the record grid's table of cell texts and cell looks.
//
// The grid of a document shows one record per row in eight columns (the
// eight record fields) with spare empty rows below the records. Instead of
// one wxGrid cell attribute per cell (which the toolkit keeps in a list
// searched cell by cell), the table keeps, per cell, where its text lies and
// two small indexes into palettes of the text colours and fonts that were
// set on cells, and per row one index of the background colour set on the
// row's cells. GetAttr builds the attribute of a cell from these when the
// grid asks for it, on top of the column attribute (renderer and editor).
//
// Texts are held as UTF-8 back to back in one WipedTextArena per table
// (wiped_text_arena.h): no allocation per cell, and the grid's wxString is
// made only when the grid asks for a cell (GetValue), for the cells it
// paints. A replaced or deleted text is wiped at once; when the arena is
// full and a quarter of it is wiped leftovers (or deleted rows left more
// leftovers than texts), the texts move into a fresh arena and the old one
// is wiped. Everything is wiped when the table is destroyed (the
// document closes or locks). The document's other parts (details pane,
// clipboard, filter) read the texts through the grid or directly here.
//
// Memory: 84 bytes per row plus the texts (the arena at most doubles them),
// so it grows with the number of records.
#ifndef TULMORA_DOCUMENT_GRID_RECORD_TABLE_H
#define TULMORA_DOCUMENT_GRID_RECORD_TABLE_H

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include <wx/colour.h>
#include <wx/font.h>
#include <wx/grid.h>

#include "document/grid/wiped_text_arena.h"

class RecordTable : public wxGridTableBase {
 public:
  static constexpr int kColumns = 8;

  explicit RecordTable(int rows);
  ~RecordTable() override;

  int GetNumberRows() override { return static_cast<int>(rows_.size()); }
  int GetNumberCols() override { return kColumns; }
  bool IsEmptyCell(int row, int col) override;
  wxString GetValue(int row, int col) override;
  void SetValue(int row, int col, const wxString& value) override;
  // Empties every text (the rows stay); looks stay.
  void Clear() override;
  bool InsertRows(size_t pos = 0, size_t numRows = 1) override;
  bool AppendRows(size_t numRows = 1) override;
  bool DeleteRows(size_t pos = 0, size_t numRows = 1) override;
  wxString GetColLabelValue(int col) override;
  void SetColLabelValue(int col, const wxString& label) override;
  wxGridCellAttr* GetAttr(int row, int col, wxGridCellAttr::wxAttrKind kind) override;

  // Direct access to the texts (no conversion through wxString). A view
  // holds until the table's texts next change.
  bool InRange(int row, int col) const {
    return row >= 0 && col >= 0 && col < kColumns && static_cast<std::size_t>(row) < rows_.size();
  }
  bool CellIsEmpty(int row, int col) const;
  std::string_view CellUtf8(int row, int col) const;
  void SetCellUtf8(int row, int col, const char* text, std::size_t n);
  // True when column 0 of the row holds text.
  bool HasTitle(int row) const { return !CellIsEmpty(row, 0); }
  // The rows that hold text in any column: the records shown (a record
  // whose title is empty among them; the spare rows below hold none). Kept
  // as texts are set and rows inserted or deleted, so asking costs nothing.
  int FilledRows() const { return filled_rows_; }
  // Room for n more bytes of text without moving the others (a load that
  // knows its texts' size asks once).
  void ReserveText(std::size_t n) { texts_.Reserve(n); }

  // Looks. An invalid colour or font takes the cell's own look away (the
  // grid's default then applies).
  void SetCellTextColour(int row, int col, const wxColour& colour);
  void SetCellFont(int row, int col, const wxFont& font);
  void SetRowBackground(int row, const wxColour& colour);
  // The cell's own text colour, font or row background; invalid when none.
  wxColour CellTextColour(int row, int col) const;
  wxFont CellFont(int row, int col) const;
  wxColour RowBackground(int row) const;
  // The background of every step-th row from first on (a whole shading in
  // one call).
  void SetRowsBackground(int first, int step, const wxColour& colour);

  // A text colour and font looked up once in the palettes, for giving the
  // same look to many cells (SetCellLook is SetCellTextColour and
  // SetCellFont with them). Valid until the palettes change.
  struct CellLook {
    std::uint8_t colour = 0;
    std::uint8_t font = 0;
  };
  CellLook Look(const wxColour& colour, const wxFont& font);
  void SetCellLook(int row, int col, CellLook look);

  // The grid keeps the last attribute it asked for; after looks change the
  // grid must forget it. Tells the view to do so.
  void ForgetViewAttrCache();

  // Counts the changes of the texts and rows (a text set, rows inserted,
  // appended or deleted, the table emptied): whoever keeps something made
  // from the texts (the filter) sees whether it is still current.
  std::uint64_t TextGeneration() const { return generation_; }

  // Bytes held for the rows and their texts (not the palettes).
  std::size_t MemoryBytes() const;

 private:
  // A text in texts_ (length 0: empty).
  struct TextRef {
    std::uint32_t offset;
    std::uint32_t length;
  };
  struct Row {
    TextRef text[kColumns];
    std::uint8_t colour[kColumns];  // index + 1 into colours_, 0 = none
    std::uint8_t font[kColumns];    // index + 1 into fonts_, 0 = none
    std::uint8_t background;        // index + 1 into colours_, 0 = none
  };

  void ReleaseText(TextRef& ref);
  static bool RowFilled(const Row& row);
  // Moves the texts into a fresh arena when more of it is waste than text.
  void CompactIfWasteful();
  // Moves the texts into a fresh arena with room for extra more bytes (and
  // half the texts again); the old arena is wiped.
  void Compact(std::size_t extra);
  std::uint8_t ColourIndex(const wxColour& colour);
  std::uint8_t FontIndex(const wxFont& font);
  void Notify(int message, int a, int b);

  std::vector<Row> rows_;
  WipedTextArena texts_;
  std::vector<wxColour> colours_;
  std::vector<wxFont> fonts_;
  wxString labels_[kColumns];
  std::uint64_t generation_ = 0;
  int filled_rows_ = 0;
  int last_attr_row_ = -1;
  int last_attr_col_ = -1;
};

#endif  // TULMORA_DOCUMENT_GRID_RECORD_TABLE_H
