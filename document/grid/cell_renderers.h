// The renderers of the record grid: FirstLineCellRenderer shows only the
// first line of a multi-line field followed by an ellipsis,
// MaskedCellRenderer shows "********" for a password unless the user has
// asked to see passwords, and PlainCellRenderer shows the one-line fields.
// Every one shows a text holding a bidirectional control in the order it is
// stored, each control written out (WithBidiControlsShown,
// storage/stored_text.h): the grid shows what the record holds.
#ifndef TULMORA_DOCUMENT_GRID_CELL_RENDERERS_H
#define TULMORA_DOCUMENT_GRID_CELL_RENDERERS_H

#include <wx/grid.h>
#include <wx/string.h>

// The mask every non-empty password shows, whatever its length.
constexpr char kPasswordMask[] = "********";

// The text up to its first line feed, without the white space (code units
// below 127: blank, tab, line feed, vertical tab, form feed, carriage
// return) at its right end, then " " and U+2026; the text itself when it
// holds no line feed.
wxString FirstLineWithEllipsis(const wxString& text);

// The string renderer with one more helper: draw a given text in the
// attribute's colours, font and alignment inside the cell rectangle shrunk
// by dx at the left and right and dy at the top and bottom (a rectangle too
// small for that collapses to its centre).
class ShownTextCellRenderer : public wxGridCellStringRenderer {
 protected:
  void DrawShownText(wxGrid& grid, wxGridCellAttr& attr, wxDC& dc, const wxRect& rect,
                     const wxString& text, int dx, int dy, bool selected);
};

// The string renderer for the cells whose text holds no bidirectional
// control; a text that holds one is drawn with the controls written out.
class PlainCellRenderer : public ShownTextCellRenderer {
 public:
  void Draw(wxGrid& grid, wxGridCellAttr& attr, wxDC& dc, const wxRect& rect, int row, int col,
            bool isSelected) override;
  wxGridCellRenderer* Clone() const override { return new PlainCellRenderer; }
  wxSize GetBestSize(wxGrid& grid, wxGridCellAttr& attr, wxDC& dc, int row, int col) override;
};

class FirstLineCellRenderer : public ShownTextCellRenderer {
 public:
  void Draw(wxGrid& grid, wxGridCellAttr& attr, wxDC& dc, const wxRect& rect, int row, int col,
            bool isSelected) override;
  wxGridCellRenderer* Clone() const override { return new FirstLineCellRenderer; }
  wxSize GetBestSize(wxGrid& grid, wxGridCellAttr& attr, wxDC& dc, int row, int col) override;
};

class MaskedCellRenderer : public PlainCellRenderer {
 public:
  void Draw(wxGrid& grid, wxGridCellAttr& attr, wxDC& dc, const wxRect& rect, int row, int col,
            bool isSelected) override;
  wxGridCellRenderer* Clone() const override { return new MaskedCellRenderer; }
  wxSize GetBestSize(wxGrid& grid, wxGridCellAttr& attr, wxDC& dc, int row, int col) override;
};

#endif  // TULMORA_DOCUMENT_GRID_CELL_RENDERERS_H
