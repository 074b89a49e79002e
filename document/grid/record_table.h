// RecordTable: the record grid's table of cell texts and cell looks.
//
// The grid of a document shows one record per row in eight columns (the
// eight record fields) with spare empty rows below the records. Instead of
// one wxGrid cell attribute per cell (which the toolkit keeps in a list
// searched cell by cell), the table keeps, per cell, its text and two small
// indexes into palettes of the text colours and fonts that were set on
// cells, and per row one index of the background colour set on the row's
// cells. GetAttr builds the attribute of a cell from these when the grid
// asks for it, on top of the column attribute (renderer and editor).
//
// Texts are held as UTF-8 in memory that is wiped when a text is replaced,
// a row is deleted, or the table is destroyed. The grid reads the texts
// through GetValue; the document's other parts (details pane, clipboard,
// filter) read them through the grid or directly here.
//
// Memory: about 300 bytes per row plus the texts, so it grows with the
// number of records.
#ifndef TULMORA_DOCUMENT_GRID_RECORD_TABLE_H
#define TULMORA_DOCUMENT_GRID_RECORD_TABLE_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <wx/colour.h>
#include <wx/font.h>
#include <wx/grid.h>

// A UTF-8 text whose bytes are wiped before its memory is given back.
class WipedText {
 public:
  WipedText() = default;
  ~WipedText() { Wipe(); }
  WipedText(const WipedText&) = delete;
  WipedText& operator=(const WipedText&) = delete;
  WipedText(WipedText&& other) noexcept : text_(std::move(other.text_)) {}
  WipedText& operator=(WipedText&& other) noexcept;

  void Assign(const char* bytes, std::size_t n);
  void Wipe();
  bool empty() const { return text_.empty(); }
  std::size_t size() const { return text_.size(); }
  const char* data() const { return text_.data(); }
  std::size_t HeapBytes() const;

 private:
  std::string text_;
};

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

  // Direct access to the texts (no conversion through wxString).
  bool InRange(int row, int col) const {
    return row >= 0 && col >= 0 && col < kColumns && static_cast<std::size_t>(row) < rows_.size();
  }
  bool CellIsEmpty(int row, int col) const;
  const WipedText* Cell(int row, int col) const;
  void SetCellUtf8(int row, int col, const char* text, std::size_t n);
  // True when column 0 of the row holds text.
  bool HasTitle(int row) const { return !CellIsEmpty(row, 0); }

  // Looks. An invalid colour or font takes the cell's own look away (the
  // grid's default then applies).
  void SetCellTextColour(int row, int col, const wxColour& colour);
  void SetCellFont(int row, int col, const wxFont& font);
  void SetRowBackground(int row, const wxColour& colour);
  // The cell's own text colour, font or row background; invalid when none.
  wxColour CellTextColour(int row, int col) const;
  wxFont CellFont(int row, int col) const;
  wxColour RowBackground(int row) const;

  // The grid keeps the last attribute it asked for; after looks change the
  // grid must forget it. Tells the view to do so.
  void ForgetViewAttrCache();

  // Bytes held for the rows and their texts (not the palettes).
  std::size_t MemoryBytes() const;

 private:
  struct CellData {
    CellData() = default;
    CellData(CellData&&) noexcept = default;
    CellData& operator=(CellData&&) noexcept = default;
    WipedText text;
    std::uint8_t colour = 0;  // index + 1 into colours_, 0 = none
    std::uint8_t font = 0;    // index + 1 into fonts_, 0 = none
  };
  struct Row {
    Row() = default;
    Row(Row&&) noexcept = default;
    Row& operator=(Row&&) noexcept = default;
    CellData cells[kColumns];
    std::uint8_t background = 0;  // index + 1 into colours_, 0 = none
  };

  std::uint8_t ColourIndex(const wxColour& colour);
  std::uint8_t FontIndex(const wxFont& font);
  void Notify(int message, int a, int b);

  std::vector<Row> rows_;
  std::vector<wxColour> colours_;
  std::vector<wxFont> fonts_;
  wxString labels_[kColumns];
  int last_attr_row_ = -1;
  int last_attr_col_ = -1;
};

#endif  // TULMORA_DOCUMENT_GRID_RECORD_TABLE_H
