// DBConfigHeader: the settings record of a database, at the start of the
// static area of its data file (static_area.h).
//
// The record carries the database's display and print settings, its eight
// field labels and one check cell. It travels with the database: the grid
// applies it, the print code and the statistics report read it, the
// database MAC covers it and the v1-to-v2 upgrade copies it.
//
// On-disk layout (13,235 bytes, offsets from the start of the record, which
// is the start of the static area). Integers are 4-byte little-endian signed
// (LEInt32), compared as signed 32-bit values. A cell is a 355-byte DBString
// (db_string.h). A colour is 4 bytes: a flag byte (1 = a colour is stored,
// anything else = not set) then red, green, blue. A font record is eight
// integers that go with a face-name cell (below). The last column is what
// Sanitize puts back when a stored value is out of range.
//
//   offset  size     field                                  default  sanitised
//   0       4        format number                          2023107  -
//   4       355      check cell (a text sealed under the    empty    -
//                    database key; the database's name)
//   359     8 x 355  field label cells, fields 0..7         empty    auto size on:
//                                                                    textless -> " "
//   3199    4        view column labels                     1        not 0/1 -> 1
//   3203    4        view row numbers                       0        not 0/1 -> 0
//   3207    8 x 4    column widths (device-independent px)  200      <10 or >1000 -> 200
//   3239    8 x 4    print: include field 0..7              1        not 0/1 -> 1;
//                                                                    none 1 -> all 1
//   3271    8 x 4    reserved per-field values              0        -
//   3303    8 x 4    reserved per-field values              0        -
//   3335    8 x 4    reserved per-field values              0        -
//   3367    8 x 4    reserved per-field colours             0        flag not 1 -> 0
//   3399    8 x 4    reserved per-field colours             0        flag not 1 -> 0
//   3431    8 x 4    reserved per-field colours             0        flag not 1 -> 0
//   3463    8 x 4    reserved per-field values              0        -
//   3495    8 x 4    reserved per-field values              0        -
//   3527    8 x 4    reserved per-field values              0        -
//   3559    8 x 4    reserved per-field values              0        -
//   3591    8 x 4    reserved per-field values              0        -
//   3623    8 x 4    reserved per-field values              0        -
//   3655    8 x 4    reserved per-field colours             0        flag not 1 -> 0
//   3687    8 x 4    reserved per-field colours             0        flag not 1 -> 0
//   3719    8 x 4    reserved per-field values              0        -
//   3751    8 x 4    reserved per-field colours             0        flag not 1 -> 0
//   3783    8 x 4    reserved per-field values              0        -
//   3815    8 x 4    reserved per-field values              0        -
//   3847    8 x 4    reserved per-field on/off flags        1        not 0/1 -> 1;
//                                                                    none 1 -> all 1
//   3879    8 x 4    reserved per-field values              0        -
//   3911    8 x 4    reserved per-field values              0        -
//   3943    4        auto size cells                        0        not 0/1 -> 1
//   3947    4        cell overflow                          1        not 0/1 -> 1
//   3951    4        view grid lines                        1        not 0/1 -> 1
//   3955    4        grid line colour                       not set  flag not 1 -> 0
//   3959    4        view skip lines (shade alternate rows) 0        not 0/1 -> 0
//   3963    4        skip line colour                       not set  flag not 1 -> 0
//   3967    4        grid background colour                 not set  flag not 1 -> 0
//   3971    4        grid text colour                       not set  flag not 1 -> 0
//   3975    4        grid label background colour           not set  flag not 1 -> 0
//   3979    4        grid label text colour                 not set  flag not 1 -> 0
//   3983    4        hyperlink colour                       not set  flag not 1 -> 0
//   3987    8 x 4    grid label font record                 all 0    -
//   4019    355      grid label font face-name cell         empty    -
//   4374    8 x 4    grid text font record                  all 0    -
//   4406    355      grid text font face-name cell          empty    -
//   4761    8 x 4    hyperlink font record                  all 0    -
//   4793    355      hyperlink font face-name cell          empty    -
//   5148    355      print document name cell               empty    -
//   5503    4        print time and date stamp              1        not 0/1 -> 1
//   5507    4        print grid lines                       1        not 0/1 -> 1
//   5511    4        page orientation: 0 landscape,         1        not 0/1 -> 1
//                    1 portrait
//   5515    4        left margin                            10       <1 or >20 -> 10
//   5519    4        paper size: 0 letter, 1 legal,         0        <0 or >4 -> 0
//                    2 tabloid, 3 A3, 4 A4
//   5523    4        print page header                      1        not 0/1 -> 1
//   5527    355      custom page header text cell           empty    -
//   5882    4        page header text colour                not set  flag not 1 -> 0
//   5886    8 x 4    page header font record                all 0    -
//   5918    355      page header font face-name cell        empty    -
//   6273    4        print page footer                      1        not 0/1 -> 1
//   6277    355      custom page footer text cell           empty    -
//   6632    4        page footer text colour                not set  flag not 1 -> 0
//   6636    8 x 4    page footer font record                all 0    -
//   6668    355      page footer font face-name cell        empty    -
//   7023    4        reserved flag                          0        not 0/1 -> 0
//   7027    4        print grid labels                      1        not 0/1 -> 1
//   7031    4        print row numbers                      0        not 0/1 -> 0
//   7035    4        reserved value                         100      <25 or >100 -> 100
//   7039    64 x 4   reserved block A: 8 rows of 8 values   0        -
//   7295    8 x 355  reserved block A: 8 cells              empty    -
//   10135   64 x 4   reserved block B: 8 rows of 8 values   0        -
//   10391   8 x 355  reserved block B: 8 cells              empty    -
//   13231   4        text delimiter: 9 tab, 32 space, else  44 (",") any value other
//                    the character itself                            than 9 -> 9
//
// Font record (eight integers, then its face-name cell):
//   0  1 = a font is stored; anything else = not set (nothing is loaded)
//   1  the toolkit's process-wide default font encoding when it was stored;
//      loading makes it the default encoding again unless it is 0
//   2  family      3  point size      4  style
//   5  underlined (0 or 1)            6  weight (numeric, 1..1000)
//   7  1 = the face-name cell holds a face name; 0 = none (cell emptied)
// Family, style, weight and encoding are the toolkit's enumeration values;
// the face name is stored as UTF-8.
//
// The record holds 33 cells; MapConfigStrings lists them in this order: the
// check cell, the 8 label cells, the face-name cells of the grid label,
// grid text and hyperlink fonts, the print document name, the custom header,
// the page header font face, the custom footer, the page footer font face,
// the 8 cells of reserved block A and the 8 cells of reserved block B.
//
// The reserved fields have no reader outside this record's own operations:
// they are defaulted, copied, sanitised as listed, re-sealed (their cells)
// and written back unchanged.
//
// Every cell is sealed with, and opened with, the process-wide current
// database key (current_key.h). Reading and writing go through the block
// file; every write of the record is one crash-safe save.
#ifndef TULMORA_SECUREDB_DB_CONFIG_HEADER_H
#define TULMORA_SECUREDB_DB_CONFIG_HEADER_H

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "securedb/format/db_string.h"
#include "storage/le_int.h"

class gxDatabase;
class wxColour;
class wxFont;

// A stored colour: flag byte 1 when set, then red, green, blue.
struct DBColour {
  unsigned char flag;
  unsigned char red;
  unsigned char green;
  unsigned char blue;

  bool IsSet() const { return flag == 1; }
  void Set(unsigned char r, unsigned char g, unsigned char b) {
    flag = 1;
    red = r;
    green = g;
    blue = b;
  }
  void Unset() { flag = red = green = blue = 0; }
};
static_assert(sizeof(DBColour) == 4 && alignof(DBColour) == 1, "DBColour must be 4 packed bytes");

// Indexes of a font record's eight integers.
enum DBFontField {
  kFontStored = 0,
  kFontEncoding = 1,
  kFontFamily = 2,
  kFontPointSize = 3,
  kFontStyle = 4,
  kFontUnderlined = 5,
  kFontWeight = 6,
  kFontHasFaceName = 7,
  kFontFieldCount = 8
};

struct DBFontRecord {
  LEInt32 values[kFontFieldCount];

  bool IsSet() const { return values[kFontStored] == 1; }
};
static_assert(sizeof(DBFontRecord) == 32 && alignof(DBFontRecord) == 1,
              "DBFontRecord must be 32 packed bytes");

constexpr int kConfigFieldCount = 8;
constexpr std::int32_t kConfigFormatNumber = 2023107;
constexpr std::int32_t kDefaultColumnWidth = 200;
constexpr std::int32_t kMinColumnWidth = 10;
constexpr std::int32_t kMaxColumnWidth = 1000;
constexpr std::int32_t kDefaultLeftMargin = 10;
constexpr std::int32_t kDefaultReservedValue = 100;
constexpr std::int32_t kDefaultTextDelimiter = ',';
constexpr std::int32_t kTabTextDelimiter = '\t';
// Number of cells in a record (MapConfigStrings).
constexpr int kConfigCellCount = 33;

// The stored bytes, exactly as they stand in the file (see the layout
// above). Trivially copyable: the whole record is read and written with one
// byte copy.
struct DBConfigRecord {
  LEInt32 format_number;
  DBString check_cell;
  DBString label_cells[kConfigFieldCount];
  LEInt32 view_labels;
  LEInt32 view_row_numbers;
  LEInt32 column_widths[kConfigFieldCount];
  LEInt32 print_fields[kConfigFieldCount];
  LEInt32 reserved_values_3271[kConfigFieldCount];
  LEInt32 reserved_values_3303[kConfigFieldCount];
  LEInt32 reserved_values_3335[kConfigFieldCount];
  DBColour reserved_colours_3367[kConfigFieldCount];
  DBColour reserved_colours_3399[kConfigFieldCount];
  DBColour reserved_colours_3431[kConfigFieldCount];
  LEInt32 reserved_values_3463[kConfigFieldCount];
  LEInt32 reserved_values_3495[kConfigFieldCount];
  LEInt32 reserved_values_3527[kConfigFieldCount];
  LEInt32 reserved_values_3559[kConfigFieldCount];
  LEInt32 reserved_values_3591[kConfigFieldCount];
  LEInt32 reserved_values_3623[kConfigFieldCount];
  DBColour reserved_colours_3655[kConfigFieldCount];
  DBColour reserved_colours_3687[kConfigFieldCount];
  LEInt32 reserved_values_3719[kConfigFieldCount];
  DBColour reserved_colours_3751[kConfigFieldCount];
  LEInt32 reserved_values_3783[kConfigFieldCount];
  LEInt32 reserved_values_3815[kConfigFieldCount];
  LEInt32 reserved_flags_3847[kConfigFieldCount];
  LEInt32 reserved_values_3879[kConfigFieldCount];
  LEInt32 reserved_values_3911[kConfigFieldCount];
  LEInt32 auto_size;
  LEInt32 cell_overflow;
  LEInt32 view_grid_lines;
  DBColour grid_line_colour;
  LEInt32 view_skip_lines;
  DBColour skip_line_colour;
  DBColour grid_background_colour;
  DBColour grid_text_colour;
  DBColour grid_label_background_colour;
  DBColour grid_label_text_colour;
  DBColour hyperlink_colour;
  DBFontRecord grid_label_font;
  DBString grid_label_face;
  DBFontRecord grid_text_font;
  DBString grid_text_face;
  DBFontRecord hyperlink_font;
  DBString hyperlink_face;
  DBString print_document_name;
  LEInt32 print_time_date;
  LEInt32 print_grid_lines;
  LEInt32 page_orientation;
  LEInt32 left_margin;
  LEInt32 paper_size;
  LEInt32 print_header;
  DBString custom_header;
  DBColour header_text_colour;
  DBFontRecord header_font;
  DBString header_face;
  LEInt32 print_footer;
  DBString custom_footer;
  DBColour footer_text_colour;
  DBFontRecord footer_font;
  DBString footer_face;
  LEInt32 reserved_flag;
  LEInt32 print_grid_labels;
  LEInt32 print_row_numbers;
  LEInt32 reserved_value;
  LEInt32 reserved_block_a_values[64];
  DBString reserved_block_a_cells[kConfigFieldCount];
  LEInt32 reserved_block_b_values[64];
  DBString reserved_block_b_cells[kConfigFieldCount];
  LEInt32 text_delimiter;
};

class DBConfigHeader : public DBConfigRecord {
 public:
  // Every integer 0, every cell emptied, then SetDefaults.
  DBConfigHeader();
  // As the default constructor, then CopyFrom(other).
  DBConfigHeader(const DBConfigHeader& other);
  // CopyFrom(other).
  DBConfigHeader& operator=(const DBConfigHeader& other);
  // The record's bytes are zeroed.
  ~DBConfigHeader();

  // The stored size of the record: 13235.
  static constexpr std::uint32_t Size() { return 13235; }

  // The default column of the layout: cells emptied (the labels too; their
  // default texts come from DBDefinition), integers as listed, colours and
  // fonts not set, the text delimiter ",".
  void SetDefaults();
  // Copies every integer, colour and font record, and every cell through
  // DBString::Copy (opened and sealed anew with the current key). Copying a
  // record onto itself changes nothing.
  void CopyFrom(const DBConfigHeader& other);

  // Reads the 50-byte file header of db at address 0: false when db is null,
  // the read fails, or heap start - static area start is below Size().
  static bool FitsStaticArea(gxDatabase* db);
  // FitsStaticArea, then reads Size() bytes at the static area start. True
  // only when both succeed; on failure the record is left as it was.
  bool Read(gxDatabase* db);
  // Puts out-of-range values back (the last column of the layout), in this
  // order: column widths; the view switches; the print include flags and
  // the reserved on/off flags (each value not 0/1 -> 1, then all -> 1 when
  // none is 1); every colour whose flag byte is not 1 -> 0; the print
  // switches, paper size, left margin and reserved value; the text
  // delimiter; and, when auto size is 1, every label cell without text
  // (empty, or not opening with the current key) -> " ". Font records and
  // the reserved blocks are not changed. Always true.
  bool Sanitize();
  // When FitsStaticArea holds: one crash-safe save (BeginDatabaseSave ...
  // EndDatabaseSave, ended on every path) that writes Size() bytes at the
  // static area start. True when the write succeeded and the save ended
  // without error (a failed commit is a failed write).
  bool Write(gxDatabase* db);
  // Write; then, with flush non-zero, FitsStaticArea again and the database
  // flushed (file header written, file synced). True only when every step
  // succeeded.
  bool WriteAndFlush(gxDatabase* db, int flush);

  // Seal text into a cell with the current key, without writing. A null
  // text, or an index outside 0..7, is ignored. The result is that of
  // DBString::SetString: 1 when the whole text was stored, 0 when it was
  // cut, could not be sealed, or was ignored.
  int SetFieldName(int index, const char* text);
  int SetCheckText(const char* text);
  int SetDocumentName(const char* text);
  // The label of that index opened with the current key into buffer (355
  // bytes); empty when the cell is empty or does not open. An index outside
  // 0..7 or a null buffer gives the shared empty text.
  const char* GetFieldName(int index, char* buffer) const;

  // Colour getters: when the flag byte is 1 the caller's colour becomes
  // (red, green, blue, alpha 255) and the result is true; otherwise the
  // colour is left alone and the result is false.
  bool GetGridLineColour(wxColour& colour) const;
  bool GetSkipLineColour(wxColour& colour) const;
  bool GetGridBackgroundColour(wxColour& colour) const;
  bool GetGridTextColour(wxColour& colour) const;
  bool GetGridLabelBackgroundColour(wxColour& colour) const;
  bool GetGridLabelTextColour(wxColour& colour) const;
  bool GetHyperlinkColour(wxColour& colour) const;
  bool GetHeaderTextColour(wxColour& colour) const;
  bool GetFooterTextColour(wxColour& colour) const;

  // Font getters (LoadFont with their record and face cell).
  bool GetGridLabelFont(wxFont& font) const;
  bool GetGridTextFont(wxFont& font) const;
  bool GetHyperlinkFont(wxFont& font) const;
  bool GetHeaderFont(wxFont& font) const;
  bool GetFooterFont(wxFont& font) const;

  // Writers: store the value in memory, then write the whole record as
  // Write does; the result is Write's. WriteFieldName and WriteColumnWidth
  // store and write nothing (false) for an index outside 0..7 or a null
  // text. A colour that is not valid is stored as not set; so is a font
  // that is not valid.
  bool WriteFieldName(gxDatabase* db, int index, const char* text);
  bool WriteColumnWidth(gxDatabase* db, int index, std::int32_t width);
  bool WriteGridLineColour(gxDatabase* db, const wxColour& colour);
  bool WriteSkipLineColour(gxDatabase* db, const wxColour& colour);
  bool WriteGridBackgroundColour(gxDatabase* db, const wxColour& colour);
  bool WriteGridTextColour(gxDatabase* db, const wxColour& colour);
  bool WriteGridLabelBackgroundColour(gxDatabase* db, const wxColour& colour);
  bool WriteGridLabelTextColour(gxDatabase* db, const wxColour& colour);
  bool WriteHyperlinkColour(gxDatabase* db, const wxColour& colour);
  bool WriteGridLabelFont(gxDatabase* db, const wxFont& font);
  bool WriteGridTextFont(gxDatabase* db, const wxFont& font);
  bool WriteHyperlinkFont(gxDatabase* db, const wxFont& font);

  // Not set (index 0 not 1): false, font untouched. Otherwise applies, in
  // this order, the encoding (as the process-wide default font encoding,
  // unless it is 0), family, point size, style, underline, weight and face
  // name (only when index 7 is 1 and the cell holds text); a stored value
  // outside the toolkit's range is skipped. The result is whether the font
  // is valid afterwards.
  static bool LoadFont(const DBFontRecord& record, const DBString& face, wxFont& font);
  // Index 0 := 1, 1 := the current default font encoding, then family,
  // point size, style, underlined, weight; a non-empty face name sets index
  // 7 := 1 and seals the name into face, otherwise index 7 := 0 and face is
  // emptied. A font that is not valid is stored as not set (all 0, face
  // emptied).
  static void StoreFont(DBFontRecord& record, DBString& face, const wxFont& font);

  // The stored bytes of the record.
  const unsigned char* Bytes() const;
  unsigned char* Bytes();

 private:
  void ZeroAll();
};

static_assert(std::is_trivially_copyable<DBConfigRecord>::value,
              "the settings record must be copyable as raw bytes");
static_assert(std::is_standard_layout<DBConfigHeader>::value,
              "the settings record must be laid out as stored");
static_assert(sizeof(DBConfigRecord) == 13235, "the settings record is 13235 bytes");
static_assert(sizeof(DBConfigHeader) == DBConfigHeader::Size(),
              "DBConfigHeader holds the stored bytes and nothing else");

// Fills table with the record's 33 cells in the order given above and
// returns 33; a capacity below 33 (or no table) gives -1 and leaves the
// table alone.
int MapConfigStrings(DBConfigHeader& record, DBString** table, int capacity);

#endif  // TULMORA_SECUREDB_DB_CONFIG_HEADER_H
