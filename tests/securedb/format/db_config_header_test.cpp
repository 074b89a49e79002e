// The settings record: its exact bytes in a real data file, the rules that
// put damaged values back, bounded reads of short or damaged static areas,
// the writers, copies and cells, fonts and colours, and crash-safe writes.
#include "securedb/format/db_config_header.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <wx/app.h>
#include <wx/colour.h>
#include <wx/font.h>
#include <wx/fontenum.h>

#include "securedb/saving/commit/crash_safe_save.h"
#include "securedb/format/current_key.h"
#include "securedb/format/db_string.h"
#include "securedb/format/key_blob.h"
#include "securedb/format/static_area.h"
#include "storage/gx_database.h"
#include "tests/securedb/crypto_test_helpers.h"
#include "tests/support/file_bytes.h"

namespace {

using Bytes = std::vector<unsigned char>;
using crypto_test::TempDir;

// Byte offset in the file where the static area, and so the record, begins; every StaticBytes and
// PutStatic offset is relative to it, so record offset 3207 is file byte 3293.
constexpr std::int64_t kStaticStart = 86;  // revision 'E'

// Builds the little-endian bytes of a 32-bit value by hand, so expected bytes do not depend on the
// host's byte order; for example 200 gives {0xC8, 0, 0, 0}, and -5 passes through the unsigned
// cast to {0xFB, 0xFF, 0xFF, 0xFF}.
Bytes LE32(std::int32_t v) {
  const auto u = static_cast<std::uint32_t>(v);
  return {static_cast<unsigned char>(u), static_cast<unsigned char>(u >> 8),
          static_cast<unsigned char>(u >> 16), static_cast<unsigned char>(u >> 24)};
}

// Eight little-endian bytes of a 64-bit value, used to overwrite the heap-start field of the file
// header. The shift works on the unsigned form, so -1 becomes eight 0xFF bytes and the minimum
// value becomes seven zeros and 0x80.
Bytes LE64(std::int64_t v) {
  Bytes b(8);
  for (int i = 0; i < 8; ++i) b[i] = static_cast<unsigned char>(static_cast<std::uint64_t>(v) >> (8 * i));
  return b;
}

// Inverse of LE32: reads four little-endian bytes as a signed value, so a field inside the
// record's raw image can be checked after Read or Sanitize without going through the structure's
// members.
std::int32_t LE32At(const unsigned char* p) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(p[0]) |
                                   (static_cast<std::uint32_t>(p[1]) << 8) |
                                   (static_cast<std::uint32_t>(p[2]) << 16) |
                                   (static_cast<std::uint32_t>(p[3]) << 24));
}

// The text of a cell under the current key ("<none>" when it does not open).
std::string CellText(const DBString& cell) {
  SecureBuffer text;
  if (cell.GetText(text) == kCellOpenFailed) return "<none>";
  return std::string(text.length() != 0 ? text.chars() : "", text.length());
}

// The text of the 355 raw bytes of a cell.
std::string RawCellText(const Bytes& raw) {
  // Loads raw disk bytes into a cell and opens it with the current key, so one comparison checks
  // both where a cell was written and that it was sealed with that key.
  DBString cell;
  cell.SetBytes(raw.data());
  return CellText(cell);
}

// Every test gets two key blobs built from the same id, a fresh temporary path, and key_ installed
// as the current database key. other_key_ exists only to seal or open cells under a key that does
// not match.
class DBConfigHeaderTest : public crypto_test::CryptoTest {
 protected:
  void SetUp() override {
    unsigned char master[32];
    unsigned char id[16];
    // Fixed, distinct master and id bytes keep every run repeatable.
    for (int i = 0; i < 32; ++i) master[i] = static_cast<unsigned char>(3 * i + 11);
    for (int i = 0; i < 16; ++i) id[i] = static_cast<unsigned char>(0x40 + i);
    ASSERT_EQ(BuildKeyBlob(master, id, key_), 1);
    // Flipping one bit gives a second key made the same way but different from key_, so cells
    // sealed with one fail to open under the other.
    master[5] ^= 0x80;
    ASSERT_EQ(BuildKeyBlob(master, id, other_key_), 1);
    // Cells are sealed and opened with the current key, so it must be installed before any
    // SetString, GetText or copy in the tests.
    ASSERT_EQ(SetCurrentDatabaseKey(key_), 1);
    path_ = dir_.File("settings.ehd");
  }
  void TearDown() override {
    // Some tests register db_ for crash-safe saves. The entry is removed before the close so that
    // no registration is left behind for a closed database.
    if (db_.IsOpen()) {
      UnregisterOpenDatabaseEntry(&db_);
      db_.Close();
    }
    // Clears the key so that a test which switched to other_key_ does not pass it on.
    WipeCurrentDatabaseKey();
  }

  // A data file as the system makes it, with its static area filled with a
  // marker byte so that a write past the record shows.
  void CreateDataFile(std::int64_t static_size = kStaticAreaSize) {
    // Create returns 0 on success. static_size lets a test make an area smaller than the record.
    ASSERT_EQ(db_.Create(path_.c_str(), static_size, kDataFileRevision), 0);
    // The whole static area is filled with 0xA5, so any byte a writer touches shows, and the bytes
    // past the 13235-byte record must still read 0xA5 after a write.
    WriteBytes(path_, kStaticStart, Bytes(static_cast<std::size_t>(static_size), 0xA5));
  }

  // The bytes of the file at a static-area offset.
  Bytes StaticBytes(std::int64_t offset, std::size_t n) const {
    // Offsets here are relative to the start of the record, matching the offsets in the field
    // tables.
    return ReadBytes(path_, kStaticStart + offset, n);
  }
  void PutStatic(std::int64_t offset, const Bytes& bytes) {
    WriteBytes(path_, kStaticStart + offset, bytes);
  }

  // A default record with labels, written to the file.
  void WriteDefaultRecord() {
    // Labels with text are written so that Sanitize has no textless label to refill. The damage
    // tests rewrite this record after each case to start again from known bytes.
    DBConfigHeader h;
    for (int i = 0; i < 8; ++i) h.SetFieldName(i, ("label " + std::to_string(i)).c_str());
    // Write returns false on failure, which stops the calling test at once.
    ASSERT_TRUE(h.Write(&db_));
  }

  SecureBuffer key_, other_key_;
  TempDir dir_;
  std::string path_;
  gxDatabase db_;
};

// ---------------------------------------------------------------------------
// Defaults and layout

TEST_F(DBConfigHeaderTest, FreshRecordHoldsTheDefaults) {
  DBConfigHeader h;
  // 13235 is the sum of every integer, colour and cell region in the tables below; the coverage
  // test checks that they tile it exactly.
  EXPECT_EQ(DBConfigHeader::Size(), 13235u);
  EXPECT_EQ(h.format_number, 2023107);
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(h.column_widths[i], 200) << i;
    EXPECT_EQ(h.print_fields[i], 1) << i;
    EXPECT_EQ(h.reserved_flags_3847[i], 1) << i;
    // Empty cells need no key to check, unlike sealed ones.
    EXPECT_TRUE(h.label_cells[i].IsEmptyCell()) << i;
    EXPECT_EQ(h.reserved_values_3271[i], 0);
    EXPECT_EQ(h.reserved_colours_3751[i].flag, 0);
  }
  EXPECT_EQ(h.view_labels, 1);
  EXPECT_EQ(h.view_row_numbers, 0);
  EXPECT_EQ(h.auto_size, 0);
  EXPECT_EQ(h.cell_overflow, 1);
  EXPECT_EQ(h.view_grid_lines, 1);
  EXPECT_EQ(h.view_skip_lines, 0);
  EXPECT_EQ(h.page_orientation, 1);  // portrait
  EXPECT_EQ(h.paper_size, 0);        // letter
  EXPECT_EQ(h.left_margin, 10);
  EXPECT_EQ(h.print_time_date, 1);
  EXPECT_EQ(h.print_grid_lines, 1);
  EXPECT_EQ(h.print_header, 1);
  EXPECT_EQ(h.print_footer, 1);
  EXPECT_EQ(h.print_grid_labels, 1);
  EXPECT_EQ(h.print_row_numbers, 0);
  EXPECT_EQ(h.reserved_flag, 0);
  EXPECT_EQ(h.reserved_value, 100);
  EXPECT_EQ(h.text_delimiter, ',');
  EXPECT_FALSE(h.grid_label_font.IsSet());
  EXPECT_TRUE(h.check_cell.IsEmptyCell());
  EXPECT_TRUE(h.print_document_name.IsEmptyCell());

  // SetDefaults puts everything back, reserved fields and cells included.
  h.view_labels = 0;
  // Reserved fields and cells are changed too, to show that SetDefaults resets more than the named
  // settings.
  h.reserved_block_b_values[63] = 9;
  h.reserved_colours_3367[2].Set(1, 2, 3);
  h.SetCheckText("name");
  h.SetDefaults();
  EXPECT_EQ(h.view_labels, 1);
  EXPECT_EQ(h.reserved_block_b_values[63], 0);
  EXPECT_EQ(h.reserved_colours_3367[2].flag, 0);
  EXPECT_TRUE(h.check_cell.IsEmptyCell());
}

// Where each field of the record lands in the file, by the documented
// offsets (written independently of the structure's own offsets).
struct IntField {
  // offset is relative to the record start, count is the number of consecutive 4-byte elements,
  // and field returns the first element inside a given header, so one table serves any instance.
  std::int64_t offset;
  int count;
  LEInt32* (*field)(DBConfigHeader&);
};
struct ColourField {
  std::int64_t offset;
  int count;
  DBColour* (*field)(DBConfigHeader&);
};
struct CellField {
  std::int64_t offset;
  int count;
  DBString* (*field)(DBConfigHeader&);
};

// INTS takes the address of a scalar member; INT_ARRAY relies on an array member decaying to a
// pointer to its first element. The count n must match the member's real length, or the coverage
// test fails.
#define INTS(off, n, member) \
  IntField { off, n, [](DBConfigHeader& h) -> LEInt32* { return &(h.member); } }
#define INT_ARRAY(off, n, member) \
  IntField { off, n, [](DBConfigHeader& h) -> LEInt32* { return h.member; } }
#define COLOURS(off, n, member) \
  ColourField { off, n, [](DBConfigHeader& h) -> DBColour* { return &(h.member); } }
// Every colour array holds 8 elements, so its count is fixed in the macro.
#define COLOUR_ARRAY(off, member) \
  ColourField { off, 8, [](DBConfigHeader& h) -> DBColour* { return h.member; } }
#define CELLS(off, n, member) \
  CellField { off, n, [](DBConfigHeader& h) -> DBString* { return &(h.member); } }
#define CELL_ARRAY(off, member) \
  CellField { off, 8, [](DBConfigHeader& h) -> DBString* { return h.member; } }

// Offsets are written out by hand rather than taken from the structure, so a change in the
// structure's layout is caught. Each integer takes 4 bytes: column_widths spans 3207 to 3238, and
// print_fields starts directly after it at 3239.
const IntField kIntFields[] = {
    INTS(0, 1, format_number),
    INTS(3199, 1, view_labels),
    INTS(3203, 1, view_row_numbers),
    INT_ARRAY(3207, 8, column_widths),
    INT_ARRAY(3239, 8, print_fields),
    INT_ARRAY(3271, 8, reserved_values_3271),
    INT_ARRAY(3303, 8, reserved_values_3303),
    INT_ARRAY(3335, 8, reserved_values_3335),
    INT_ARRAY(3463, 8, reserved_values_3463),
    INT_ARRAY(3495, 8, reserved_values_3495),
    INT_ARRAY(3527, 8, reserved_values_3527),
    INT_ARRAY(3559, 8, reserved_values_3559),
    INT_ARRAY(3591, 8, reserved_values_3591),
    INT_ARRAY(3623, 8, reserved_values_3623),
    INT_ARRAY(3719, 8, reserved_values_3719),
    INT_ARRAY(3783, 8, reserved_values_3783),
    INT_ARRAY(3815, 8, reserved_values_3815),
    INT_ARRAY(3847, 8, reserved_flags_3847),
    INT_ARRAY(3879, 8, reserved_values_3879),
    INT_ARRAY(3911, 8, reserved_values_3911),
    INTS(3943, 1, auto_size),
    INTS(3947, 1, cell_overflow),
    INTS(3951, 1, view_grid_lines),
    INTS(3959, 1, view_skip_lines),
    INT_ARRAY(3987, 8, grid_label_font.values),
    INT_ARRAY(4374, 8, grid_text_font.values),
    INT_ARRAY(4761, 8, hyperlink_font.values),
    INTS(5503, 1, print_time_date),
    INTS(5507, 1, print_grid_lines),
    INTS(5511, 1, page_orientation),
    INTS(5515, 1, left_margin),
    INTS(5519, 1, paper_size),
    INTS(5523, 1, print_header),
    INT_ARRAY(5886, 8, header_font.values),
    INTS(6273, 1, print_footer),
    INT_ARRAY(6636, 8, footer_font.values),
    INTS(7023, 1, reserved_flag),
    INTS(7027, 1, print_grid_labels),
    INTS(7031, 1, print_row_numbers),
    INTS(7035, 1, reserved_value),
    INT_ARRAY(7039, 64, reserved_block_a_values),
    INT_ARRAY(10135, 64, reserved_block_b_values),
    INTS(13231, 1, text_delimiter),
};

// A colour is 4 bytes, stored as flag, red, green, blue, as the colour writer test shows with {1,
// r, 20, 230}.
const ColourField kColourFields[] = {
    COLOUR_ARRAY(3367, reserved_colours_3367),
    COLOUR_ARRAY(3399, reserved_colours_3399),
    COLOUR_ARRAY(3431, reserved_colours_3431),
    COLOUR_ARRAY(3655, reserved_colours_3655),
    COLOUR_ARRAY(3687, reserved_colours_3687),
    COLOUR_ARRAY(3751, reserved_colours_3751),
    COLOURS(3955, 1, grid_line_colour),
    COLOURS(3963, 1, skip_line_colour),
    COLOURS(3967, 1, grid_background_colour),
    COLOURS(3971, 1, grid_text_colour),
    COLOURS(3975, 1, grid_label_background_colour),
    COLOURS(3979, 1, grid_label_text_colour),
    COLOURS(3983, 1, hyperlink_colour),
    COLOURS(5882, 1, header_text_colour),
    COLOURS(6632, 1, footer_text_colour),
};

// In the order of MapConfigStrings.
const CellField kCellFields[] = {
    CELLS(4, 1, check_cell),
    CELL_ARRAY(359, label_cells),
    CELLS(4019, 1, grid_label_face),
    CELLS(4406, 1, grid_text_face),
    CELLS(4793, 1, hyperlink_face),
    CELLS(5148, 1, print_document_name),
    CELLS(5527, 1, custom_header),
    CELLS(5918, 1, header_face),
    CELLS(6277, 1, custom_footer),
    CELLS(6668, 1, footer_face),
    CELL_ARRAY(7295, reserved_block_a_cells),
    CELL_ARRAY(10391, reserved_block_b_cells),
};

// Multiplying by an odd constant is one-to-one modulo 2^32, so distinct offsets give distinct
// values. Using offset + 1 keeps offset 0 from mapping to 0, which would look the same as zeroed
// bytes.
std::int32_t IntValueFor(std::int64_t offset) {
  // Distinct for every offset, negative for many.
  return static_cast<std::int32_t>(0x9E3779B1u * static_cast<std::uint32_t>(offset + 1));
}

// Each byte must be claimed by exactly one field, so a gap or overlap fails with its byte index.
// For example, check_cell covers 4 to 358, and label_cells covers 359 plus 8 × 355 bytes, ending
// at 3198 just before view_labels at 3199.
TEST_F(DBConfigHeaderTest, TheDocumentedFieldsCoverEveryByteOnce) {
  std::vector<int> covered(DBConfigHeader::Size(), 0);
  auto mark = [&covered](std::int64_t offset, std::int64_t n) {
    for (std::int64_t i = 0; i < n; ++i) ++covered[static_cast<std::size_t>(offset + i)];
  };
  for (const IntField& f : kIntFields) mark(f.offset, 4 * f.count);
  for (const ColourField& f : kColourFields) mark(f.offset, 4 * f.count);
  for (const CellField& f : kCellFields) mark(f.offset, 355 * f.count);
  for (std::size_t i = 0; i < covered.size(); ++i) ASSERT_EQ(covered[i], 1) << "byte " << i;
}

TEST_F(DBConfigHeaderTest, WriteStoresEveryFieldAtItsOffset) {
  // The marker fill lets the test check below that nothing after the record changed.
  CreateDataFile();
  // The file header and everything else before the static area must survive the write untouched.
  const Bytes before_record = ReadBytes(path_, 0, kStaticStart);
  DBConfigHeader h;
  for (const IntField& f : kIntFields) {
    LEInt32* v = f.field(h);
    // Each integer gets a value derived from its own offset, so a field stored in the wrong place
    // reads back as the wrong number.
    for (int i = 0; i < f.count; ++i) v[i] = IntValueFor(f.offset + 4 * i);
  }
  for (const ColourField& f : kColourFields) {
    DBColour* c = f.field(h);
    for (int i = 0; i < f.count; ++i) {
      const std::int64_t at = f.offset + 4 * i;
      // Flag i + 1, then the low and high bytes of the offset, then 0x5A. For example, the second
      // element of reserved_colours_3367, at 3371, gets {2, 0x2B, 0x0D, 0x5A}. Write stores these
      // flags unchanged; only Sanitize clears colours whose flag is not 1.
      c[i] = DBColour{static_cast<unsigned char>(i + 1), static_cast<unsigned char>(at),
                      static_cast<unsigned char>(at >> 8), 0x5A};
    }
  }
  for (const CellField& f : kCellFields) {
    DBString* c = f.field(h);
    for (int i = 0; i < f.count; ++i) {
      // The text names the cell's own offset, so two cells swapped in the file show up as the
      // wrong text. SetString returns 1 when the whole text was sealed.
      ASSERT_EQ(c[i].SetString(("cell at " + std::to_string(f.offset + 355 * i)).c_str()), 1);
    }
  }
  ASSERT_TRUE(h.Write(&db_));

  for (const IntField& f : kIntFields) {
    for (int i = 0; i < f.count; ++i) {
      const std::int64_t at = f.offset + 4 * i;
      EXPECT_EQ(StaticBytes(at, 4), LE32(IntValueFor(at))) << "integer at " << at;
    }
  }
  for (const ColourField& f : kColourFields) {
    for (int i = 0; i < f.count; ++i) {
      const std::int64_t at = f.offset + 4 * i;
      const Bytes expected = {static_cast<unsigned char>(i + 1), static_cast<unsigned char>(at),
                              static_cast<unsigned char>(at >> 8), 0x5A};
      EXPECT_EQ(StaticBytes(at, 4), expected) << "colour at " << at;
    }
  }
  for (const CellField& f : kCellFields) {
    for (int i = 0; i < f.count; ++i) {
      const std::int64_t at = f.offset + 355 * i;
      // Each cell is opened straight from the file bytes with the current key.
      EXPECT_EQ(RawCellText(StaticBytes(at, 355)), "cell at " + std::to_string(at));
    }
  }
  // Nothing before or after the record changed.
  EXPECT_EQ(ReadBytes(path_, 0, kStaticStart), before_record);
  // Offset 13235 is one past the record, so the 0xA5 marker must still be there.
  EXPECT_EQ(StaticBytes(13235, 64), Bytes(64, 0xA5));

  // Reading it back gives the same bytes.
  DBConfigHeader back;
  // Read does not sanitize. The odd flags and negative integers written above come back byte for
  // byte, so both the object image and the file image equal the source.
  ASSERT_TRUE(back.Read(&db_));
  EXPECT_EQ(std::memcmp(back.Bytes(), h.Bytes(), DBConfigHeader::Size()), 0);
  EXPECT_EQ(StaticBytes(0, DBConfigHeader::Size()),
            Bytes(h.Bytes(), h.Bytes() + DBConfigHeader::Size()));
}

TEST_F(DBConfigHeaderTest, DefaultRecordOnDisk) {
  CreateDataFile();
  DBConfigHeader h;
  // Only defaults are written, with no labels, so the bytes checked are the constructor's values.
  ASSERT_TRUE(h.Write(&db_));
  // 2023107 = 0x001EDEC3.
  EXPECT_EQ(StaticBytes(0, 4), (Bytes{0xC3, 0xDE, 0x1E, 0x00}));
  EXPECT_EQ(StaticBytes(3207, 4), LE32(200));
  EXPECT_EQ(StaticBytes(5515, 4), LE32(10));
  EXPECT_EQ(StaticBytes(7035, 4), LE32(100));
  // The comma is stored as the integer 44 and so occupies the low byte.
  EXPECT_EQ(StaticBytes(13231, 4), (Bytes{',', 0, 0, 0}));
  // The default grid line colour is not set: flag and all three channels are zero.
  EXPECT_EQ(StaticBytes(3955, 4), Bytes(4, 0));
  // An empty cell begins with a zero byte.
  EXPECT_EQ(StaticBytes(4, 1), Bytes(1, 0));  // empty check cell
}

// ---------------------------------------------------------------------------
// Sanitising what was read

struct DamagedValue {
  // stored is written into an otherwise valid record; expected is what Sanitize must leave at the
  // same offset.
  std::int64_t offset;
  std::int32_t stored;
  std::int32_t expected;
};

// Ranges as the cases show them. Column widths from 10 to 1000 stay, others become 200; the left
// margin from 1 to 20 stays, others 10; reserved_value from 25 to 100 stays, others 100; paper
// size 4 stays while 5 and -1 become 0. A switch holding something other than 0 or 1 goes back to
// its default: 1 for view_labels, 0 for view_row_numbers.
const DamagedValue kDamagedValues[] = {
    // column widths
    {3207, 9, 200},
    {3207, 1001, 200},
    {3207, 10, 10},
    {3207 + 28, 1000, 1000},
    {3207 + 12, -5, 200},
    {3207 + 28, 0, 200},
    // view switches
    {3199, 2, 1},
    {3199, -1, 1},
    {3199, 0, 0},
    {3203, 2, 0},
    {3203, 1, 1},
    {3951, 7, 1},
    {3951, 0, 0},
    {3943, 3, 1},
    {3943, 0, 0},
    {3947, -1, 1},
    {3947, 0, 0},
    {3959, 2, 0},
    {3959, 1, 1},
    // print switches and values
    {5503, 2, 1},
    {5503, 0, 0},
    {5507, -2, 1},
    {5511, 3, 1},
    {5511, 0, 0},
    {5523, 9, 1},
    {6273, 9, 1},
    {6273, 0, 0},
    {7027, 2, 1},
    {7023, 2, 0},
    {7023, 1, 1},
    {7031, 5, 0},
    {7031, 1, 1},
    {5519, 5, 0},
    {5519, -1, 0},
    {5519, 4, 4},
    {5515, 0, 10},
    {5515, 21, 10},
    {5515, 1, 1},
    {5515, 20, 20},
    {7035, 24, 100},
    {7035, 101, 100},
    {7035, 25, 25},
    // text delimiter: anything but a tab reads back as a tab
    {13231, ',', 9},
    {13231, 9, 9},
    {13231, 32, 9},
    {13231, ';', 9},
    {13231, '~', 9},
    {13231, 0, 9},
    {13231, 127, 9},
    {13231, 200, 9},
    {13231, 0x12C, 9},
    {13231, -1, 9},
    // reserved values and font records are carried as they are
    {3271, -7, -7},
    {3911 + 28, 123456, 123456},
    {7039, 12345, 12345},
    {10135 + 252, -99, -99},
    {3987, 5, 5},
    {4374 + 12, -40, -40},
};

// Each case damages one value, reads, sanitizes and checks, then rewrites the default record so
// that no damage carries into the next case.
TEST_F(DBConfigHeaderTest, SanitizePutsDamagedValuesBack) {
  CreateDataFile();
  WriteDefaultRecord();
  for (const DamagedValue& d : kDamagedValues) {
    SCOPED_TRACE("offset " + std::to_string(d.offset) + " stored " + std::to_string(d.stored));
    // The same damaged bytes are read back by every fresh header in this case.
    PutStatic(d.offset, LE32(d.stored));
    DBConfigHeader h;
    ASSERT_TRUE(h.Read(&db_));
    // Read copies the damaged value as it is; only Sanitize changes it.
    EXPECT_EQ(LE32At(h.Bytes() + d.offset), d.stored);
    // Sanitize returns true for every case here, including those where a value was changed.
    EXPECT_TRUE(h.Sanitize());
    // For example, a width of 9 at 3207 reads back as 9 and becomes 200, while 10 stays 10.
    EXPECT_EQ(LE32At(h.Bytes() + d.offset), d.expected);
    WriteDefaultRecord();
  }
}

struct DamagedFlags {
  // All eight flags of one array, as stored and as expected after Sanitize.
  std::int32_t stored[8];
  std::int32_t expected[8];
};

// If all eight are 0, all become 1. Each value other than 0 or 1 becomes 1 before that check, so
// {2, 0, 0, 0, 0, 0, 0, 0} ends with one flag on and is not reset.
const DamagedFlags kDamagedFlags[] = {
    {{0, 0, 0, 0, 0, 0, 0, 0}, {1, 1, 1, 1, 1, 1, 1, 1}},
    {{0, 1, 0, 0, 0, 0, 0, 0}, {0, 1, 0, 0, 0, 0, 0, 0}},
    {{1, 1, 1, 1, 1, 1, 1, 1}, {1, 1, 1, 1, 1, 1, 1, 1}},
    // values other than 0 or 1 become 1 first, so no reset follows
    {{2, 0, 0, 0, 0, 0, 0, 0}, {1, 0, 0, 0, 0, 0, 0, 0}},
    {{0, 0, 0, 0, 0, 0, 0, -3}, {0, 0, 0, 0, 0, 0, 0, 1}},
    {{0, 0, 7, 0, 1, 0, 0, 0}, {0, 0, 1, 0, 1, 0, 0, 0}},
};

TEST_F(DBConfigHeaderTest, SanitizeKeepsAtLeastOneFlagOn) {
  CreateDataFile();
  WriteDefaultRecord();
  // The same rule holds for print_fields at 3239 and reserved_flags_3847.
  for (std::int64_t offset : {3239, 3847}) {
    for (const DamagedFlags& d : kDamagedFlags) {
      SCOPED_TRACE("flags at " + std::to_string(offset) + " first " + std::to_string(d.stored[0]));
      // Each case overwrites all eight values, so no earlier case leaks into it.
      for (int i = 0; i < 8; ++i) PutStatic(offset + 4 * i, LE32(d.stored[i]));
      DBConfigHeader h;
      ASSERT_TRUE(h.Read(&db_));
      h.Sanitize();
      for (int i = 0; i < 8; ++i) EXPECT_EQ(LE32At(h.Bytes() + offset + 4 * i), d.expected[i]) << i;
    }
    // Restores the defaults before the next array is damaged, so the print_fields cases do not
    // remain when the reserved flags are tested.
    WriteDefaultRecord();
  }
}

// A colour whose flag is not exactly 1 has all four bytes cleared, even if its channels hold
// values; with flag 1 the bytes stay as stored.
TEST_F(DBConfigHeaderTest, SanitizeClearsColoursWithoutTheirFlag) {
  CreateDataFile();
  WriteDefaultRecord();
  struct Case {
    Bytes stored;
    Bytes expected;
  };
  const Case cases[] = {
      {{2, 10, 20, 30}, {0, 0, 0, 0}},
      {{0, 10, 20, 30}, {0, 0, 0, 0}},
      {{0xFF, 1, 1, 1}, {0, 0, 0, 0}},
      {{1, 10, 20, 30}, {1, 10, 20, 30}},
  };
  for (const ColourField& f : kColourFields) {
    // The first and last element of each field are tried. For a single colour the count is 1, so
    // index 0 is tried twice, which does no harm.
    for (int i : {0, f.count - 1}) {
      const std::int64_t at = f.offset + 4 * i;
      for (const Case& c : cases) {
        SCOPED_TRACE("colour at " + std::to_string(at) + " flag " + std::to_string(c.stored[0]));
        PutStatic(at, c.stored);
        DBConfigHeader h;
        ASSERT_TRUE(h.Read(&db_));
        h.Sanitize();
        EXPECT_EQ(Bytes(h.Bytes() + at, h.Bytes() + at + 4), c.expected);
        // Zero is the default not-set colour, so this puts back the record the fixture wrote
        // before the next case or position.
        PutStatic(at, Bytes(4, 0));
      }
    }
  }
}

// A label that yields no text — an empty cell, a sealed empty text, or a cell that does not open
// with the current key — becomes " " only when auto_size ends up 1 after Sanitize. With auto_size
// 0 it stays an empty cell. A label with text keeps its sealed bytes.
TEST_F(DBConfigHeaderTest, SanitizeFillsTextlessLabelsOnlyWithAutoSize) {
  CreateDataFile();
  struct Case {
    const char* name;
    std::int32_t auto_size;
    std::function<void(DBString&, const SecureBuffer&)> label;
    std::string expected;
  };
  const Case cases[] = {
      {"empty cell, auto size on", 1, [](DBString& c, const SecureBuffer&) { c.Clear(); }, " "},
      // auto size is put back to 1 (step 2) before the labels are looked at
      {"empty cell, auto size 5", 5, [](DBString& c, const SecureBuffer&) { c.Clear(); }, " "},
      {"empty cell, auto size off", 0, [](DBString& c, const SecureBuffer&) { c.Clear(); }, ""},
      {"sealed empty text", 1, [](DBString& c, const SecureBuffer&) { c.SetString(""); }, " "},
      {"sealed with another key", 1,
       [](DBString& c, const SecureBuffer& other) {
         // Seals the text with the other key, so under the current key the cell cannot be opened;
         // the error output is not checked.
         int error = 0;
         c.Encrypt(other, error, "Elsewhere");
       },
       " "},
      {"a label", 1, [](DBString& c, const SecureBuffer&) { c.SetString("Site"); }, "Site"},
      {"a label, auto size off", 0, [](DBString& c, const SecureBuffer&) { c.SetString("Site"); },
       "Site"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DBConfigHeader h;
    // All other labels get text, so only label 3 can trigger a refill, and label 2 can be checked
    // afterwards as untouched.
    for (int i = 0; i < 8; ++i) h.SetFieldName(i, "kept");
    c.label(h.label_cells[3], other_key_);
    h.auto_size = c.auto_size;
    // The write and read go through the file, so Sanitize sees sealed disk bytes rather than the
    // cells as they were set.
    ASSERT_TRUE(h.Write(&db_));
    DBConfigHeader back;
    ASSERT_TRUE(back.Read(&db_));
    // Sealed bytes are taken before Sanitize, to show that a label with text is not sealed again.
    const Bytes sealed(back.label_cells[3].data(), back.label_cells[3].data() + 355);
    back.Sanitize();
    EXPECT_EQ(CellText(back.label_cells[3]), c.expected);
    if (c.expected.empty()) {
      EXPECT_TRUE(back.label_cells[3].IsEmptyCell());
    }
    if (c.expected == "Site") {
      EXPECT_EQ(Bytes(back.label_cells[3].data(), back.label_cells[3].data() + 355), sealed);
    }
    EXPECT_EQ(CellText(back.label_cells[2]), "kept");
  }
}

// ---------------------------------------------------------------------------
// Bounded reads of short and damaged static areas

TEST_F(DBConfigHeaderTest, StaticAreaOneByteShortFailsReadAndEveryWriter) {
  // The area is 13234 bytes, one short of the record.
  CreateDataFile(13234);
  DBConfigHeader h;
  h.SetCheckText("unchanged");
  // Taken to show that a failed Read leaves every byte of the object as it was.
  const Bytes before(h.Bytes(), h.Bytes() + DBConfigHeader::Size());
  // Taken to show that none of the writers below touches the file.
  const Bytes file_before = ReadAll(path_);

  EXPECT_FALSE(DBConfigHeader::FitsStaticArea(&db_));
  EXPECT_FALSE(h.Read(&db_));
  EXPECT_EQ(Bytes(h.Bytes(), h.Bytes() + DBConfigHeader::Size()), before);

  EXPECT_FALSE(h.Write(&db_));
  EXPECT_FALSE(h.WriteAndFlush(&db_, 1));
  EXPECT_FALSE(h.WriteFieldName(&db_, 0, "x"));
  EXPECT_FALSE(h.WriteColumnWidth(&db_, 0, 50));
  const wxColour red(255, 0, 0);
  EXPECT_FALSE(h.WriteGridLineColour(&db_, red));
  EXPECT_FALSE(h.WriteSkipLineColour(&db_, red));
  EXPECT_FALSE(h.WriteGridBackgroundColour(&db_, red));
  EXPECT_FALSE(h.WriteGridTextColour(&db_, red));
  EXPECT_FALSE(h.WriteGridLabelBackgroundColour(&db_, red));
  EXPECT_FALSE(h.WriteGridLabelTextColour(&db_, red));
  EXPECT_FALSE(h.WriteHyperlinkColour(&db_, red));
  const wxFont none;  // not valid: stored as not set, no display needed
  // These font writers still fail here, on the size check rather than the font.
  EXPECT_FALSE(h.WriteGridLabelFont(&db_, none));
  EXPECT_FALSE(h.WriteGridTextFont(&db_, none));
  EXPECT_FALSE(h.WriteHyperlinkFont(&db_, none));
  EXPECT_EQ(ReadAll(path_), file_before);

  // One byte more is enough.
  ASSERT_EQ(db_.Close(), 0);
  // The static area size is fixed when the file is made, so the file is removed and made again
  // with exactly 13235 bytes.
  ASSERT_EQ(unlink(path_.c_str()), 0);
  CreateDataFile(13235);
  EXPECT_TRUE(DBConfigHeader::FitsStaticArea(&db_));
  // The record kept from the failed calls writes normally once it fits.
  EXPECT_TRUE(h.Write(&db_));
  DBConfigHeader back;
  EXPECT_TRUE(back.Read(&db_));
  EXPECT_EQ(CellText(back.check_cell), "unchanged");
}

// The 8-byte heap start at file offset 16 ends the static area. The record fits only if the heap
// start is at least 86 + 13235 = 13321, so 13320 fails. Zero, negative values and the minimum all
// fail, while the maximum passes because only this lower bound decides fitting.
TEST_F(DBConfigHeaderTest, DamagedHeapStartIsBoundedAndLeavesTheRecord) {
  CreateDataFile();
  WriteDefaultRecord();
  struct Case {
    std::int64_t heap_start;
    bool fits;
  };
  const Case cases[] = {
      {0, false},
      {-1, false},
      {std::numeric_limits<std::int64_t>::min(), false},
      {kStaticStart + 13234, false},
      {kStaticStart + 13235, true},
      // claims more than the file holds, but the record itself is there
      {std::numeric_limits<std::int64_t>::max(), true},
  };
  // The real heap start is saved and put back after the loop, so the file is whole again when the
  // fixture closes it.
  const Bytes good_header = ReadBytes(path_, 16, 8);
  for (const Case& c : cases) {
    SCOPED_TRACE("heap start " + std::to_string(c.heap_start));
    WriteBytes(path_, 16, LE64(c.heap_start));
    DBConfigHeader h;
    h.SetCheckText("before");
    const Bytes before(h.Bytes(), h.Bytes() + DBConfigHeader::Size());
    EXPECT_EQ(DBConfigHeader::FitsStaticArea(&db_), c.fits);
    // Read succeeds exactly when the record fits.
    EXPECT_EQ(h.Read(&db_), c.fits);
    if (!c.fits) {
      EXPECT_EQ(Bytes(h.Bytes(), h.Bytes() + DBConfigHeader::Size()), before);
      // The same bound stops the writers, so a damaged header never leads to a write.
      EXPECT_FALSE(h.Write(&db_));
    }
  }
  WriteBytes(path_, 16, good_header);
}

TEST_F(DBConfigHeaderTest, TruncatedFileFailsTheReadCleanly) {
  CreateDataFile();
  WriteDefaultRecord();
  DBConfigHeader h;
  h.SetCheckText("before");
  const Bytes before(h.Bytes(), h.Bytes() + DBConfigHeader::Size());

  // The header still promises the whole static area; the file ends inside
  // the record.
  ASSERT_EQ(truncate(path_.c_str(), kStaticStart + 5000), 0);
  // The header alone still says the record fits; only the short read reveals the damage.
  EXPECT_TRUE(DBConfigHeader::FitsStaticArea(&db_));
  EXPECT_FALSE(h.Read(&db_));
  // A failed short read must not leave a partly filled record in the object.
  EXPECT_EQ(Bytes(h.Bytes(), h.Bytes() + DBConfigHeader::Size()), before);

  // Not even a whole file header.
  ASSERT_EQ(truncate(path_.c_str(), 30), 0);
  EXPECT_FALSE(DBConfigHeader::FitsStaticArea(&db_));
  EXPECT_FALSE(h.Read(&db_));
  EXPECT_FALSE(h.Write(&db_));
  // The failed Write did not extend the file.
  EXPECT_EQ(ReadAll(path_).size(), 30u);
  EXPECT_EQ(Bytes(h.Bytes(), h.Bytes() + DBConfigHeader::Size()), before);
}

TEST_F(DBConfigHeaderTest, NoDatabaseOrReadOnlyDatabase) {
  DBConfigHeader h;
  // A null database fails every call instead of being used.
  EXPECT_FALSE(DBConfigHeader::FitsStaticArea(nullptr));
  EXPECT_FALSE(h.Read(nullptr));
  EXPECT_FALSE(h.Write(nullptr));
  EXPECT_FALSE(h.WriteAndFlush(nullptr, 1));
  gxDatabase closed;
  // A database object that was never opened also fails reads and writes.
  EXPECT_FALSE(h.Read(&closed));
  EXPECT_FALSE(h.Write(&closed));

  CreateDataFile();
  WriteDefaultRecord();
  ASSERT_EQ(db_.Close(), 0);
  // The file is reopened with mode 0. In that mode reads still succeed but every write below
  // fails, and the file bytes do not change.
  ASSERT_EQ(db_.Open(path_.c_str(), 0), 0);
  const Bytes file_before = ReadAll(path_);
  EXPECT_TRUE(h.Read(&db_));
  h.view_labels = 0;
  EXPECT_FALSE(h.Write(&db_));
  EXPECT_FALSE(h.WriteAndFlush(&db_, 1));
  EXPECT_FALSE(h.WriteColumnWidth(&db_, 2, 77));
  EXPECT_EQ(ReadAll(path_), file_before);
}

// ---------------------------------------------------------------------------
// Writers and getters

TEST_F(DBConfigHeaderTest, FieldNameAndColumnWidthWriters) {
  CreateDataFile();
  DBConfigHeader h;
  // Each writer stores the value into the object and writes it to the file in one call.
  ASSERT_TRUE(h.WriteFieldName(&db_, 6, "Web site"));
  ASSERT_TRUE(h.WriteColumnWidth(&db_, 7, 321));
  // Label 6 is at 359 + 6 × 355 = 2489, and width 7 at 3207 + 7 × 4 = 3235.
  EXPECT_EQ(RawCellText(StaticBytes(359 + 6 * 355, 355)), "Web site");
  EXPECT_EQ(StaticBytes(3207 + 7 * 4, 4), LE32(321));
  char buffer[355];
  // GetFieldName opens the label into the caller's buffer and returns that buffer.
  EXPECT_STREQ(h.GetFieldName(6, buffer), "Web site");
  EXPECT_EQ(h.GetFieldName(6, buffer), buffer);

  // Out of range or without text: nothing stored, nothing written.
  const Bytes file_before = ReadAll(path_);
  const Bytes before(h.Bytes(), h.Bytes() + DBConfigHeader::Size());
  EXPECT_FALSE(h.WriteFieldName(&db_, 8, "x"));
  EXPECT_FALSE(h.WriteFieldName(&db_, -1, "x"));
  EXPECT_FALSE(h.WriteFieldName(&db_, 0, nullptr));
  EXPECT_FALSE(h.WriteColumnWidth(&db_, 8, 50));
  EXPECT_FALSE(h.WriteColumnWidth(&db_, -1, 50));
  // The setters return 0 for an index out of range or a null text, and store nothing.
  EXPECT_EQ(h.SetFieldName(9, "x"), 0);
  EXPECT_EQ(h.SetFieldName(1, nullptr), 0);
  EXPECT_EQ(h.SetCheckText(nullptr), 0);
  EXPECT_EQ(h.SetDocumentName(nullptr), 0);
  EXPECT_EQ(ReadAll(path_), file_before);
  EXPECT_EQ(Bytes(h.Bytes(), h.Bytes() + DBConfigHeader::Size()), before);

  // The shared empty text for a bad index or no buffer; the empty text for a
  // label that does not open.
  const char* shared = h.label_cells[0].GetString(nullptr);
  EXPECT_EQ(h.GetFieldName(8, buffer), shared);
  EXPECT_EQ(h.GetFieldName(-1, buffer), shared);
  EXPECT_EQ(h.GetFieldName(6, nullptr), shared);
  EXPECT_STREQ(shared, "");
  // Under the other key the stored label no longer opens.
  ASSERT_EQ(SetCurrentDatabaseKey(other_key_), 1);
  // The buffer is filled with 'z' first, so the test proves that the getter writes an empty text
  // rather than leaving the old bytes.
  std::memset(buffer, 'z', sizeof(buffer));
  EXPECT_STREQ(h.GetFieldName(6, buffer), "");
}

TEST_F(DBConfigHeaderTest, TextSettersSealTheirCells) {
  DBConfigHeader h;
  // Each setter seals its cell under the current key and returns 1 when the whole text fits.
  EXPECT_EQ(h.SetCheckText("My passwords"), 1);
  EXPECT_EQ(h.SetDocumentName("Printed list"), 1);
  EXPECT_EQ(h.SetFieldName(0, "Account"), 1);
  EXPECT_EQ(CellText(h.check_cell), "My passwords");
  EXPECT_EQ(CellText(h.print_document_name), "Printed list");
  EXPECT_EQ(CellText(h.label_cells[0]), "Account");
  // A label longer than a cell holds is cut and reported.
  EXPECT_EQ(h.SetFieldName(1, std::string(400, 'q').c_str()), 0);
  EXPECT_EQ(CellText(h.label_cells[1]), std::string(354, 'q'));
}

struct ColourAccess {
  std::int64_t offset;
  // Member-function pointers let one loop drive each colour's writer and getter; entries with only
  // a getter leave write null.
  bool (DBConfigHeader::*write)(gxDatabase*, const wxColour&);
  bool (DBConfigHeader::*get)(wxColour&) const;
};

TEST_F(DBConfigHeaderTest, ColourWritersAndGetters) {
  CreateDataFile();
  const ColourAccess writers[] = {
      {3955, &DBConfigHeader::WriteGridLineColour, &DBConfigHeader::GetGridLineColour},
      {3963, &DBConfigHeader::WriteSkipLineColour, &DBConfigHeader::GetSkipLineColour},
      {3967, &DBConfigHeader::WriteGridBackgroundColour, &DBConfigHeader::GetGridBackgroundColour},
      {3971, &DBConfigHeader::WriteGridTextColour, &DBConfigHeader::GetGridTextColour},
      {3975, &DBConfigHeader::WriteGridLabelBackgroundColour,
       &DBConfigHeader::GetGridLabelBackgroundColour},
      {3979, &DBConfigHeader::WriteGridLabelTextColour, &DBConfigHeader::GetGridLabelTextColour},
      {3983, &DBConfigHeader::WriteHyperlinkColour, &DBConfigHeader::GetHyperlinkColour},
  };
  DBConfigHeader h;
  for (const ColourAccess& w : writers) {
    SCOPED_TRACE("colour at " + std::to_string(w.offset));
    // A fresh record has every colour unset, so the getter returns false and must leave out as it
    // was.
    wxColour out(1, 2, 3, 4);
    EXPECT_FALSE((h.*w.get)(out));
    EXPECT_EQ(out, wxColour(1, 2, 3, 4));  // left alone

    // Red is the low byte of the offset, so each colour stores different bytes; for 3955 that is
    // 0x73, or 115.
    const unsigned char r = static_cast<unsigned char>(w.offset);
    // The file holds flag 1 followed by red, green and blue. The alpha of 17 is not stored, so the
    // getter gives back an opaque colour.
    ASSERT_TRUE((h.*w.write)(&db_, wxColour(r, 20, 230, 17)));
    EXPECT_EQ(StaticBytes(w.offset, 4), (Bytes{1, r, 20, 230}));
    EXPECT_TRUE((h.*w.get)(out));
    EXPECT_EQ(out, wxColour(r, 20, 230, wxALPHA_OPAQUE));

    // A colour that is not valid goes back to "not set".
    ASSERT_TRUE((h.*w.write)(&db_, wxColour()));
    EXPECT_EQ(StaticBytes(w.offset, 4), Bytes(4, 0));
    EXPECT_FALSE((h.*w.get)(out));
  }

  // Header and footer colours have getters only; a flag of 2 is not set.
  const ColourAccess getters[] = {
      {5882, nullptr, &DBConfigHeader::GetHeaderTextColour},
      {6632, nullptr, &DBConfigHeader::GetFooterTextColour},
      {3955, nullptr, &DBConfigHeader::GetGridLineColour},
  };
  for (const ColourAccess& g : getters) {
    // Writes straight into the record image at the colour's offset, since these colours have no
    // writer.
    DBColour* c = reinterpret_cast<DBColour*>(h.Bytes() + g.offset);
    wxColour out(9, 9, 9);
    // A flag of 2 with a red value still reads as not set, and out keeps its old value.
    c->flag = 2;
    c->red = 40;
    EXPECT_FALSE((h.*g.get)(out));
    EXPECT_EQ(out, wxColour(9, 9, 9));
    // Set stores the flag as 1 along with the channels, which is what makes the getter succeed.
    c->Set(40, 50, 60);
    EXPECT_TRUE((h.*g.get)(out));
    EXPECT_EQ(out, wxColour(40, 50, 60));
  }
}

TEST_F(DBConfigHeaderTest, FontRecordNotSetLeavesTheFontAlone) {
  DBConfigHeader h;
  wxFont font;  // not valid; a display is needed only to make real fonts
  // A record that was never set leaves the font invalid and returns false, with no display needed.
  EXPECT_FALSE(h.GetGridLabelFont(font));
  EXPECT_FALSE(h.GetGridTextFont(font));
  EXPECT_FALSE(h.GetHyperlinkFont(font));
  EXPECT_FALSE(h.GetHeaderFont(font));
  EXPECT_FALSE(h.GetFooterFont(font));
  // values[0] is the record's flag; 2 is treated as not stored, so the size in values[3] is never
  // applied.
  h.grid_label_font.values[0] = 2;  // only 1 means stored
  h.grid_label_font.values[3] = 12;
  EXPECT_FALSE(h.GetGridLabelFont(font));
  EXPECT_FALSE(font.IsOk());

  // Storing a font that is not valid stores "not set".
  h.grid_text_face.SetString("Serif");
  for (LEInt32& v : h.grid_text_font.values) v = 7;
  // Storing an invalid font zeroes all eight values and empties the face cell, whatever they held
  // before.
  DBConfigHeader::StoreFont(h.grid_text_font, h.grid_text_face, wxFont());
  for (const LEInt32& v : h.grid_text_font.values) EXPECT_EQ(v, 0);
  EXPECT_TRUE(h.grid_text_face.IsEmptyCell());
}

// Real fonts need the toolkit's display connection: these run in a child
// process that starts the toolkit (the test run provides a virtual display).
std::string WithToolkit(const std::function<std::string()>& body) {
  // The body runs in a child process, so the toolkit start-up and the default encoding changes it
  // makes stay out of the test process. The string returned is the child's report and is empty
  // when every check passed.
  return crypto_test::RunInChild([&body]() -> std::string {
    // The toolkit needs an application object before wxEntryStart.
    wxApp::SetInstance(new wxApp);
    int argc = 1;
    char name[] = "securedb_tests";
    char* argv[] = {name, nullptr};
    // A start-up failure is reported as text rather than by crashing the child.
    if (!wxEntryStart(argc, argv)) return "the toolkit did not start";
    return body();
  });
}

TEST_F(DBConfigHeaderTest, FontsRoundTripThroughTheFile) {
  // Without DISPLAY the toolkit cannot make real fonts, so the test is skipped rather than failed.
  if (getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no display for the toolkit";
  CreateDataFile();
  const std::string path = path_;
  gxDatabase* db = &db_;
  // The path and database pointer are captured by value for use inside the child.
  const std::string result = WithToolkit([db, path]() -> std::string {
    wxString face;
    for (const wxString& name : wxFontEnumerator::GetFacenames()) {
      // The first face whose UTF-8 form is not empty is chosen, so the face cell can be compared
      // as UTF-8 text.
      if (name.utf8_str().length() > 0) {
        face = name;
        break;
      }
    }
    CHILD_CHECK(!face.empty());
    wxFont font(wxFontInfo(13).Family(wxFONTFAMILY_MODERN).Italic().Underlined().FaceName(face));
    font.SetNumericWeight(700);
    CHILD_CHECK(font.IsOk());
    // The record stores the default encoding, not the font's own, so setting it here fixes the
    // value expected in values[1].
    wxFont::SetDefaultEncoding(wxFONTENCODING_ISO8859_2);

    struct Writer {
      std::int64_t record;
      std::int64_t face_cell;
      bool (DBConfigHeader::*write)(gxDatabase*, const wxFont&);
      bool (DBConfigHeader::*get)(wxFont&) const;
    };
    const Writer writers[] = {
        {3987, 4019, &DBConfigHeader::WriteGridLabelFont, &DBConfigHeader::GetGridLabelFont},
        {4374, 4406, &DBConfigHeader::WriteGridTextFont, &DBConfigHeader::GetGridTextFont},
        {4761, 4793, &DBConfigHeader::WriteHyperlinkFont, &DBConfigHeader::GetHyperlinkFont},
    };
    for (const Writer& w : writers) {
      DBConfigHeader h;
      CHILD_CHECK((h.*w.write)(db, font));
      // The eight values are the flag, encoding, family, point size, style, underline, weight and
      // face flag, with the face name kept in its own cell 32 bytes after the record's start.
      const Bytes rec = ReadBytes(path, kStaticStart + w.record, 32);
      CHILD_CHECK(rec.size() == 32);
      CHILD_CHECK(LE32At(&rec[0]) == 1);
      CHILD_CHECK(LE32At(&rec[4]) == wxFONTENCODING_ISO8859_2);
      CHILD_CHECK(LE32At(&rec[8]) == font.GetFamily());
      CHILD_CHECK(LE32At(&rec[12]) == 13);
      CHILD_CHECK(LE32At(&rec[16]) == wxFONTSTYLE_ITALIC);
      CHILD_CHECK(LE32At(&rec[20]) == 1);
      CHILD_CHECK(LE32At(&rec[24]) == 700);
      CHILD_CHECK(LE32At(&rec[28]) == 1);
      const Bytes cell = ReadBytes(path, kStaticStart + w.face_cell, 355);
      CHILD_CHECK(RawCellText(cell) == std::string(face.utf8_str().data()));

      // Resetting the encoding shows that the getter below puts the stored encoding back as the
      // default.
      wxFont::SetDefaultEncoding(wxFONTENCODING_SYSTEM);
      DBConfigHeader back;
      CHILD_CHECK(back.Read(db));
      wxFont loaded;
      CHILD_CHECK((back.*w.get)(loaded));
      CHILD_CHECK(loaded.IsOk());
      // Getting a stored font makes its encoding the toolkit default again.
      CHILD_CHECK(wxFont::GetDefaultEncoding() == wxFONTENCODING_ISO8859_2);
      CHILD_CHECK(loaded.GetPointSize() == 13);
      CHILD_CHECK(loaded.GetStyle() == wxFONTSTYLE_ITALIC);
      CHILD_CHECK(loaded.GetUnderlined());
      CHILD_CHECK(loaded.GetNumericWeight() == 700);
      CHILD_CHECK(loaded.GetFaceName() == face);
    }

    // Damaged values are skipped, the rest applied; encoding 0 is not made
    // the default; a face flag of 0 ignores the cell.
    {
      DBConfigHeader h;
      // The header font has a getter but no writer in this file, so its record is filled by hand.
      DBFontRecord& r = h.header_font;
      r.values[0] = 1;
      // Encoding 0 must leave the current default, ISO8859_5, in place.
      r.values[1] = 0;
      r.values[2] = 9999;  // no such family
      r.values[3] = -4;    // no such size
      r.values[4] = 91;    // no such style
      r.values[5] = 0;
      r.values[6] = 5000;  // no such weight
      // A face flag of 0 makes the getter ignore the face cell even though it holds a real face.
      r.values[7] = 0;
      h.header_face.SetString(face.utf8_str().data());
      wxFont::SetDefaultEncoding(wxFONTENCODING_ISO8859_5);
      wxFont target(wxFontInfo(11).Family(wxFONTFAMILY_ROMAN).Bold().Underlined());
      const wxString face_before = target.GetFaceName();
      // Invalid family, size, style and weight are skipped, so the target keeps size 11 and weight
      // 700. The underline value 0 is valid and is applied.
      CHILD_CHECK(h.GetHeaderFont(target));
      CHILD_CHECK(wxFont::GetDefaultEncoding() == wxFONTENCODING_ISO8859_5);
      CHILD_CHECK(target.GetPointSize() == 11);
      CHILD_CHECK(target.GetNumericWeight() == 700);
      CHILD_CHECK(!target.GetUnderlined());
      CHILD_CHECK(target.GetFaceName() == face_before);

      // The older weight numbers (90 normal, 91 light, 92 bold) still load.
      r.values[6] = 92;
      // A valid size alongside the older weight number shows that both are applied.
      r.values[3] = 15;
      wxFont bold;
      CHILD_CHECK(h.GetHeaderFont(bold));
      CHILD_CHECK(bold.GetWeight() == wxFONTWEIGHT_BOLD);
      CHILD_CHECK(bold.GetPointSize() == 15);
    }
    return std::string();
  });
  EXPECT_EQ(result, "");
}

// ---------------------------------------------------------------------------
// Copies and the cell table

TEST_F(DBConfigHeaderTest, CopyReSealsEveryCellAndCopiesTheRest) {
  DBConfigHeader a;
  DBString* cells[kConfigCellCount];
  // 33 cells: check_cell, 8 labels, 8 single cells from grid_label_face to footer_face, and two
  // blocks of 8 reserved cells.
  ASSERT_EQ(MapConfigStrings(a, cells, kConfigCellCount), 33);
  for (int i = 0; i < 33; ++i) ASSERT_EQ(cells[i]->SetString(("text " + std::to_string(i)).c_str()), 1);
  a.view_labels = 0;
  a.column_widths[4] = 444;
  a.reserved_block_a_values[17] = -17;
  a.grid_line_colour.Set(1, 2, 3);
  a.footer_font.values[3] = 14;
  a.text_delimiter = ';';

  // Copying opens each source cell with the current key and seals the text again, while every
  // non-cell byte is copied as it is.
  DBConfigHeader b(a);
  DBString* copied[kConfigCellCount];
  ASSERT_EQ(MapConfigStrings(b, copied, kConfigCellCount), 33);
  for (int i = 0; i < 33; ++i) {
    EXPECT_EQ(CellText(*copied[i]), "text " + std::to_string(i));
    // Sealed anew: the bytes differ.
    EXPECT_NE(std::memcmp(copied[i]->data(), cells[i]->data(), 355), 0) << i;
  }
  EXPECT_EQ(b.view_labels, 0);
  EXPECT_EQ(b.column_widths[4], 444);
  EXPECT_EQ(b.reserved_block_a_values[17], -17);
  EXPECT_TRUE(b.grid_line_colour.IsSet());
  EXPECT_EQ(b.footer_font.values[3], 14);
  EXPECT_EQ(b.text_delimiter, ';');

  // Assignment copies the same way; copying onto itself changes nothing.
  DBConfigHeader c;
  c = a;
  EXPECT_EQ(CellText(c.check_cell), "text 0");
  EXPECT_EQ(c.column_widths[4], 444);
  const Bytes before(a.Bytes(), a.Bytes() + DBConfigHeader::Size());
  // Copying onto itself must not clear cells that it is still reading from.
  a.CopyFrom(a);
  EXPECT_EQ(Bytes(a.Bytes(), a.Bytes() + DBConfigHeader::Size()), before);

  // Cells that do not open with the current key are copied as empty cells.
  ASSERT_EQ(SetCurrentDatabaseKey(other_key_), 1);
  // Only the cells become empty; the remaining fields are still copied.
  DBConfigHeader d(a);
  EXPECT_TRUE(d.check_cell.IsEmptyCell());
  EXPECT_EQ(d.column_widths[4], 444);
}

TEST_F(DBConfigHeaderTest, MapConfigStringsListsTheCellsInOrder) {
  DBConfigHeader h;
  DBString* table[40];
  for (DBString*& p : table) p = nullptr;
  // A table of 32 is too small for 33 cells, so the call returns -1 and writes no entry.
  EXPECT_EQ(MapConfigStrings(h, table, 32), -1);
  for (DBString* p : table) EXPECT_EQ(p, nullptr);
  EXPECT_EQ(MapConfigStrings(h, nullptr, 40), -1);

  // With room for 40, exactly 33 entries are filled, in kCellFields order.
  ASSERT_EQ(MapConfigStrings(h, table, 40), 33);
  int n = 0;
  for (const CellField& f : kCellFields) {
    for (int i = 0; i < f.count; ++i, ++n) {
      // Each entry points into the record's own byte image at the cell's documented offset; for
      // example, entry 2 is label 1 at 359 + 355 = 714.
      EXPECT_EQ(reinterpret_cast<unsigned char*>(table[n]) - h.Bytes(), f.offset + 355 * i) << n;
    }
  }
  EXPECT_EQ(n, 33);
  // Entries past the 33rd are not touched.
  EXPECT_EQ(table[33], nullptr);
}

// ---------------------------------------------------------------------------
// Crash-safe writes

struct SaveCounter {
  int calls = 0;
};

// Stands in for the registered save routine and counts how often a committed save runs it.
int CountSave(void* document) {
  ++static_cast<SaveCounter*>(document)->calls;
  return 0;
}

TEST_F(DBConfigHeaderTest, WriteIsOneCommittedSaveOfARegisteredDatabase) {
  CreateDataFile();
  SaveCounter counter;
  // Registering db_ makes Write go through the crash-safe save path; TearDown removes the entry.
  ASSERT_EQ(RegisterOpenDatabaseEntry(&db_, nullptr, path_.c_str(), &CountSave, &counter), 0);
  DBConfigHeader h;
  h.SetCheckText("journaled");
  // With no save already open, Write opens its own, and it is committed once.
  ASSERT_TRUE(h.Write(&db_));
  EXPECT_EQ(counter.calls, 1);
  OpenDatabaseEntry* entry = FindOpenDatabaseEntry(&db_);
  ASSERT_NE(entry, nullptr);
  // Nesting back at 0 means the writer closed every save it opened.
  EXPECT_EQ(entry->nesting, 0);
  // Committed and checkpointed: the file itself holds the record.
  EXPECT_EQ(RawCellText(StaticBytes(4, 355)), "journaled");

  // WriteAndFlush also leaves no save open.
  ASSERT_TRUE(h.WriteAndFlush(&db_, 1));
  EXPECT_EQ(entry->nesting, 0);
}

TEST_F(DBConfigHeaderTest, WriteInsideAnOuterSaveJoinsIt) {
  CreateDataFile();
  SaveCounter counter;
  ASSERT_EQ(RegisterOpenDatabaseEntry(&db_, nullptr, path_.c_str(), &CountSave, &counter), 0);
  // An outer save is opened by the caller, so the writer joins it rather than committing on its
  // own.
  ASSERT_EQ(BeginDatabaseSave(&db_), 0);
  DBConfigHeader h;
  h.SetCheckText("outer");
  // Setting the check text only changes the object; the column-width writer is what goes to the
  // file.
  ASSERT_TRUE(h.WriteColumnWidth(&db_, 0, 90));
  OpenDatabaseEntry* entry = FindOpenDatabaseEntry(&db_);
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->nesting, 1);  // balanced: only the caller's save is open
  EXPECT_EQ(counter.calls, 0);   // nothing committed yet
  // Only the outer end commits; after it the routine has run once and the width is in the file.
  ASSERT_EQ(EndDatabaseSave(&db_), 0);
  EXPECT_EQ(counter.calls, 1);
  EXPECT_EQ(entry->nesting, 0);
  EXPECT_EQ(StaticBytes(3207, 4), LE32(90));
}

TEST_F(DBConfigHeaderTest, SaveThatCannotBeJournaledIsAFailedWrite) {
  CreateDataFile();
  SaveCounter counter;
  ASSERT_EQ(RegisterOpenDatabaseEntry(&db_, nullptr, path_.c_str(), &CountSave, &counter), 0);
  // A folder where the journal should go: the journal cannot be opened.
  const std::string journal = path_ + ".jnl";
  // A directory at the journal path means the journal file cannot be opened.
  ASSERT_EQ(mkdir(journal.c_str(), 0700), 0);
  const Bytes file_before = ReadAll(path_);
  DBConfigHeader h;
  h.SetCheckText("lost");
  // Both writes report failure, and the file bytes stay as they were.
  EXPECT_FALSE(h.Write(&db_));
  EXPECT_FALSE(h.WriteAndFlush(&db_, 1));
  OpenDatabaseEntry* entry = FindOpenDatabaseEntry(&db_);
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->nesting, 0);  // the save was ended all the same
  // A failed save leaves text describing the error.
  EXPECT_FALSE(GetSaveErrorText().IsEmpty());
  EXPECT_EQ(ReadAll(path_), file_before);
  // Removing the directory lets the temporary folder be deleted.
  rmdir(journal.c_str());
}

}  // namespace
