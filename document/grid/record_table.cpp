#include "document/grid/record_table.h"

#include <algorithm>
#include <cstring>

namespace {
// Palettes hold at most this many entries; a new look past that replaces
// the last entry's use.
constexpr std::size_t kPaletteLimit = 255;

void WipeBytes(void* p, std::size_t n) {
  volatile unsigned char* b = static_cast<volatile unsigned char*>(p);
  while (n--) *b++ = 0;
}
}  // namespace

WipedText& WipedText::operator=(WipedText&& other) noexcept {
  if (this != &other) {
    Wipe();
    text_ = std::move(other.text_);
  }
  return *this;
}

void WipedText::Assign(const char* bytes, std::size_t n) {
  Wipe();
  if (n > 0) text_.assign(bytes, n);
}

void WipedText::Wipe() {
  if (text_.capacity() > 0) {
    // Grow to the whole buffer (no reallocation) so that every byte that
    // ever held text is overwritten.
    text_.resize(text_.capacity());
    WipeBytes(&text_[0], text_.size());
  }
  text_.clear();
  text_.shrink_to_fit();
}

std::size_t WipedText::HeapBytes() const {
  // Texts up to the small-string capacity live inside the object.
  return text_.capacity() > 15 ? text_.capacity() + 1 : 0;
}

RecordTable::RecordTable(int rows) { rows_.resize(rows > 0 ? static_cast<std::size_t>(rows) : 0); }

RecordTable::~RecordTable() = default;

bool RecordTable::CellIsEmpty(int row, int col) const {
  return !InRange(row, col) || rows_[static_cast<std::size_t>(row)].cells[col].text.empty();
}

const WipedText* RecordTable::Cell(int row, int col) const {
  return InRange(row, col) ? &rows_[static_cast<std::size_t>(row)].cells[col].text : nullptr;
}

bool RecordTable::IsEmptyCell(int row, int col) { return CellIsEmpty(row, col); }

wxString RecordTable::GetValue(int row, int col) {
  const WipedText* t = Cell(row, col);
  if (t == nullptr || t->empty()) return wxString();
  return wxString::FromUTF8(t->data(), t->size());
}

void RecordTable::SetValue(int row, int col, const wxString& value) {
  if (!InRange(row, col)) return;
  const wxScopedCharBuffer utf8 = value.utf8_str();
  SetCellUtf8(row, col, utf8.data(), utf8.length());
  if (utf8.length() > 0) WipeBytes(const_cast<char*>(utf8.data()), utf8.length());
}

void RecordTable::SetCellUtf8(int row, int col, const char* text, std::size_t n) {
  if (!InRange(row, col)) return;
  rows_[static_cast<std::size_t>(row)].cells[col].text.Assign(text, n);
}

void RecordTable::Clear() {
  for (Row& r : rows_) {
    for (CellData& c : r.cells) c.text.Wipe();
  }
}

void RecordTable::Notify(int message, int a, int b) {
  if (wxGrid* view = GetView()) {
    wxGridTableMessage msg(this, message, a, b);
    view->ProcessTableMessage(msg);
  }
}

bool RecordTable::InsertRows(size_t pos, size_t numRows) {
  if (pos > rows_.size()) pos = rows_.size();
  std::vector<Row> fresh(numRows);
  rows_.insert(rows_.begin() + static_cast<std::ptrdiff_t>(pos), std::make_move_iterator(fresh.begin()),
               std::make_move_iterator(fresh.end()));
  Notify(wxGRIDTABLE_NOTIFY_ROWS_INSERTED, static_cast<int>(pos), static_cast<int>(numRows));
  return true;
}

bool RecordTable::AppendRows(size_t numRows) {
  rows_.resize(rows_.size() + numRows);
  Notify(wxGRIDTABLE_NOTIFY_ROWS_APPENDED, static_cast<int>(numRows), 0);
  return true;
}

bool RecordTable::DeleteRows(size_t pos, size_t numRows) {
  if (pos >= rows_.size()) return false;
  numRows = std::min(numRows, rows_.size() - pos);
  rows_.erase(rows_.begin() + static_cast<std::ptrdiff_t>(pos),
              rows_.begin() + static_cast<std::ptrdiff_t>(pos + numRows));
  Notify(wxGRIDTABLE_NOTIFY_ROWS_DELETED, static_cast<int>(pos), static_cast<int>(numRows));
  return true;
}

wxString RecordTable::GetColLabelValue(int col) {
  return col >= 0 && col < kColumns ? labels_[col] : wxString();
}

void RecordTable::SetColLabelValue(int col, const wxString& label) {
  if (col >= 0 && col < kColumns) labels_[col] = label;
}

std::uint8_t RecordTable::ColourIndex(const wxColour& colour) {
  if (!colour.IsOk()) return 0;
  for (std::size_t i = 0; i < colours_.size(); ++i) {
    if (colours_[i] == colour) return static_cast<std::uint8_t>(i + 1);
  }
  if (colours_.size() >= kPaletteLimit) {
    colours_.back() = colour;
    return static_cast<std::uint8_t>(colours_.size());
  }
  colours_.push_back(colour);
  return static_cast<std::uint8_t>(colours_.size());
}

std::uint8_t RecordTable::FontIndex(const wxFont& font) {
  if (!font.IsOk()) return 0;
  for (std::size_t i = 0; i < fonts_.size(); ++i) {
    if (fonts_[i] == font) return static_cast<std::uint8_t>(i + 1);
  }
  if (fonts_.size() >= kPaletteLimit) {
    fonts_.back() = font;
    return static_cast<std::uint8_t>(fonts_.size());
  }
  fonts_.push_back(font);
  return static_cast<std::uint8_t>(fonts_.size());
}

void RecordTable::SetCellTextColour(int row, int col, const wxColour& colour) {
  if (InRange(row, col)) rows_[static_cast<std::size_t>(row)].cells[col].colour = ColourIndex(colour);
}

void RecordTable::SetCellFont(int row, int col, const wxFont& font) {
  if (InRange(row, col)) rows_[static_cast<std::size_t>(row)].cells[col].font = FontIndex(font);
}

void RecordTable::SetRowBackground(int row, const wxColour& colour) {
  if (InRange(row, 0)) rows_[static_cast<std::size_t>(row)].background = ColourIndex(colour);
}

wxColour RecordTable::CellTextColour(int row, int col) const {
  if (!InRange(row, col)) return wxColour();
  const std::uint8_t i = rows_[static_cast<std::size_t>(row)].cells[col].colour;
  return i ? colours_[i - 1u] : wxColour();
}

wxFont RecordTable::CellFont(int row, int col) const {
  if (!InRange(row, col)) return wxFont();
  const std::uint8_t i = rows_[static_cast<std::size_t>(row)].cells[col].font;
  return i ? fonts_[i - 1u] : wxFont();
}

wxColour RecordTable::RowBackground(int row) const {
  if (!InRange(row, 0)) return wxColour();
  const std::uint8_t i = rows_[static_cast<std::size_t>(row)].background;
  return i ? colours_[i - 1u] : wxColour();
}

wxGridCellAttr* RecordTable::GetAttr(int row, int col, wxGridCellAttr::wxAttrKind kind) {
  wxGridCellAttr* base = wxGridTableBase::GetAttr(row, col, kind);
  if ((kind != wxGridCellAttr::Any && kind != wxGridCellAttr::Cell) || !InRange(row, col)) return base;
  last_attr_row_ = row;
  last_attr_col_ = col;
  const Row& r = rows_[static_cast<std::size_t>(row)];
  const CellData& c = r.cells[col];
  if (c.colour == 0 && c.font == 0 && r.background == 0) return base;
  wxGridCellAttr* attr = base ? base->Clone() : new wxGridCellAttr;
  if (base) base->DecRef();
  if (c.colour) attr->SetTextColour(colours_[c.colour - 1u]);
  if (c.font) attr->SetFont(fonts_[c.font - 1u]);
  if (r.background) attr->SetBackgroundColour(colours_[r.background - 1u]);
  return attr;
}

void RecordTable::ForgetViewAttrCache() {
  if (wxGrid* view = GetView()) {
    if (last_attr_row_ >= 0) view->RefreshAttr(last_attr_row_, last_attr_col_);
  }
}

std::size_t RecordTable::MemoryBytes() const {
  std::size_t n = rows_.capacity() * sizeof(Row);
  for (const Row& r : rows_) {
    for (const CellData& c : r.cells) n += c.text.HeapBytes();
  }
  return n;
}
