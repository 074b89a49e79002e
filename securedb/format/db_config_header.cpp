/*
 * Keeps a database's settings record: a fixed-layout block of little-endian integers, colours,
 * font records and 33 sealed text cells, held between the static area start and the heap start of
 * the file. The offsets are pinned at compile time by the checks below. Read copies the raw bytes
 * in, and Sanitize then forces switches, ranges, flag sets, colours, the delimiter and empty
 * labels into allowed values. Write wraps the store in a save begin and end pair. Copies take
 * integers as raw bytes but pass each cell through DBString::Copy, and the getters and setters
 * convert between stored records and wxColour or wxFont.
 */
#include "securedb/format/db_config_header.h"

#include <cstddef>
#include <cstring>

#include <openssl/crypto.h>
#include <wx/colour.h>
#include <wx/font.h>
#include <wx/fontenc.h>

#include "securedb/saving/commit/crash_safe_save.h"
#include "storage/gx_database.h"
#include "storage/secure_buffer.h"
#include "storage/stored_text.h"

// The offsets of the layout comment, checked field by field.
#define TULMORA_CONFIG_AT(field, offset)                 \
  static_assert(offsetof(DBConfigRecord, field) == (offset), \
                "settings record field " #field " must be at offset " #offset)
// format_number is one 4-byte integer, so the first cell starts at 4. Each cell takes 355 bytes (4
// to 359), so the eight label cells end at 359 + 8 * 355 = 3199.
TULMORA_CONFIG_AT(format_number, 0);
TULMORA_CONFIG_AT(check_cell, 4);
TULMORA_CONFIG_AT(label_cells, 359);
TULMORA_CONFIG_AT(view_labels, 3199);
TULMORA_CONFIG_AT(view_row_numbers, 3203);
// Eight 4-byte widths from 3207 end at 3239, where the eight print flags begin.
TULMORA_CONFIG_AT(column_widths, 3207);
TULMORA_CONFIG_AT(print_fields, 3239);
TULMORA_CONFIG_AT(reserved_values_3271, 3271);
TULMORA_CONFIG_AT(reserved_values_3303, 3303);
TULMORA_CONFIG_AT(reserved_values_3335, 3335);
TULMORA_CONFIG_AT(reserved_colours_3367, 3367);
TULMORA_CONFIG_AT(reserved_colours_3399, 3399);
TULMORA_CONFIG_AT(reserved_colours_3431, 3431);
TULMORA_CONFIG_AT(reserved_values_3463, 3463);
TULMORA_CONFIG_AT(reserved_values_3495, 3495);
TULMORA_CONFIG_AT(reserved_values_3527, 3527);
TULMORA_CONFIG_AT(reserved_values_3559, 3559);
TULMORA_CONFIG_AT(reserved_values_3591, 3591);
TULMORA_CONFIG_AT(reserved_values_3623, 3623);
TULMORA_CONFIG_AT(reserved_colours_3655, 3655);
TULMORA_CONFIG_AT(reserved_colours_3687, 3687);
TULMORA_CONFIG_AT(reserved_values_3719, 3719);
TULMORA_CONFIG_AT(reserved_colours_3751, 3751);
TULMORA_CONFIG_AT(reserved_values_3783, 3783);
TULMORA_CONFIG_AT(reserved_values_3815, 3815);
TULMORA_CONFIG_AT(reserved_flags_3847, 3847);
TULMORA_CONFIG_AT(reserved_values_3879, 3879);
TULMORA_CONFIG_AT(reserved_values_3911, 3911);
TULMORA_CONFIG_AT(auto_size, 3943);
TULMORA_CONFIG_AT(cell_overflow, 3947);
TULMORA_CONFIG_AT(view_grid_lines, 3951);
TULMORA_CONFIG_AT(grid_line_colour, 3955);
TULMORA_CONFIG_AT(view_skip_lines, 3959);
TULMORA_CONFIG_AT(skip_line_colour, 3963);
TULMORA_CONFIG_AT(grid_background_colour, 3967);
TULMORA_CONFIG_AT(grid_text_colour, 3971);
TULMORA_CONFIG_AT(grid_label_background_colour, 3975);
TULMORA_CONFIG_AT(grid_label_text_colour, 3979);
TULMORA_CONFIG_AT(hyperlink_colour, 3983);
// A font record is eight 4-byte values (3987 to 4019), and its face cell of 355 bytes ends at
// 4374, where the next font record begins.
TULMORA_CONFIG_AT(grid_label_font, 3987);
TULMORA_CONFIG_AT(grid_label_face, 4019);
TULMORA_CONFIG_AT(grid_text_font, 4374);
TULMORA_CONFIG_AT(grid_text_face, 4406);
TULMORA_CONFIG_AT(hyperlink_font, 4761);
TULMORA_CONFIG_AT(hyperlink_face, 4793);
TULMORA_CONFIG_AT(print_document_name, 5148);
TULMORA_CONFIG_AT(print_time_date, 5503);
TULMORA_CONFIG_AT(print_grid_lines, 5507);
TULMORA_CONFIG_AT(page_orientation, 5511);
TULMORA_CONFIG_AT(left_margin, 5515);
TULMORA_CONFIG_AT(paper_size, 5519);
TULMORA_CONFIG_AT(print_header, 5523);
TULMORA_CONFIG_AT(custom_header, 5527);
TULMORA_CONFIG_AT(header_text_colour, 5882);
TULMORA_CONFIG_AT(header_font, 5886);
TULMORA_CONFIG_AT(header_face, 5918);
TULMORA_CONFIG_AT(print_footer, 6273);
TULMORA_CONFIG_AT(custom_footer, 6277);
TULMORA_CONFIG_AT(footer_text_colour, 6632);
TULMORA_CONFIG_AT(footer_font, 6636);
TULMORA_CONFIG_AT(footer_face, 6668);
TULMORA_CONFIG_AT(reserved_flag, 7023);
TULMORA_CONFIG_AT(print_grid_labels, 7027);
TULMORA_CONFIG_AT(print_row_numbers, 7031);
TULMORA_CONFIG_AT(reserved_value, 7035);
TULMORA_CONFIG_AT(reserved_block_a_values, 7039);
TULMORA_CONFIG_AT(reserved_block_a_cells, 7295);
TULMORA_CONFIG_AT(reserved_block_b_values, 10135);
TULMORA_CONFIG_AT(reserved_block_b_cells, 10391);
// Reserved block b holds eight cells from 10391 to 10391 + 8 * 355 = 13231, so the delimiter is
// the last field.
TULMORA_CONFIG_AT(text_delimiter, 13231);
#undef TULMORA_CONFIG_AT

namespace {

// Largest point size taken from a stored font record.
constexpr std::int32_t kMaxStoredPointSize = 1000;
// The range of numeric font weights.
constexpr std::int32_t kMinFontWeight = 1;
constexpr std::int32_t kMaxFontWeight = 1000;

// The 33 cells of a record in their fixed order (see the header).
template <typename Record, typename Cell>
void ListCells(Record& r, Cell** table) {
  // The template serves both const and non-const records. Callers pair cells of two records by
  // index, so this order must match for both, and table needs room for kConfigCellCount pointers.
  int n = 0;
  table[n++] = &r.check_cell;
  for (auto& cell : r.label_cells) table[n++] = &cell;
  table[n++] = &r.grid_label_face;
  table[n++] = &r.grid_text_face;
  table[n++] = &r.hyperlink_face;
  table[n++] = &r.print_document_name;
  table[n++] = &r.custom_header;
  table[n++] = &r.header_face;
  table[n++] = &r.custom_footer;
  table[n++] = &r.footer_face;
  for (auto& cell : r.reserved_block_a_cells) table[n++] = &cell;
  for (auto& cell : r.reserved_block_b_cells) table[n++] = &cell;
}

// A switch that must be 0 or 1.
void KeepSwitch(LEInt32& value, std::int32_t otherwise) {
  // For example, a stored 7 with otherwise 0 becomes 0, while 0 and 1 are kept.
  if (value != 0 && value != 1) value = otherwise;
}

// Eight on/off flags: each value other than 0 or 1 becomes 1; then, when
// none is 1, all eight become 1.
void KeepFlags(LEInt32 (&flags)[kConfigFieldCount]) {
  // For example, flags of 0, 0, 5, 0, 0, 0, 0, 0 become 0, 0, 1, 0, 0, 0, 0, 0 and are kept. Eight
  // zeros have none on, so all become 1.
  bool any_on = false;
  for (LEInt32& flag : flags) {
    KeepSwitch(flag, 1);
    if (flag == 1) any_on = true;
  }
  if (!any_on) {
    for (LEInt32& flag : flags) flag = 1;
  }
}

void KeepColour(DBColour& colour) {
  // Any flag other than exactly 1 counts as damaged and leaves the colour unset.
  if (colour.flag != 1) colour.Unset();
}

void KeepColours(DBColour (&colours)[kConfigFieldCount]) {
  for (DBColour& colour : colours) KeepColour(colour);
}

void KeepRange(LEInt32& value, std::int32_t low, std::int32_t high, std::int32_t otherwise) {
  if (value < low || value > high) value = otherwise;
}

// An unset colour leaves colour untouched and gives false. A set one is always made opaque.
bool GetColour(const DBColour& stored, wxColour& colour) {
  if (!stored.IsSet()) return false;
  colour.Set(stored.red, stored.green, stored.blue, wxALPHA_OPAQUE);
  return true;
}

void StoreColour(DBColour& stored, const wxColour& colour) {
  // An invalid wxColour is stored as unset, so a later GetColour on it returns false.
  if (colour.IsOk()) {
    stored.Set(colour.Red(), colour.Green(), colour.Blue());
  } else {
    stored.Unset();
  }
}

// Accepts exactly the values the toolkit's enumeration covers, up to but not including its MAX
// marker.
bool IsFontFamily(std::int32_t v) { return v >= wxFONTFAMILY_DEFAULT && v < wxFONTFAMILY_MAX; }

bool IsFontStyle(std::int32_t v) {
  return v == wxFONTSTYLE_NORMAL || v == wxFONTSTYLE_ITALIC || v == wxFONTSTYLE_SLANT;
}

bool IsFontEncoding(std::int32_t v) {
  return v >= wxFONTENCODING_SYSTEM && v < wxFONTENCODING_MAX;
}

}  // namespace

// SetDefaults zeroes every integer and empties every cell first.
DBConfigHeader::DBConfigHeader() { SetDefaults(); }

// Defaults come first so the record is in a defined state before CopyFrom overwrites it.
DBConfigHeader::DBConfigHeader(const DBConfigHeader& other) : DBConfigRecord() {
  SetDefaults();
  CopyFrom(other);
}

DBConfigHeader& DBConfigHeader::operator=(const DBConfigHeader& other) {
  CopyFrom(other);
  return *this;
}

// Wipes the whole stored record, sealed cell bytes included, before the memory is given back.
DBConfigHeader::~DBConfigHeader() { OPENSSL_cleanse(Bytes(), Size()); }

// Points at the DBConfigRecord base, so Size() bytes from here are exactly the stored record.
const unsigned char* DBConfigHeader::Bytes() const {
  return reinterpret_cast<const unsigned char*>(static_cast<const DBConfigRecord*>(this));
}

unsigned char* DBConfigHeader::Bytes() {
  return reinterpret_cast<unsigned char*>(static_cast<DBConfigRecord*>(this));
}

// After the raw memset, each cell is put into its empty state through DBString::Clear rather than
// left as zero bytes.
void DBConfigHeader::ZeroAll() {
  std::memset(Bytes(), 0, Size());
  DBString* cells[kConfigCellCount];
  ListCells(*this, cells);
  for (DBString* cell : cells) cell->Clear();
}

// Every field not named here stays 0 from ZeroAll. That includes view_row_numbers, auto_size,
// paper_size, every colour (unset) and every font record (not stored).
void DBConfigHeader::SetDefaults() {
  ZeroAll();
  format_number = kConfigFormatNumber;
  view_labels = 1;
  for (LEInt32& width : column_widths) width = kDefaultColumnWidth;
  for (LEInt32& flag : print_fields) flag = 1;
  for (LEInt32& flag : reserved_flags_3847) flag = 1;
  cell_overflow = 1;
  view_grid_lines = 1;
  print_time_date = 1;
  print_grid_lines = 1;
  page_orientation = 1;
  left_margin = kDefaultLeftMargin;
  print_header = 1;
  print_footer = 1;
  print_grid_labels = 1;
  reserved_value = kDefaultReservedValue;
  text_delimiter = kDefaultTextDelimiter;
}

void DBConfigHeader::CopyFrom(const DBConfigHeader& other) {
  // Copying a record onto itself would open and reseal each cell into itself, so it is skipped.
  if (&other == this) return;
  // Integers, colours and font records as they stand; then every cell is
  // opened and sealed anew.
  std::memcpy(Bytes(), other.Bytes(), Size());
  DBString* mine[kConfigCellCount];
  const DBString* theirs[kConfigCellCount];
  ListCells(*this, mine);
  ListCells(other, theirs);
  // Pairs cells by index, which is sound only because both tables come from ListCells in the same
  // order.
  for (int i = 0; i < kConfigCellCount; ++i) mine[i]->Copy(*theirs[i]);
}

// Fails on a null database or a failed header read. Otherwise the heap must start at or past the
// end of the record, so the record never overlaps heap data.
bool DBConfigHeader::FitsStaticArea(gxDatabase* db) {
  if (db == nullptr) return false;
  gxFileHeader header;
  if (db->Read(&header, sizeof(header), gxFileHeaderOffset) != gxDBASE_NO_ERROR) return false;
  // The static area start is 50, 62 or 86, so the sum cannot overflow, while
  // a damaged heap start may hold any value.
  return header.heap_start.Get() >= db->StaticAreaStart() + static_cast<std::int64_t>(Size());
}

bool DBConfigHeader::Read(gxDatabase* db) {
  if (!FitsStaticArea(db)) return false;
  // Read into a buffer of its own so that a failed or short read leaves the
  // record as it was.
  unsigned char stored[Size()];
  if (db->Read(stored, sizeof(stored), db->StaticAreaStart()) != gxDBASE_NO_ERROR) return false;
  // Read does no checking of its own: the values stay as stored until Sanitize runs.
  std::memcpy(Bytes(), stored, sizeof(stored));
  return true;
}

// Works in place and returns true on every path. Switches, print values and colours each fall back
// to a value of their own, and the on/off flag sets fall back to all on.
bool DBConfigHeader::Sanitize() {
  // 1. Column widths.
  for (LEInt32& width : column_widths) {
    KeepRange(width, kMinColumnWidth, kMaxColumnWidth, kDefaultColumnWidth);
  }
  // 2. View switches.
  KeepSwitch(view_labels, 1);
  KeepSwitch(view_row_numbers, 0);
  KeepSwitch(view_grid_lines, 1);
  KeepSwitch(auto_size, 1);
  KeepSwitch(cell_overflow, 1);
  KeepSwitch(view_skip_lines, 0);
  // 3. Print include flags, then the reserved on/off flags.
  KeepFlags(print_fields);
  KeepFlags(reserved_flags_3847);
  // 4. Colours.
  KeepColours(reserved_colours_3367);
  KeepColours(reserved_colours_3399);
  KeepColours(reserved_colours_3431);
  KeepColours(reserved_colours_3655);
  KeepColours(reserved_colours_3687);
  KeepColours(reserved_colours_3751);
  KeepColour(grid_line_colour);
  KeepColour(skip_line_colour);
  KeepColour(grid_background_colour);
  KeepColour(grid_text_colour);
  KeepColour(grid_label_background_colour);
  KeepColour(grid_label_text_colour);
  KeepColour(hyperlink_colour);
  KeepColour(header_text_colour);
  KeepColour(footer_text_colour);
  // 5. Print switches and values.
  KeepSwitch(print_time_date, 1);
  KeepSwitch(print_grid_lines, 1);
  KeepSwitch(page_orientation, 1);
  KeepSwitch(print_header, 1);
  KeepSwitch(print_footer, 1);
  KeepSwitch(print_grid_labels, 1);
  KeepSwitch(reserved_flag, 0);
  KeepSwitch(print_row_numbers, 0);
  // paper_size must be 0 to 4 (else 0), left_margin 1 to 20, and reserved_value 25 to 100. For
  // example, a stored margin of 0 becomes kDefaultLeftMargin.
  KeepRange(paper_size, 0, 4, 0);
  KeepRange(left_margin, 1, 20, kDefaultLeftMargin);
  KeepRange(reserved_value, 25, 100, kDefaultReservedValue);
  // 6. Text delimiter.
  // Records are read with a tab delimiter whatever was stored.
  if (text_delimiter != kTabTextDelimiter) text_delimiter = kTabTextDelimiter;
  // 7. Labels without text, when cells are sized to fit.
  if (auto_size == 1) {
    for (DBString& cell : label_cells) {
      SecureBuffer text;  // wiped when it goes
      cell.GetText(text);
      if (text.length() == 0) cell.SetString(" ", 1);
    }
  }
  return true;
}

bool DBConfigHeader::Write(gxDatabase* db) {
  if (!FitsStaticArea(db)) return false;
  // A begin that cannot use the journal still opens the save (its writes go
  // straight to the file), so the write goes ahead and the save is ended.
  BeginDatabaseSave(db);
  // Write is reached only when FitsStaticArea held, so the record stays below the heap start.
  const int written = db->Write(Bytes(), Size(), db->StaticAreaStart());
  const int ended = EndDatabaseSave(db);
  // Succeeds only when the write worked and EndDatabaseSave returned 0. The save is ended even
  // after a failed write.
  return written == gxDBASE_NO_ERROR && ended == 0;
}

bool DBConfigHeader::WriteAndFlush(gxDatabase* db, int flush) {
  // A flush of 0 makes this a plain Write. Otherwise the area is checked again and the file is
  // flushed, and a failed flush gives false though the write was done.
  if (!Write(db)) return false;
  if (flush == 0) return true;
  if (!FitsStaticArea(db)) return false;
  return db->Flush() == gxDBASE_NO_ERROR;
}

int DBConfigHeader::SetFieldName(int index, const char* text) {
  // Gives 0 for a null text or an index outside the eight labels. Otherwise it gives what
  // SetString gives.
  if (text == nullptr || index < 0 || index >= kConfigFieldCount) return 0;
  return label_cells[index].SetString(text);
}

int DBConfigHeader::SetCheckText(const char* text) {
  if (text == nullptr) return 0;
  return check_cell.SetString(text);
}

int DBConfigHeader::SetDocumentName(const char* text) {
  if (text == nullptr) return 0;
  return print_document_name.SetString(text);
}

const char* DBConfigHeader::GetFieldName(int index, char* buffer) const {
  if (buffer == nullptr || index < 0 || index >= kConfigFieldCount) {
    return check_cell.GetString(nullptr);  // the shared empty text
  }
  return label_cells[index].GetString(buffer);
}

bool DBConfigHeader::GetGridLineColour(wxColour& c) const { return GetColour(grid_line_colour, c); }
bool DBConfigHeader::GetSkipLineColour(wxColour& c) const { return GetColour(skip_line_colour, c); }
bool DBConfigHeader::GetGridBackgroundColour(wxColour& c) const {
  return GetColour(grid_background_colour, c);
}
bool DBConfigHeader::GetGridTextColour(wxColour& c) const { return GetColour(grid_text_colour, c); }
bool DBConfigHeader::GetGridLabelBackgroundColour(wxColour& c) const {
  return GetColour(grid_label_background_colour, c);
}
bool DBConfigHeader::GetGridLabelTextColour(wxColour& c) const {
  return GetColour(grid_label_text_colour, c);
}
bool DBConfigHeader::GetHyperlinkColour(wxColour& c) const { return GetColour(hyperlink_colour, c); }
bool DBConfigHeader::GetHeaderTextColour(wxColour& c) const {
  return GetColour(header_text_colour, c);
}
bool DBConfigHeader::GetFooterTextColour(wxColour& c) const {
  return GetColour(footer_text_colour, c);
}

bool DBConfigHeader::GetGridLabelFont(wxFont& f) const {
  return LoadFont(grid_label_font, grid_label_face, f);
}
bool DBConfigHeader::GetGridTextFont(wxFont& f) const {
  return LoadFont(grid_text_font, grid_text_face, f);
}
bool DBConfigHeader::GetHyperlinkFont(wxFont& f) const {
  return LoadFont(hyperlink_font, hyperlink_face, f);
}
bool DBConfigHeader::GetHeaderFont(wxFont& f) const { return LoadFont(header_font, header_face, f); }
bool DBConfigHeader::GetFooterFont(wxFont& f) const { return LoadFont(footer_font, footer_face, f); }

bool DBConfigHeader::WriteFieldName(gxDatabase* db, int index, const char* text) {
  if (text == nullptr || index < 0 || index >= kConfigFieldCount) return false;
  // The result of SetString is not checked: the record is written whatever it returns.
  label_cells[index].SetString(text);
  return Write(db);
}

bool DBConfigHeader::WriteColumnWidth(gxDatabase* db, int index, std::int32_t width) {
  if (index < 0 || index >= kConfigFieldCount) return false;
  // The width is stored as given. A stored width outside the column range is replaced by
  // kDefaultColumnWidth the next time Sanitize runs.
  column_widths[index] = width;
  return Write(db);
}

bool DBConfigHeader::WriteGridLineColour(gxDatabase* db, const wxColour& c) {
  StoreColour(grid_line_colour, c);
  return Write(db);
}
bool DBConfigHeader::WriteSkipLineColour(gxDatabase* db, const wxColour& c) {
  StoreColour(skip_line_colour, c);
  return Write(db);
}
bool DBConfigHeader::WriteGridBackgroundColour(gxDatabase* db, const wxColour& c) {
  StoreColour(grid_background_colour, c);
  return Write(db);
}
bool DBConfigHeader::WriteGridTextColour(gxDatabase* db, const wxColour& c) {
  StoreColour(grid_text_colour, c);
  return Write(db);
}
bool DBConfigHeader::WriteGridLabelBackgroundColour(gxDatabase* db, const wxColour& c) {
  StoreColour(grid_label_background_colour, c);
  return Write(db);
}
bool DBConfigHeader::WriteGridLabelTextColour(gxDatabase* db, const wxColour& c) {
  StoreColour(grid_label_text_colour, c);
  return Write(db);
}
bool DBConfigHeader::WriteHyperlinkColour(gxDatabase* db, const wxColour& c) {
  StoreColour(hyperlink_colour, c);
  return Write(db);
}
bool DBConfigHeader::WriteGridLabelFont(gxDatabase* db, const wxFont& f) {
  StoreFont(grid_label_font, grid_label_face, f);
  return Write(db);
}
bool DBConfigHeader::WriteGridTextFont(gxDatabase* db, const wxFont& f) {
  StoreFont(grid_text_font, grid_text_face, f);
  return Write(db);
}
bool DBConfigHeader::WriteHyperlinkFont(gxDatabase* db, const wxFont& f) {
  StoreFont(hyperlink_font, hyperlink_face, f);
  return Write(db);
}

// A record not marked stored gives false and leaves font unchanged. Each stored value outside its
// accepted range is skipped, so font keeps its own setting for it. For example, a point size of 0
// or 5000 leaves the current size. The result is whether the finished font is valid.
bool DBConfigHeader::LoadFont(const DBFontRecord& record, const DBString& face, wxFont& font) {
  if (!record.IsSet()) return false;
  const LEInt32* v = record.values;
  // A value the toolkit would refuse is skipped, so a damaged record cannot
  // trip the toolkit's own checks.
  const std::int32_t encoding = v[kFontEncoding].Get();
  if (encoding != wxFONTENCODING_DEFAULT && IsFontEncoding(encoding)) {
    // Changes the toolkit's process-wide default encoding, not just this font, and only for a
    // valid non-default code.
    wxFont::SetDefaultEncoding(static_cast<wxFontEncoding>(encoding));
  }
  const std::int32_t family = v[kFontFamily].Get();
  if (IsFontFamily(family)) font.SetFamily(static_cast<wxFontFamily>(family));
  const std::int32_t points = v[kFontPointSize].Get();
  if (points >= 1 && points <= kMaxStoredPointSize) font.SetPointSize(points);
  const std::int32_t style = v[kFontStyle].Get();
  if (IsFontStyle(style)) font.SetStyle(static_cast<wxFontStyle>(style));
  // Any nonzero stored value turns underlining on.
  font.SetUnderlined(v[kFontUnderlined] != 0);
  const std::int32_t weight = v[kFontWeight].Get();
  // SetWeight also takes the older weight numbers (normal, light, bold).
  if (weight >= kMinFontWeight && weight <= kMaxFontWeight) {
    font.SetWeight(static_cast<wxFontWeight>(weight));
  }
  // A face name is applied only when the flag is exactly 1 and the cell opens to a non-empty text.
  if (v[kFontHasFaceName] == 1) {
    SecureBuffer name;
    if (face.GetText(name) == kCellHasText && name.length() != 0) {
      font.SetFaceName(DecodeStoredText(name.chars(), name.length()));
    }
  }
  return font.IsOk();
}

void DBConfigHeader::StoreFont(DBFontRecord& record, DBString& face, const wxFont& font) {
  // Clearing first means an invalid font leaves the record not stored and the face empty, so
  // LoadFont later returns false.
  for (LEInt32& value : record.values) value = 0;
  face.Clear();
  if (!font.IsOk()) return;
  LEInt32* v = record.values;
  v[kFontStored] = 1;
  // Stores the toolkit's default encoding rather than anything read from the font. LoadFont
  // restores it the same way, through SetDefaultEncoding.
  v[kFontEncoding] = static_cast<std::int32_t>(wxFont::GetDefaultEncoding());
  v[kFontFamily] = static_cast<std::int32_t>(font.GetFamily());
  v[kFontPointSize] = font.GetPointSize();
  v[kFontStyle] = static_cast<std::int32_t>(font.GetStyle());
  v[kFontUnderlined] = font.GetUnderlined() ? 1 : 0;
  v[kFontWeight] = font.GetNumericWeight();
  const wxString name = font.GetFaceName();
  if (!name.empty()) {
    // The face is sealed as UTF-8 bytes, which LoadFont turns back into a string through
    // DecodeStoredText.
    const wxScopedCharBuffer utf8 = name.utf8_str();
    v[kFontHasFaceName] = 1;
    face.SetString(utf8.data(), static_cast<std::uint32_t>(utf8.length()));
  }
}

// Gives -1 for a null table or one with room for fewer than kConfigCellCount pointers. Otherwise
// it fills the table in ListCells order and returns the count. The pointers address the record's
// own cells and stay valid only while record lives.
int MapConfigStrings(DBConfigHeader& record, DBString** table, int capacity) {
  if (table == nullptr || capacity < kConfigCellCount) return -1;
  ListCells(record, table);
  return kConfigCellCount;
}
