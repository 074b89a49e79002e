/*
 * Builds plain-text reports of a database's settings record, its data file and its title index,
 * each one appended to a single std::string. The helpers in the anonymous namespace each format
 * one kind of value: a number, a colour or font fetched through a DBConfigHeader member-function
 * pointer, or a flag. This keeps each report a flat list of calls. Cell texts are read under
 * whatever key is current, so that key decides what the document name and the custom header and
 * footer show.
 */
#include "output/exchange/database_statistics.h"

#include <wx/colour.h>
#include <wx/font.h>

#include "storage/gx_btree.h"

namespace {

using Getter = bool (DBConfigHeader::*)(wxColour&) const;
using FontGetter = bool (DBConfigHeader::*)(wxFont&) const;

// Appends the name, the value in decimal and a newline. For example, ("Left margin = ", 36) gives
// "Left margin = 36\n".
void Line(std::string& out, const std::string& name, long long value) {
  out += name + std::to_string(value) + "\n";
}

// Calls the getter through its member pointer. When the getter reports a set colour, the line is
// set_name followed by red, green and blue, such as "Grid line color = 255, 0, 0". Otherwise the
// line is default_name followed by "DEFAULT".
void Colour(std::string& out, const DBConfigHeader& s, Getter get, const char* set_name,
            const char* default_name) {
  wxColour c;
  if ((s.*get)(c)) {
    out += std::string(set_name) + std::to_string(c.Red()) + ", " + std::to_string(c.Green()) +
           ", " + std::to_string(c.Blue()) + "\n";
  } else {
    out += std::string(default_name) + "DEFAULT\n";
  }
}

// Uses one label for both the set case and the default case. Only the grid label background passes
// two different labels.
void Colour(std::string& out, const DBConfigHeader& s, Getter get, const char* name) {
  Colour(out, s, get, name, name);
}

// The label is written before the getter is checked, so both branches share it and only the value
// part differs.
void Font(std::string& out, const DBConfigHeader& s, FontGetter get, const char* name) {
  wxFont f;
  out += name;
  if ((s.*get)(f)) {
    DescribeFont(f, out);
  } else {
    out += "DEFAULT";
  }
  out += "\n";
}

// Only exactly 1 prints TRUE. A value of 0, -1 or any other number prints FALSE.
void Flag(std::string& out, const char* name, std::int32_t value) {
  out += std::string(name) + (value == 1 ? "TRUE" : "FALSE") + "\n";
}

// A cell's text under the current key; empty when it holds none.
std::string CellText(const DBString& cell) {
  SecureBuffer text;
  // A cell whose GetText result is not kCellHasText, or that holds zero bytes, yields an empty
  // string. Callers treat that as not set.
  if (cell.GetText(text) != kCellHasText || text.length() == 0) return std::string();
  // The string is built from the pointer and the length, so the text needs no terminating zero
  // byte.
  return std::string(text.chars(), text.length());
}

void Status(std::string& out, const gxDatabase* f) {
  out += "File Status: ";
  // The two words are independent. A file counts as open only when it is both open and ready, so a
  // writable file that is not ready prints "Closed Read/Write ".
  out += f->IsOpen() && f->IsReady() ? "Open " : "Closed ";
  out += f->IsWritable() ? "Read/Write " : "Read/Only ";
  out += "\n";
}

void LockLines(std::string& out, gxDatabase* f) {
  const char r = f->RevisionLetter();
  // Lock lines are written only for revision letters B or C, in either case. Any other revision
  // adds nothing.
  if (r != 'B' && r != 'b' && r != 'C' && r != 'c') return;
  // The header is zero-initialised, so any field ReadLockHeader leaves untouched prints as 0.
  gxFileLockHeader lock{};
  f->ReadLockHeader(lock);
  Line(out, "File Lock Protect: ", lock.protect.Get());
  Line(out, "File Read Lock Value: ", lock.read_lock.Get());
  Line(out, "File Write Lock Value: ", lock.write_lock.Get());
}

}  // namespace

void DescribeFont(const wxFont& font, std::string& out) {
  // An empty face name prints "No-Name". For example, a 12-point bold Swiss font with no face name
  // gives "No-Name, 12, Sans-serif, Normal, Bold, " followed by the encoding.
  const std::string face = font.GetFaceName().ToStdString(wxConvUTF8);
  out += face.empty() ? "No-Name" : face;
  out += ", " + std::to_string(font.GetPointSize()) + ", ";
  switch (font.GetFamily()) {
    case wxFONTFAMILY_DEFAULT: out += "Default-Family"; break;
    case wxFONTFAMILY_DECORATIVE: out += "Decorative"; break;
    case wxFONTFAMILY_ROMAN: out += "Serif"; break;
    case wxFONTFAMILY_SCRIPT: out += "Handwriting"; break;
    case wxFONTFAMILY_SWISS: out += "Sans-serif"; break;
    case wxFONTFAMILY_MODERN: out += "Fixed"; break;
    default: out += "No-Family"; break;
  }
  out += ", ";
  switch (font.GetStyle()) {
    case wxFONTSTYLE_NORMAL: out += "Normal"; break;
    case wxFONTSTYLE_ITALIC: out += "Italic"; break;
    case wxFONTSTYLE_SLANT: out += "Slant"; break;
    default: out += "No-Style"; break;
  }
  out += ", ";
  switch (font.GetWeight()) {
    case wxFONTWEIGHT_NORMAL: out += "Normal"; break;
    case wxFONTWEIGHT_LIGHT: out += "Light"; break;
    case wxFONTWEIGHT_BOLD: out += "Bold"; break;
    default: out += "No-Weight"; break;
  }
  out += ", ";
  // "Underlined" adds its own word and separator. Otherwise nothing is written here.
  if (font.GetUnderlined()) out += "Underlined, ";
  // The number printed is wxFont's process-wide default encoding, not this font's own encoding.
  out += std::to_string(static_cast<int>(wxFont::GetDefaultEncoding())) + " Encoding";
}

std::string DatabaseConfigurationReport(const DBConfigHeader& s) {
  std::string out = "\n----- Database configuration -----\n";
  Line(out, "Auto size cells = ", s.auto_size.Get());
  Line(out, "Cell overflow = ", s.cell_overflow.Get());
  Line(out, "View grid labels = ", s.view_labels.Get());
  Line(out, "View grid lines = ", s.view_grid_lines.Get());
  Colour(out, s, &DBConfigHeader::GetGridLineColour, "Grid line color = ");
  Colour(out, s, &DBConfigHeader::GetGridBackgroundColour, "Grid background color = ");
  Colour(out, s, &DBConfigHeader::GetGridTextColour, "Grid text color = ");
  Colour(out, s, &DBConfigHeader::GetGridLabelBackgroundColour, "Grid label background = ",
         "Grid label background color = ");
  Colour(out, s, &DBConfigHeader::GetGridLabelTextColour, "Grid label text color = ");
  Colour(out, s, &DBConfigHeader::GetHyperlinkColour, "Hyperlink color = ");
  Font(out, s, &DBConfigHeader::GetGridLabelFont, "Grid label font = ");
  Font(out, s, &DBConfigHeader::GetGridTextFont, "Grid text font = ");
  Font(out, s, &DBConfigHeader::GetHyperlinkFont, "Hyperlink font = ");
  Line(out, "View row numbers = ", s.view_row_numbers.Get());
  Line(out, "View skip lines = ", s.view_skip_lines.Get());
  Colour(out, s, &DBConfigHeader::GetSkipLineColour, "Skip line color = ");
  // Only the low byte of the stored value is used as the character. Tab and space are named
  // because they would not show. Any other byte is written as itself.
  const char delimiter = static_cast<char>(s.text_delimiter.Get() & 0xFF);
  out += "Text delimiter = ";
  if (delimiter == '\t') {
    out += "Tab";
  } else if (delimiter == ' ') {
    out += "Space";
  } else {
    out += delimiter;
  }
  out += "\n\n----- Print configuration -----\n";
  const std::string name = CellText(s.print_document_name);
  // An empty or unreadable document name prints "NOT SET".
  out += "Document name = " + (name.empty() ? std::string("NOT SET") : name) + "\n";
  Flag(out, "Print grid lines = ", s.print_grid_lines.Get());
  Flag(out, "Print grid labels = ", s.print_grid_labels.Get());
  Flag(out, "Print row numbers = ", s.print_row_numbers.Get());
  Flag(out, "Print time and date stamp = ", s.print_time_date.Get());
  Flag(out, "Print page header = ", s.print_header.Get());
  // The header details appear only when the flag is exactly 1. The custom text line is added only
  // when the text is not empty, but colour and font are always listed.
  if (s.print_header.Get() == 1) {
    const std::string header = CellText(s.custom_header);
    if (!header.empty()) out += "Custom header = " + header + "\n";
    Colour(out, s, &DBConfigHeader::GetHeaderTextColour, "Header text color = ");
    Font(out, s, &DBConfigHeader::GetHeaderFont, "Header font = ");
  }
  Flag(out, "Print page footer = ", s.print_footer.Get());
  if (s.print_footer.Get() == 1) {
    const std::string footer = CellText(s.custom_footer);
    if (!footer.empty()) out += "Custom footer = " + footer + "\n";
    Colour(out, s, &DBConfigHeader::GetFooterTextColour, "Footer text color = ");
    Font(out, s, &DBConfigHeader::GetFooterFont, "Footer font = ");
  }
  // An orientation other than 0 or 1 writes no orientation line.
  if (s.page_orientation.Get() == 0) out += "Page orientation = landscape\n";
  if (s.page_orientation.Get() == 1) out += "Page orientation = portrait\n";
  static const char* const kPaper[] = {"letter", "legal", "tabloid", "A3", "A4"};
  const std::int32_t paper = s.paper_size.Get();
  // Only 1 to 4 index the table, so 4 gives "A4". A value of 0, a negative value or anything above
  // 4 (for example 7) prints "letter".
  out += std::string("Paper size = ") + (paper >= 1 && paper <= 4 ? kPaper[paper] : "letter") + "\n";
  Line(out, "Left margin = ", s.left_margin.Get());
  // The text numbers fields from 1, so print_fields[0] is reported as field 1.
  for (int i = 0; i < kConfigFieldCount; ++i) {
    out += (s.print_fields[i].Get() == 1 ? "Include field " : "Exclude field ") +
           std::to_string(i + 1) + "\n";
  }
  return out;
}

std::string DataFileStatisticsReport(gxDatabase* f) {
  std::string out = "\n----- Data file statistics -----\n";
  // A null file yields the heading alone.
  if (f == nullptr) return out;
  out += std::string("File Name: ") + (f->DatabaseName() ? f->DatabaseName() : "") + "\n";
  out += std::string("File Signature: ") + f->GetSignature().get() + "\n";
  const char r = f->RevisionLetter();
  out += "Revision Letter: ";
  // A zero byte or a space as the revision letter is shown as "Zero".
  if (r == '\0' || r == ' ') {
    out += "Zero";
  } else {
    out += r;
  }
  out += "\n";
  Line(out, "Library Version: ", f->Version());
  Line(out, "File Header Size: ", f->StaticAreaStart());
  Line(out, "Block Header Size: ", f->BlockHeaderSize());
  Line(out, "Static area size: ", f->StaticAreaSize());
  // The open file's own size: its name may lead elsewhere by now.
  Line(out, "Static file size: ", f->ContentSize());
  Status(out, f);
  Line(out, "Free Space: ", f->GetFreeSpace());
  Line(out, "End of File: ", f->GetEOF());
  Line(out, "Heap Start: ", f->GetHeapStart());
  Line(out, "Highest Block: ", f->GetHighestBlock());
  Line(out, "Total Blocks: ", f->CountBlocks());
  std::int64_t deleted = 0, removed = 0;
  // DeletedBlocks fills both counts and returns its own total, which is printed in parentheses.
  // For example, counts 3 and 2 and a return of 5 print "Deleted/Removed: 3/2 (5)".
  const std::int64_t sum = f->DeletedBlocks(&deleted, &removed);
  out += "Deleted/Removed: " + std::to_string(deleted) + "/" + std::to_string(removed) + " (" +
         std::to_string(sum) + ")\n";
  LockLines(out, f);
  return out;
}

std::string IndexFileStatisticsReport(gxObjectDatabase* pair) {
  std::string out = "\n----- Index file statistics -----\n";
  // Index 0 is the title index. A null pair, a missing tree or a tree without an index file yields
  // the heading alone.
  gxBtree* tree = pair != nullptr ? pair->Index(0) : nullptr;
  if (tree == nullptr || tree->IndexFile() == nullptr) return out;
  gxDatabase* f = tree->IndexFile();
  // The header is synced first, so the root and the node and key counts below are read after the
  // sync.
  tree->SyncHeader(tree->HeaderAddress(), 1);
  out += std::string("File Name: ") + (f->DatabaseName() ? f->DatabaseName() : "") + "\n";
  Status(out, f);
  Line(out, "Static area size: ", f->StaticAreaSize());
  Line(out, "Root address: ", tree->Root());
  Line(out, "Number of nodes: ", tree->NumNodes());
  Line(out, "Number of entries: ", tree->NumKeys());
  Line(out, "Btree order: ", tree->NodeOrder());
  Line(out, "Btree height: ", tree->BtreeHeight());
  LockLines(out, f);
  return out;
}
