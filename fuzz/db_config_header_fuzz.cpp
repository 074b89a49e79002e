// The settings record (securedb/format/db_config_header.h) read from a real data
// file: the input is the record's 13,235 bytes (shorter inputs are padded
// with zeros), written at the start of the static area of a data file of the
// program's size. With a fixed key blob as the current key the record is
// read, sanitised, its labels and every cell opened, copied (every cell
// opened and sealed anew) and written back.
//
// Promises checked: no crash, hang or over-read; Read gives the stored
// bytes; Sanitize puts every value it covers into range, and a second
// Sanitize changes nothing; a record written reads back byte for byte.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz/fuzz_support.h"
#include "securedb/format/current_key.h"
#include "securedb/format/db_config_header.h"
#include "securedb/format/static_area.h"
#include "storage/gx_database.h"

namespace {

struct Template {
  std::string path;
  std::string bytes;
  std::int64_t record_offset = 0;
};

const Template& TheTemplate() {
  static Template* t = nullptr;
  if (t == nullptr) {
    t = new Template;
    t->path = fuzz::TempPath("vault.ehd");
    gxDatabase db;
    if (db.Create(t->path.c_str(), kStaticAreaSize, kDataFileRevision) != 0) {
      fuzz::Fail("cannot create the data file");
    }
    t->record_offset = StaticFileOffset(db, kSettingsRecordOffset);
    db.Close();
    t->bytes = fuzz::ReadFile(t->path);
    if (SetCurrentDatabaseKey(fuzz::FixedKeyBlob()) != 1) fuzz::Fail("cannot set the key");
  }
  return *t;
}

bool Flag(const LEInt32& v) { return v.Get() == 0 || v.Get() == 1; }

void CheckRanges(const DBConfigHeader& h) {
  bool ok = Flag(h.view_labels) && Flag(h.view_row_numbers) && Flag(h.auto_size) &&
            Flag(h.cell_overflow) && Flag(h.view_grid_lines) && Flag(h.view_skip_lines) &&
            Flag(h.print_time_date) && Flag(h.print_grid_lines) && Flag(h.page_orientation) &&
            Flag(h.print_header) && Flag(h.print_footer) && Flag(h.reserved_flag) &&
            Flag(h.print_grid_labels) && Flag(h.print_row_numbers);
  bool any_print = false;
  for (int i = 0; i < kConfigFieldCount; ++i) {
    const std::int32_t w = h.column_widths[i].Get();
    ok = ok && w >= kMinColumnWidth && w <= kMaxColumnWidth && Flag(h.print_fields[i]) &&
         Flag(h.reserved_flags_3847[i]);
    any_print = any_print || h.print_fields[i].Get() == 1;
  }
  ok = ok && any_print;
  ok = ok && h.left_margin.Get() >= 1 && h.left_margin.Get() <= 20;
  ok = ok && h.paper_size.Get() >= 0 && h.paper_size.Get() <= 4;
  ok = ok && h.reserved_value.Get() >= 25 && h.reserved_value.Get() <= 100;
  const DBColour* colours[] = {&h.grid_line_colour,       &h.skip_line_colour,
                               &h.grid_background_colour, &h.grid_text_colour,
                               &h.grid_label_background_colour, &h.grid_label_text_colour,
                               &h.hyperlink_colour,       &h.header_text_colour,
                               &h.footer_text_colour};
  for (const DBColour* c : colours) {
    ok = ok && (c->flag == 1 || (c->flag == 0 && c->red == 0 && c->green == 0 && c->blue == 0));
  }
  if (!ok) fuzz::Fail("Sanitize left a value out of range");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const Template& t = TheTemplate();
  std::string image(DBConfigHeader::Size(), '\0');
  std::memcpy(image.data(), data, size < image.size() ? size : image.size());
  fuzz::WriteFile(t.path, t.bytes.data(), t.bytes.size());
  fuzz::WriteFileAt(t.path, image.data(), image.size(), static_cast<std::uint64_t>(t.record_offset));

  gxDatabase db;
  if (db.Open(t.path.c_str(), 1) != 0) fuzz::Fail("the data file does not open");
  DBConfigHeader h;
  if (!h.Read(&db)) fuzz::Fail("the settings record cannot be read");
  if (std::memcmp(h.Bytes(), image.data(), image.size()) != 0) fuzz::Fail("Read gave other bytes");

  h.Sanitize();
  CheckRanges(h);
  DBConfigHeader again;
  std::memcpy(again.Bytes(), h.Bytes(), DBConfigHeader::Size());
  again.Sanitize();
  if (std::memcmp(again.Bytes(), h.Bytes(), DBConfigHeader::Size()) != 0) {
    fuzz::Fail("a second Sanitize changed the record");
  }

  char buffer[kCellSize];
  for (int i = 0; i < kConfigFieldCount; ++i) h.GetFieldName(i, buffer);
  DBString* cells[kConfigCellCount];
  if (MapConfigStrings(h, cells, kConfigCellCount) != kConfigCellCount) fuzz::Fail("cell map");
  for (DBString* c : cells) {
    SecureBuffer text;
    c->GetText(text);
  }

  DBConfigHeader copy(h);
  if (!h.Write(&db)) fuzz::Fail("the settings record cannot be written");
  DBConfigHeader back;
  if (!back.Read(&db) || std::memcmp(back.Bytes(), h.Bytes(), DBConfigHeader::Size()) != 0) {
    fuzz::Fail("a written settings record reads back differently");
  }
  db.Close();
  return 0;
}
