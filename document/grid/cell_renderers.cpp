/*
 * Draws and measures the record grid's cells for the plain, first-line and masked renderers. The
 * plain and masked renderers use wxWidgets' string renderer when the table's stored UTF-8 holds no
 * bidirectional control. Otherwise they paint only the cell background through the base renderer
 * and then draw a copy of the text with its controls written out. Each wxString taken from the
 * table or built for showing is wiped once it has been drawn or measured.
 */
#include "document/grid/cell_renderers.h"

#include <wx/dc.h>

#include "document/document_settings.h"
#include "document/grid/record_table.h"
#include "storage/secret_string.h"
#include "storage/stored_text.h"

namespace {

bool IsAsciiSpace(wxUniChar c) {
  const wxUniChar::value_type v = c.GetValue();
  return v == ' ' || (v >= 0x09 && v <= 0x0D);
}

// Margins that do not fit collapse the rectangle to its centre: width 10 with dx 2 gives x+2 and
// width 6, while width 3 with dx 2 gives x+1 and width 0.
wxRect Shrink(const wxRect& rect, int dx, int dy) {
  wxRect r = rect;
  if (r.width > 2 * dx) {
    r.x += dx;
    r.width -= 2 * dx;
  } else {
    r.x += r.width / 2;
    r.width = 0;
  }
  if (r.height > 2 * dy) {
    r.y += dy;
    r.height -= 2 * dy;
  } else {
    r.y += r.height / 2;
    r.height = 0;
  }
  return r;
}

// True when the cell's text holds a bidirectional control (looked for in
// the table's bytes, without making a copy of the text).
bool HoldsBidiControl(wxGrid& grid, int row, int col) {
  // A table that is not a RecordTable counts as holding no control, so the stock string renderer
  // draws it.
  const auto* table = dynamic_cast<RecordTable*>(grid.GetTable());
  if (table == nullptr) return false;
  const std::string_view text = table->CellUtf8(row, col);
  return ::HoldsBidiControl(text.data(), text.size());
}

// The cell's text with its bidirectional controls written out.
wxString ShownCellText(wxGrid& grid, int row, int col) {
  wxString text = grid.GetTable()->GetValue(row, col);
  wxString shown = WithBidiControlsShown(text);
  // Only the fetched copy is wiped here; the caller wipes the returned one.
  WipeWxString(text);
  return shown;
}

}  // namespace

wxString FirstLineWithEllipsis(const wxString& text) {
  // For "abc  \nrest" the line feed is at 5, trailing blanks pull the end back to 3, giving "abc
  // …".
  const size_t lf = text.find(wxUniChar('\n'));
  if (lf == wxString::npos) return text;
  size_t end = lf;
  while (end > 0 && IsAsciiSpace(text[end - 1])) --end;
  wxString out = text.substr(0, end);
  out += wxString::FromUTF8(" \xE2\x80\xA6");
  return out;
}

void ShownTextCellRenderer::DrawShownText(wxGrid& grid, wxGridCellAttr& attr, wxDC& dc,
                                          const wxRect& rect, const wxString& text, int dx, int dy,
                                          bool selected) {
  SetTextColoursAndFont(grid, attr, dc, selected);
  int h = wxALIGN_LEFT, v = wxALIGN_TOP;
  attr.GetAlignment(&h, &v);
  grid.DrawTextRectangle(dc, text, Shrink(rect, dx, dy), h, v);
}

void PlainCellRenderer::Draw(wxGrid& grid, wxGridCellAttr& attr, wxDC& dc, const wxRect& rect,
                             int row, int col, bool isSelected) {
  if (!HoldsBidiControl(grid, row, col)) {
    wxGridCellStringRenderer::Draw(grid, attr, dc, rect, row, col, isSelected);
    return;
  }
  // The base renderer fills only the background and selection, so the text is drawn exactly once
  // below.
  wxGridCellRenderer::Draw(grid, attr, dc, rect, row, col, isSelected);
  wxString shown = ShownCellText(grid, row, col);
  DrawShownText(grid, attr, dc, rect, shown, 2, 1, isSelected);
  WipeWxString(shown);
}

wxSize PlainCellRenderer::GetBestSize(wxGrid& grid, wxGridCellAttr& attr, wxDC& dc, int row,
                                      int col) {
  if (!HoldsBidiControl(grid, row, col)) {
    return wxGridCellStringRenderer::GetBestSize(grid, attr, dc, row, col);
  }
  dc.SetFont(attr.GetFont());
  wxCoord w = 0, h = 0;
  wxString shown = ShownCellText(grid, row, col);
  dc.GetTextExtent(shown, &w, &h);
  WipeWxString(shown);
  // The 4 pixels match the 2-pixel left and right margins the text is drawn with.
  return wxSize(w + 4, h);
}

void FirstLineCellRenderer::Draw(wxGrid& grid, wxGridCellAttr& attr, wxDC& dc, const wxRect& rect,
                                 int row, int col, bool isSelected) {
  wxGridCellRenderer::Draw(grid, attr, dc, rect, row, col, isSelected);
  // An empty cell gets only its background.
  if (grid.GetTable()->IsEmptyCell(row, col)) return;
  wxString shown = ShownCellText(grid, row, col);
  DrawShownText(grid, attr, dc, rect, FirstLineWithEllipsis(shown), 2, 1, isSelected);
  WipeWxString(shown);
}

wxSize FirstLineCellRenderer::GetBestSize(wxGrid& grid, wxGridCellAttr& attr, wxDC& dc, int row,
                                          int col) {
  // This renderer has no bidi shortcut: it always measures the shown first line.
  dc.SetFont(attr.GetFont());
  wxCoord w = 0, h = 0;
  wxString shown = ShownCellText(grid, row, col);
  dc.GetTextExtent(FirstLineWithEllipsis(shown), &w, &h);
  WipeWxString(shown);
  return wxSize(w + 4, h);
}

void MaskedCellRenderer::Draw(wxGrid& grid, wxGridCellAttr& attr, wxDC& dc, const wxRect& rect,
                              int row, int col, bool isSelected) {
  // Shown passwords behave exactly like a plain cell, including bidi handling.
  if (ShowPasswordsSetting()) {
    PlainCellRenderer::Draw(grid, attr, dc, rect, row, col, isSelected);
    return;
  }
  wxGridCellRenderer::Draw(grid, attr, dc, rect, row, col, isSelected);
  if (grid.GetTable()->IsEmptyCell(row, col)) return;
  // The mask uses 1-pixel side margins, unlike the 2 used for text.
  DrawShownText(grid, attr, dc, rect, kPasswordMask, 1, 1, isSelected);
}

wxSize MaskedCellRenderer::GetBestSize(wxGrid& grid, wxGridCellAttr& attr, wxDC& dc, int row,
                                       int col) {
  if (ShowPasswordsSetting()) return PlainCellRenderer::GetBestSize(grid, attr, dc, row, col);
  dc.SetFont(attr.GetFont());
  wxCoord w = 0, h = 0;
  dc.GetTextExtent(kPasswordMask, &w, &h);
  // No margin is added here, unlike the plain width's extra 4.
  return wxSize(w, h);
}
