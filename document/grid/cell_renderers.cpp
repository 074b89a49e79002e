#include "document/grid/cell_renderers.h"

#include <wx/dc.h>

#include "document/document_settings.h"

namespace {

bool IsAsciiSpace(wxUniChar c) {
  const wxUniChar::value_type v = c.GetValue();
  return v == ' ' || (v >= 0x09 && v <= 0x0D);
}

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

}  // namespace

wxString FirstLineWithEllipsis(const wxString& text) {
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

void FirstLineCellRenderer::Draw(wxGrid& grid, wxGridCellAttr& attr, wxDC& dc, const wxRect& rect,
                                 int row, int col, bool isSelected) {
  wxGridCellRenderer::Draw(grid, attr, dc, rect, row, col, isSelected);
  const wxString text = grid.GetTable()->GetValue(row, col);
  if (text.empty()) return;
  DrawShownText(grid, attr, dc, rect, FirstLineWithEllipsis(text), 2, 1, isSelected);
}

wxSize FirstLineCellRenderer::GetBestSize(wxGrid& grid, wxGridCellAttr& attr, wxDC& dc, int row,
                                          int col) {
  dc.SetFont(attr.GetFont());
  wxCoord w = 0, h = 0;
  dc.GetTextExtent(FirstLineWithEllipsis(grid.GetTable()->GetValue(row, col)), &w, &h);
  return wxSize(w + 4, h);
}

void MaskedCellRenderer::Draw(wxGrid& grid, wxGridCellAttr& attr, wxDC& dc, const wxRect& rect,
                              int row, int col, bool isSelected) {
  if (ShowPasswordsSetting()) {
    wxGridCellStringRenderer::Draw(grid, attr, dc, rect, row, col, isSelected);
    return;
  }
  wxGridCellRenderer::Draw(grid, attr, dc, rect, row, col, isSelected);
  if (grid.GetTable()->IsEmptyCell(row, col)) return;
  DrawShownText(grid, attr, dc, rect, kPasswordMask, 1, 1, isSelected);
}

wxSize MaskedCellRenderer::GetBestSize(wxGrid& grid, wxGridCellAttr& attr, wxDC& dc, int row,
                                       int col) {
  if (ShowPasswordsSetting()) return wxGridCellStringRenderer::GetBestSize(grid, attr, dc, row, col);
  dc.SetFont(attr.GetFont());
  wxCoord w = 0, h = 0;
  dc.GetTextExtent(kPasswordMask, &w, &h);
  return wxSize(w, h);
}
