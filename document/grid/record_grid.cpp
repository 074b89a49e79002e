#include "document/grid/record_grid.h"

#include <wx/frame.h>

namespace {

// The result of the check of the row arrays: -1 not made yet, 0 failed, 1
// held.
int g_understood = -1;

}  // namespace

// The check of the row arrays, on a small grid of its own: what the
// toolkit's HideRow, ShowRow and SetRowSize leave in the arrays, and where
// it draws rows placed by their order, against what this class assumes.
struct RecordGridProbe : public wxGrid {
  RecordGridProbe() = default;

  bool Run() {
    CreateGrid(6, 1);
    const int d = GetDefaultRowSize();
    const int tall = d + 13;
    SetRowSize(1, tall);
    HideRow(2);
    HideRow(4);
    ShowRow(2);
    if (m_rowHeights.size() != 6 || m_rowBottoms.size() != 6 || !m_rowAt.empty()) return false;
    const int heights[6] = {d, tall, d, d, -d, d};
    const int bottoms[6] = {d, d + tall, 2 * d + tall, 3 * d + tall, 3 * d + tall, 4 * d + tall};
    for (int r = 0; r < 6; ++r) {
      if (m_rowHeights[r] != heights[r] || m_rowBottoms[r] != bottoms[r]) return false;
    }
    if (IsRowShown(4) || GetRowSize(4) != 0 || GetRowSize(1) != tall) return false;
    // The hidden row first, the last row last: drawn in that order.
    wxArrayInt order;
    for (int r : {4, 0, 1, 2, 3, 5}) order.push_back(r);
    m_rowAt = order;
    int bottom = 0;
    for (int pos = 0; pos < 6; ++pos) {
      const int r = GetRowAt(pos);
      if (m_rowHeights[r] > 0) bottom += m_rowHeights[r];
      m_rowBottoms[r] = bottom;
    }
    if (GetRowPos(4) != 0 || GetRowTop(0) != 0 || GetRowBottom(4) != 0 || GetRowTop(2) != d + tall ||
        YToRow(d + tall + 1) != 2 || YToRow(0) != 0) {
      return false;
    }
    ShowRow(4);  // a hidden row shown again gets its height back
    if (GetRowSize(4) != d || GetRowTop(0) != d || GetRowBottom(5) != 5 * d + tall) return false;
    return true;
  }
};

RecordGrid::RecordGrid(wxWindow* parent, wxWindowID id, const wxPoint& position,
                       const wxSize& size, long style, const wxString& name)
    : wxGrid(parent, id, position, size, style, name) {
  Bind(wxEVT_DPI_CHANGED, &RecordGrid::OnDpiChanged, this);
  if (g_understood < 0) {
    auto* probe = new RecordGridProbe;
    probe->Hide();
    probe->Create(this, wxID_ANY, wxDefaultPosition, wxSize(80, 80));
    g_understood = probe->Run() ? 1 : 0;
    probe->Destroy();
  }
}

bool RecordGrid::RowArraysUnderstood() { return g_understood == 1; }

void RecordGrid::SetRowsShown(const std::vector<std::uint8_t>& shown) {
  const int rows = m_numRows;
  auto wanted = [&shown](int r) {
    return static_cast<std::size_t>(r) >= shown.size() || shown[static_cast<std::size_t>(r)] != 0;
  };
  if (!RowArraysUnderstood()) {
    // Row by row, as the toolkit offers it.
    BeginBatch();
    hidden_ = 0;
    for (int r = 0; r < rows; ++r) {
      if (wanted(r)) {
        if (!IsRowShown(r)) ShowRow(r);
      } else if (IsRowShown(r)) {
        HideRow(r);
      }
      if (!IsRowShown(r)) ++hidden_;
    }
    EndBatch();
    return;
  }
  if (m_rowHeights.IsEmpty()) {
    // Every row has the default height and is shown.
    bool any_hidden = false;
    for (int r = 0; r < rows && !any_hidden; ++r) any_hidden = !wanted(r);
    if (!any_hidden) {
      hidden_ = 0;
      return;
    }
    m_rowHeights.assign(static_cast<std::size_t>(rows), m_defaultRowHeight);
    m_rowBottoms.assign(static_cast<std::size_t>(rows), 0);
  }
  int hidden = 0;
  for (int r = 0; r < rows; ++r) {
    int& height = m_rowHeights[static_cast<std::size_t>(r)];
    if (wanted(r)) {
      if (height < 0) height = -height;
    } else if (height > 0) {
      height = -height;
    }
    if (height <= 0) ++hidden;
  }
  hidden_ = hidden;
  PlaceRows();
  InvalidateBestSize();
  CalcDimensions();
  if (GetBatchCount() == 0) Refresh();
}

void RecordGrid::PlaceRows() {
  const int rows = m_numRows;
  if (m_rowHeights.size() != static_cast<std::size_t>(rows)) return;
  if (hidden_ == 0) {
    m_rowAt.clear();
  } else {
    // The hidden rows first, then the shown ones, each in their own order;
    // the last row last whatever it is.
    wxArrayInt order;
    order.reserve(static_cast<std::size_t>(rows));
    for (int r = 0; r + 1 < rows; ++r) {
      if (m_rowHeights[static_cast<std::size_t>(r)] <= 0) order.push_back(r);
    }
    for (int r = 0; r + 1 < rows; ++r) {
      if (m_rowHeights[static_cast<std::size_t>(r)] > 0) order.push_back(r);
    }
    if (rows > 0) order.push_back(rows - 1);
    m_rowAt.swap(order);
  }
  int bottom = 0;
  for (int pos = 0; pos < rows; ++pos) {
    const int r = GetRowAt(pos);
    const int height = m_rowHeights[static_cast<std::size_t>(r)];
    if (height > 0) bottom += height;
    m_rowBottoms[static_cast<std::size_t>(r)] = bottom;
  }
}

bool RecordGrid::ChangeRows(wxGridTableMessage& message) {
  if (!RowArraysUnderstood() || hidden_ == 0) {
    const bool done = ProcessTableMessage(message);
    if (!RowArraysUnderstood()) {
      hidden_ = 0;
      for (int r = 0; r < m_numRows; ++r) hidden_ += IsRowShown(r) ? 0 : 1;
    }
    return done;
  }
  // The toolkit updates its arrays for rows in their own order.
  hidden_ = 0;
  PlaceRows();
  const bool done = ProcessTableMessage(message);
  int hidden = 0;
  for (std::size_t r = 0; r < m_rowHeights.size(); ++r) hidden += m_rowHeights[r] <= 0 ? 1 : 0;
  hidden_ = hidden;
  PlaceRows();
  CalcDimensions();
  if (GetBatchCount() == 0) Refresh();
  return done;
}

void RecordGrid::OnDpiChanged(wxDPIChangedEvent& event) {
  event.Skip();
  // The toolkit scales the heights and lays the shown rows out in their own
  // order; they are placed again once it has.
  if (hidden_ > 0 && RowArraysUnderstood()) {
    CallAfter([this] {
      PlaceRows();
      CalcDimensions();
      Refresh();
    });
  }
}
