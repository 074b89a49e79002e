/*
 * RecordTable keeps each cell as an offset and length into one arena of UTF-8 bytes, plus small
 * palette indexes for its text colour, font and row background. Every text or row change bumps
 * generation_, and filled_rows_ is adjusted from each row's filled state before and after the
 * change. Released texts become arena waste, and SetCellUtf8 and DeleteRows decide when to
 * compact. Row inserts and deletes update rows_ first, then go through Notify, which sends a
 * RecordGrid the change through ChangeRows. GetAttr turns the indexes back into a wxGridCellAttr
 * only when the grid asks for a cell.
 */
#include "document/grid/record_table.h"

#include <algorithm>
#include <cstring>

#include "document/grid/record_grid.h"
#include "storage/large_block.h"
#include "storage/stored_text.h"

namespace {
// Palettes hold at most this many entries; a new look past that replaces
// the last entry's use.
constexpr std::size_t kPaletteLimit = 255;
// Waste below this is not worth moving the texts for.
constexpr std::size_t kCompactFloor = 64 * 1024;

// Writes go through a volatile pointer so the compiler may not drop them as dead stores.
void WipeBytes(void* p, std::size_t n) {
  volatile unsigned char* b = static_cast<volatile unsigned char*>(p);
  while (n--) *b++ = 0;
}
}  // namespace

RecordTable::RecordTable(int rows) {
  // 8 TextRefs of 8 bytes are 64 bytes, plus 8 colour, 8 font and 1 background byte make 81,
  // padded to 84 by the 4-byte alignment of the offsets.
  static_assert(sizeof(Row) == 84, "the row size the header gives");
  // A zero or negative count gives an empty table.
  const std::size_t n = rows > 0 ? static_cast<std::size_t>(rows) : 0;
  rows_.reserve(n);
  // Every row is written right away: its memory is backed in one request.
  PrefaultForWrite(rows_.data(), n * sizeof(Row));
  // Resizing within the reserved capacity keeps the same storage the prefault touched.
  rows_.resize(n, Row{});
}

RecordTable::~RecordTable() = default;

bool RecordTable::CellIsEmpty(int row, int col) const {
  return !InRange(row, col) || rows_[static_cast<std::size_t>(row)].text[col].length == 0;
}

// An empty text yields an empty view without touching the arena. A view points into texts_, so a
// later compaction moves what it points at.
std::string_view RecordTable::CellUtf8(int row, int col) const {
  if (!InRange(row, col)) return std::string_view();
  const TextRef& t = rows_[static_cast<std::size_t>(row)].text[col];
  return t.length == 0 ? std::string_view() : std::string_view(texts_.At(t.offset), t.length);
}

bool RecordTable::IsEmptyCell(int row, int col) { return CellIsEmpty(row, col); }

wxString RecordTable::GetValue(int row, int col) {
  const std::string_view t = CellUtf8(row, col);
  // Made in one block: the grid's callers wipe what they take (a password
  // among them), and no conversion buffer is left behind.
  return DecodeStoredText(t.data(), t.size());
}

void RecordTable::SetValue(int row, int col, const wxString& value) {
  if (!InRange(row, col)) return;
  const wxScopedCharBuffer utf8 = value.utf8_str();
  SetCellUtf8(row, col, utf8.data(), utf8.length());
  // The temporary UTF-8 copy is wiped once the arena holds the text.
  if (utf8.length() > 0) WipeBytes(const_cast<char*>(utf8.data()), utf8.length());
}

// The reference is reset so the cell reads as empty after its bytes are handed back.
void RecordTable::ReleaseText(TextRef& ref) {
  if (ref.length > 0) texts_.Release(ref.offset, ref.length);
  ref.offset = 0;
  ref.length = 0;
}

bool RecordTable::RowFilled(const Row& row) {
  for (const TextRef& t : row.text) {
    if (t.length != 0) return true;
  }
  return false;
}

// The old text is released first so its bytes count as waste in the compaction test. For example,
// used 1000 of capacity 1000 with waste 300 and n = 50: 1050 > 1000 and 300 >= 250, so it compacts
// instead of growing. If Add fails, the cell stays empty.
void RecordTable::SetCellUtf8(int row, int col, const char* text, std::size_t n) {
  if (!InRange(row, col)) return;
  ++generation_;
  Row& r = rows_[static_cast<std::size_t>(row)];
  const bool was_filled = RowFilled(r);
  TextRef& ref = r.text[col];
  ReleaseText(ref);
  // A full arena with a quarter or more of it wiped leftovers is compacted
  // instead of grown.
  if (n > 0 && texts_.Used() + n > texts_.Capacity() && texts_.Waste() > 0 &&
      texts_.Waste() >= texts_.Used() / 4) {
    Compact(n);
  }
  std::uint32_t offset = 0;
  if (n > 0 && texts_.Add(text, n, &offset)) {
    ref.offset = offset;
    ref.length = static_cast<std::uint32_t>(n);
  }
  // Adds +1, 0 or -1 as the row went from empty to filled, stayed the same, or became empty.
  filled_rows_ += static_cast<int>(RowFilled(r)) - static_cast<int>(was_filled);
}

// Compaction needs at least 64 KiB of waste and no fewer waste bytes than live ones. Used 200K
// with waste 120K leaves 80K live, so it compacts.
void RecordTable::CompactIfWasteful() {
  const std::size_t waste = texts_.Waste();
  if (waste >= kCompactFloor && waste >= texts_.Used() - waste) Compact(0);
}

// The fresh arena gets the live bytes plus the larger of extra and half the live bytes. If that
// reservation fails, the old arena is kept as it is. Texts are copied in row order, so all waste
// is dropped.
void RecordTable::Compact(std::size_t extra) {
  const std::size_t live = texts_.Used() - texts_.Waste();
  WipedTextArena fresh;
  if (!fresh.Reserve(live + std::max(extra, live / 2))) return;
  for (Row& r : rows_) {
    for (TextRef& t : r.text) {
      if (t.length == 0) continue;
      std::uint32_t offset = 0;
      fresh.Add(texts_.At(t.offset), t.length, &offset);  // reserved: cannot fail
      t.offset = offset;
    }
  }
  texts_ = std::move(fresh);  // wipes the old arena
}

// References are zeroed without Release because the whole arena is cleared right after. Rows and
// looks stay.
void RecordTable::Clear() {
  ++generation_;
  for (Row& r : rows_) {
    for (TextRef& t : r.text) t = TextRef{0, 0};
  }
  filled_rows_ = 0;
  texts_.Clear();
}

// With no view attached, the change is not reported anywhere.
void RecordTable::Notify(int message, int a, int b) {
  if (wxGrid* view = GetView()) {
    wxGridTableMessage msg(this, message, a, b);
    // The record grid keeps its hidden rows apart while it draws; it takes
    // rows inserted or deleted in their own order.
    if (auto* records = dynamic_cast<RecordGrid*>(view)) {
      records->ChangeRows(msg);
    } else {
      view->ProcessTableMessage(msg);
    }
  }
}

// A position past the end appends. New rows are empty, so filled_rows_ is unchanged. This never
// returns false.
bool RecordTable::InsertRows(size_t pos, size_t numRows) {
  if (pos > rows_.size()) pos = rows_.size();
  rows_.insert(rows_.begin() + static_cast<std::ptrdiff_t>(pos), numRows, Row{});
  ++generation_;
  Notify(wxGRIDTABLE_NOTIFY_ROWS_INSERTED, static_cast<int>(pos), static_cast<int>(numRows));
  return true;
}

bool RecordTable::AppendRows(size_t numRows) {
  rows_.resize(rows_.size() + numRows, Row{});
  ++generation_;
  Notify(wxGRIDTABLE_NOTIFY_ROWS_APPENDED, static_cast<int>(numRows), 0);
  return true;
}

// A start past the end fails and a count past the end is clipped. Texts are released before the
// erase, and the grid is told only after rows_ has its new size.
bool RecordTable::DeleteRows(size_t pos, size_t numRows) {
  if (pos >= rows_.size()) return false;
  numRows = std::min(numRows, rows_.size() - pos);
  ++generation_;
  for (std::size_t r = pos; r < pos + numRows; ++r) {
    if (RowFilled(rows_[r])) --filled_rows_;
    for (TextRef& t : rows_[r].text) ReleaseText(t);
  }
  rows_.erase(rows_.begin() + static_cast<std::ptrdiff_t>(pos),
              rows_.begin() + static_cast<std::ptrdiff_t>(pos + numRows));
  CompactIfWasteful();
  Notify(wxGRIDTABLE_NOTIFY_ROWS_DELETED, static_cast<int>(pos), static_cast<int>(numRows));
  return true;
}

wxString RecordTable::GetColLabelValue(int col) {
  return col >= 0 && col < kColumns ? labels_[col] : wxString();
}

void RecordTable::SetColLabelValue(int col, const wxString& label) {
  if (col >= 0 && col < kColumns) labels_[col] = label;
}

// Returns the palette index plus one, so an invalid colour maps to 0 (no look). When the 255
// entries are full, a new colour overwrites entry 254 and returns 255, so every cell already using
// 255 changes colour too.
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

// Same search, limit and overwrite rule as ColourIndex, for fonts.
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
  if (InRange(row, col)) rows_[static_cast<std::size_t>(row)].colour[col] = ColourIndex(colour);
}

void RecordTable::SetCellFont(int row, int col, const wxFont& font) {
  if (InRange(row, col)) rows_[static_cast<std::size_t>(row)].font[col] = FontIndex(font);
}

void RecordTable::SetRowBackground(int row, const wxColour& colour) {
  if (InRange(row, 0)) rows_[static_cast<std::size_t>(row)].background = ColourIndex(colour);
}

// With first 1 and step 2 it sets rows 1, 3, 5 and so on. The palette is looked up once for all of
// them.
void RecordTable::SetRowsBackground(int first, int step, const wxColour& colour) {
  if (first < 0 || step < 1) return;
  const std::uint8_t index = ColourIndex(colour);
  for (std::size_t r = static_cast<std::size_t>(first); r < rows_.size(); r += static_cast<std::size_t>(step)) {
    rows_[r].background = index;
  }
}

RecordTable::CellLook RecordTable::Look(const wxColour& colour, const wxFont& font) {
  CellLook look;
  look.colour = ColourIndex(colour);
  look.font = FontIndex(font);
  return look;
}

void RecordTable::SetCellLook(int row, int col, CellLook look) {
  if (!InRange(row, col)) return;
  Row& r = rows_[static_cast<std::size_t>(row)];
  r.colour[col] = look.colour;
  r.font[col] = look.font;
}

// Index 0 means no look of its own and gives an invalid colour.
wxColour RecordTable::CellTextColour(int row, int col) const {
  if (!InRange(row, col)) return wxColour();
  const std::uint8_t i = rows_[static_cast<std::size_t>(row)].colour[col];
  return i ? colours_[i - 1u] : wxColour();
}

wxFont RecordTable::CellFont(int row, int col) const {
  if (!InRange(row, col)) return wxFont();
  const std::uint8_t i = rows_[static_cast<std::size_t>(row)].font[col];
  return i ? fonts_[i - 1u] : wxFont();
}

wxColour RecordTable::RowBackground(int row) const {
  if (!InRange(row, 0)) return wxColour();
  const std::uint8_t i = rows_[static_cast<std::size_t>(row)].background;
  return i ? colours_[i - 1u] : wxColour();
}

// Only Any and Cell requests get the table's looks. The cell is recorded so ForgetViewAttrCache
// can refresh it. With no looks, the provider's attribute (possibly null) is passed through.
// Otherwise it is cloned and the caller's reference to the base is dropped.
wxGridCellAttr* RecordTable::GetAttr(int row, int col, wxGridCellAttr::wxAttrKind kind) {
  wxGridCellAttr* base = wxGridTableBase::GetAttr(row, col, kind);
  if ((kind != wxGridCellAttr::Any && kind != wxGridCellAttr::Cell) || !InRange(row, col)) return base;
  last_attr_row_ = row;
  last_attr_col_ = col;
  const Row& r = rows_[static_cast<std::size_t>(row)];
  const std::uint8_t colour = r.colour[col];
  const std::uint8_t font = r.font[col];
  if (colour == 0 && font == 0 && r.background == 0) return base;
  wxGridCellAttr* attr = base ? base->Clone() : new wxGridCellAttr;
  if (base) base->DecRef();
  if (colour) attr->SetTextColour(colours_[colour - 1u]);
  if (font) attr->SetFont(fonts_[font - 1u]);
  if (r.background) attr->SetBackgroundColour(colours_[r.background - 1u]);
  return attr;
}

// Only the last cell GetAttr served is refreshed. If GetAttr never reached a cell, nothing is
// done.
void RecordTable::ForgetViewAttrCache() {
  if (wxGrid* view = GetView()) {
    if (last_attr_row_ >= 0) view->RefreshAttr(last_attr_row_, last_attr_col_);
  }
}

// Counts capacities, not sizes, so reserved but unused room is included.
std::size_t RecordTable::MemoryBytes() const {
  return rows_.capacity() * sizeof(Row) + texts_.Capacity();
}
