// RecordGrid: the record grid control, a wxGrid that shows and hides many
// rows in one pass.
//
// The filter hides a row by giving it height 0 and shows it again at the
// height it had (wxGrid's HideRow and ShowRow). Each of those re-lays every
// later row, and the toolkit paints a hidden row that lies between shown
// rows, or after the last one, as if it were there (its cells are visited,
// its grid line drawn): hiding most of 100,000 rows one by one took minutes,
// and each repaint after it seconds.
//
// SetRowsShown gives every row its state at once: the heights (a hidden
// row keeps its height as the negative number wxGrid keeps, so that ShowRow
// and GetRowSize behave as before) and the row bottoms in one walk. While
// any row is hidden, the rows are also placed so that the hidden ones come
// first, with no height, and the shown ones after them in their own order
// (wxGrid's row order, SetRowsOrder): the painting then meets no hidden
// row, and costs what the shown rows on screen cost. The last row keeps the
// last place (wxGrid takes the grid's height from it). The rows' numbers,
// texts, cursor and selection are not moved; only where they are drawn.
//
// wxGrid's own handling of inserted and deleted rows assumes the rows in
// their own order: RecordTable hands such a change to ChangeRows, which
// puts the rows back in their order first and the hidden ones first again
// after it.
//
// This uses wxGrid's row height arrays, which a derived class may reach.
// Their meaning (a negative height is a hidden row's, the bottoms add the
// heights of the shown rows in display order) is checked once per process
// on a small grid of its own against what HideRow, ShowRow and SetRowSize
// leave there; when it does not hold, SetRowsShown steps aside and hides
// and shows row by row.
#ifndef TULMORA_DOCUMENT_GRID_RECORD_GRID_H
#define TULMORA_DOCUMENT_GRID_RECORD_GRID_H

#include <wx/grid.h>

#include <cstdint>
#include <vector>

class RecordGrid : public wxGrid {
 public:
  RecordGrid(wxWindow* parent, wxWindowID id, const wxPoint& position, const wxSize& size,
             long style, const wxString& name);

  // Shows the rows whose entry is non-zero and hides the others (shown has
  // one entry per row; a shorter vector hides nothing past its end). One
  // pass over the rows; the grid is laid out and refreshed once. A row of
  // height 0 that was never shown at another height stays hidden, as with
  // ShowRow.
  void SetRowsShown(const std::vector<std::uint8_t>& shown);

  // Hands a change of the table's rows (inserted, appended, deleted) to
  // the grid with the rows in their own order, and places the hidden ones
  // first again afterwards.
  bool ChangeRows(wxGridTableMessage& message);

  // The number of hidden rows that the last SetRowsShown or ChangeRows left.
  int HiddenRows() const { return hidden_; }

  // Whether the row height arrays were found as this class reads them (the
  // one-pass path is used); for the tests.
  static bool RowArraysUnderstood();

 private:
  friend struct RecordGridProbe;
  // Places the hidden rows first (when any) and lays the bottoms out.
  void PlaceRows();
  void OnDpiChanged(wxDPIChangedEvent& event);

  int hidden_ = 0;
};

#endif  // TULMORA_DOCUMENT_GRID_RECORD_GRID_H
