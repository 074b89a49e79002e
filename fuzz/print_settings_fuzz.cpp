// The per-user print settings file print_settings.txt
// (output/print/print_settings.h): the input gives a database path (up to
// its first "\x01" byte), one byte that changes settings before a save,
// then the file's contents. The file is written, the path's line loaded
// (LoadPrintSettings), its settings text applied once more, formatted and
// read back (FormatPrintSettings, ApplyPrintSettingsText), then settings
// saved for the path (SavePrintSettings) and loaded again.
//
// Promises checked: no crash, hang or over-read; a path that is empty or
// holds TAB, CR or LF has no line and its save leaves the file as it was;
// a line is found exactly when a line, split at LF and stripped of trailing
// white space, is UTF-8 text without a zero byte and has the path before
// its first TAB (or is the path); loaded settings keep every number but
// the paper in its range (layout 0-1, records 0-2, the switches 0-1,
// margins 3-60); applying a line's text twice gives what once gave;
// settings in range are given back by formatting and reading; after a save
// the file holds, in order, the newest 200 other lines, each byte for byte
// as the reading stripped it (a damaged line too, unless its bytes before
// the TAB are the path), and the path's line last, and loading gives back
// the saved settings.
#include <wx/string.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "output/print/print_settings.h"
#include "storage/stored_text.h"

namespace {

// UTF-8 text the strict decoding gives back unchanged.
bool ValidUtf8(const std::string& s) {
  return s.find('\0') == std::string::npos &&
         IsWellFormedUtf8(reinterpret_cast<const unsigned char*>(s.data()), s.size());
}

bool White(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r'; }

// A line of the file as the reading takes it, and whether it is damaged
// (not UTF-8, or holding a zero byte).
struct Line {
  std::string bytes;
  bool damaged;
};

std::vector<Line> Lines(const std::string& text) {
  std::vector<Line> lines;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    while (!line.empty() && White(line.back())) line.pop_back();
    if (!line.empty()) lines.push_back({line, !ValidUtf8(line)});
    start = end + 1;
  }
  return lines;
}

std::string Key(const std::string& line) { return line.substr(0, line.find('\t')); }

std::string Utf8(const wxString& s) {
  const wxScopedCharBuffer b = s.utf8_str();
  return std::string(b.data(), b.length());
}

bool Same(const PrintSettings& a, const PrintSettings& b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

bool InRange(const PrintSettings& s) {
  auto bit = [](std::int32_t v) { return v == 0 || v == 1; };
  if (!bit(s.layout) || s.records < 0 || s.records > 2) return false;
  for (std::int32_t f : s.fields)
    if (!bit(f)) return false;
  for (std::int32_t m : s.margins)
    if (m < kMinPrintMargin || m > kMaxPrintMargin) return false;
  return bit(s.landscape) && bit(s.header) && bit(s.info) && bit(s.date) && bit(s.pages) &&
         bit(s.shading);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string path = fuzz::TempPath("print_settings.txt");
  static const wxString file_name = wxString::FromUTF8(path.c_str());
  const char* p = reinterpret_cast<const char*>(data);
  const char* end = p + size;
  const char* stop = static_cast<const char*>(std::memchr(p, 1, size));
  if (stop == nullptr || stop + 1 >= end) return 0;
  const std::string db(p, stop);
  const std::uint8_t change = static_cast<std::uint8_t>(stop[1]);
  const std::string contents(stop + 2, end);
  if (!ValidUtf8(db)) return 0;
  const wxString database = wxString::FromUTF8(db.data(), db.size());
  const bool usable = !db.empty() && db.find_first_of("\t\r\n") == std::string::npos;
  if (IsPrintSettingsPath(database) != usable) fuzz::Fail("IsPrintSettingsPath is wrong");
  fuzz::WriteFile(path, contents.data(), contents.size());

  // Loading.
  PrintSettings loaded;
  const bool found = LoadPrintSettings(file_name, loaded, database);
  const PrintSettings defaults;
  if (!found && !Same(loaded, defaults)) fuzz::Fail("settings changed without a line");
  if (!usable && found) fuzz::Fail("a path that cannot have a line found one");
  if (!InRange(loaded)) fuzz::Fail("loaded settings are out of their range");
  const std::vector<Line> lines = Lines(contents);
  const std::string* mine = nullptr;
  for (const Line& line : lines) {
    if (!line.damaged && Key(line.bytes) == db) {
      mine = &line.bytes;
      break;
    }
  }
  if (usable && found != (mine != nullptr)) fuzz::Fail("the path's line was missed or made up");
  if (found && mine != nullptr) {
    const std::size_t tab = mine->find('\t');
    const std::string after_tab = tab == std::string::npos ? std::string() : mine->substr(tab + 1);
    const wxString settings_text = wxString::FromUTF8(after_tab.data(), after_tab.size());
    PrintSettings twice = loaded;
    ApplyPrintSettingsText(settings_text, twice);
    if (!Same(twice, loaded)) fuzz::Fail("applying a line's text twice differs from once");
  }

  // Formatting and reading back.
  PrintSettings changed = loaded;
  changed.layout ^= change & 1;
  changed.records = (changed.records + ((change >> 1) & 3)) % 3;
  changed.fields[(change >> 3) & 7] ^= 1;
  changed.margins[(change >> 6) & 3] = kMinPrintMargin + change % (kMaxPrintMargin - kMinPrintMargin + 1);
  changed.paper = static_cast<std::int32_t>(change) * 1000003 - 500;
  changed.shading ^= (change >> 5) & 1;
  PrintSettings read;
  ApplyPrintSettingsText(FormatPrintSettings(changed), read);
  if (!Same(read, changed)) fuzz::Fail("formatted settings do not read back");

  // Saving.
  SavePrintSettings(file_name, changed, database);
  const std::string after = fuzz::ReadFile(path);
  if (!usable) {
    if (after != contents) fuzz::Fail("a save for a path without a line changed the file");
    return 0;
  }
  std::vector<std::string> others;
  for (const Line& line : lines)
    if (Key(line.bytes) != db) others.push_back(line.bytes);
  std::string want;
  const std::size_t skip = others.size() > kMaxPrintSettingsLines ? others.size() - kMaxPrintSettingsLines : 0;
  for (std::size_t i = skip; i < others.size(); ++i) want += others[i] + "\n";
  want += db + "\t" + Utf8(FormatPrintSettings(changed)) + "\n";
  if (after != want) fuzz::Fail("the saved file is not the kept lines and the path's line");
  PrintSettings again;
  if (!LoadPrintSettings(file_name, again, database) || !Same(again, changed)) {
    fuzz::Fail("saved settings do not load back");
  }
  return 0;
}
