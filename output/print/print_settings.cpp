#include "output/print/print_settings.h"

#include <wx/arrstr.h>
#include <wx/file.h>
#include <wx/filename.h>
#include <wx/tokenzr.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

#include "securedb/format/db_config_header.h"
#include "storage/file_utils.h"
#include "storage/ustring.h"

namespace {

// Leading base-10 number of a value; 0 when it does not begin with one.
std::int32_t LeadingNumber(const wxString& value) {
  const wxScopedCharBuffer utf8 = value.utf8_str();
  errno = 0;
  const long n = std::strtol(utf8.data(), nullptr, 10);
  if (n > INT32_MAX) return INT32_MAX;
  if (n < INT32_MIN) return INT32_MIN;
  return static_cast<std::int32_t>(n);
}

// The file's lines, read whole as UTF-8 and split at LF, empty pieces
// skipped, trailing white space (CR included) stripped. False when the
// file does not exist or cannot be read.
bool ReadSettingsLines(const wxString& file, std::vector<wxString>& lines) {
  lines.clear();
  if (!wxFileName::FileExists(file)) return false;
  wxFile in;
  if (!in.Open(file, wxFile::read)) return false;
  std::string bytes;
  char buffer[8192];
  for (;;) {
    const ssize_t n = in.Read(buffer, sizeof buffer);
    if (n == wxInvalidOffset) return false;
    if (n <= 0) break;
    bytes.append(buffer, static_cast<size_t>(n));
  }
  const wxString text = wxString::FromUTF8(bytes.data(), bytes.size());
  wxStringTokenizer pieces(text, "\n", wxTOKEN_RET_EMPTY_ALL);
  while (pieces.HasMoreTokens()) {
    wxString line = pieces.GetNextToken();
    line.Trim(true);
    if (line.empty()) continue;
    lines.push_back(line);
  }
  return true;
}

wxString LineKey(const wxString& line) { return line.BeforeFirst('\t'); }

}  // namespace

wxString FormatPrintSettings(const PrintSettings& s) {
  wxString fields;
  for (std::int32_t f : s.fields) fields << (f != 0 ? '1' : '0');
  return wxString::Format(
      "layout=%d records=%d fields=%s paper=%d landscape=%d margins=%d,%d,%d,%d header=%d "
      "info=%d date=%d pages=%d shading=%d",
      s.layout, s.records, fields, s.paper, s.landscape, s.margins[0], s.margins[1],
      s.margins[2], s.margins[3], s.header, s.info, s.date, s.pages, s.shading);
}

void ApplyPrintSettingsText(const wxString& text, PrintSettings& s) {
  wxStringTokenizer tokens(text, " ", wxTOKEN_STRTOK);
  while (tokens.HasMoreTokens()) {
    const wxString token = tokens.GetNextToken();
    const wxString key = token.BeforeFirst('=');
    const wxString value = token.AfterFirst('=');
    const std::int32_t n = LeadingNumber(value);
    if (key == "layout") {
      s.layout = n == 1 ? 1 : 0;
    } else if (key == "records") {
      s.records = (n >= 0 && n <= 2) ? n : 0;
    } else if (key == "fields") {
      for (size_t i = 0; i < 8 && i < value.length(); ++i) s.fields[i] = value[i] == '1' ? 1 : 0;
    } else if (key == "paper") {
      s.paper = n;
    } else if (key == "landscape") {
      s.landscape = n != 0;
    } else if (key == "header") {
      s.header = n != 0;
    } else if (key == "info") {
      s.info = n != 0;
    } else if (key == "date") {
      s.date = n != 0;
    } else if (key == "pages") {
      s.pages = n != 0;
    } else if (key == "shading") {
      s.shading = n != 0;
    } else if (key == "margins") {
      // A comma right after a backslash does not split.
      const wxArrayString items = wxSplit(value, ',', '\\');
      for (size_t i = 0; i < 4 && i < items.size(); ++i) {
        long margin = 0;
        if (items[i].ToLong(&margin, 10) && margin >= kMinPrintMargin &&
            margin <= kMaxPrintMargin) {
          s.margins[i] = static_cast<std::int32_t>(margin);
        }
      }
    }
  }
}

wxString PrintSettingsPath(const wxString& config_file_path) {
  wxFileName name(config_file_path);
  name.SetFullName("print_settings.txt");
  return name.GetFullPath();
}

bool IsPrintSettingsPath(const wxString& database_path) {
  return !database_path.empty() && database_path.find_first_of("\t\r\n") == wxString::npos;
}

bool LoadPrintSettings(const wxString& file, PrintSettings& settings,
                       const wxString& database_path) {
  if (!IsPrintSettingsPath(database_path)) return false;
  std::vector<wxString> lines;
  if (!ReadSettingsLines(file, lines)) return false;
  for (const wxString& line : lines) {
    if (LineKey(line) != database_path) continue;
    if (line.Find('\t') != wxNOT_FOUND) ApplyPrintSettingsText(line.AfterFirst('\t'), settings);
    return true;
  }
  return false;
}

void SavePrintSettings(const wxString& file, const PrintSettings& settings,
                       const wxString& database_path) {
  if (!IsPrintSettingsPath(database_path)) return;
  std::vector<wxString> lines;
  ReadSettingsLines(file, lines);
  // The other databases' lines, the newest (last) 200 of them.
  std::vector<const wxString*> others;
  for (const wxString& line : lines) {
    if (LineKey(line) != database_path) others.push_back(&line);
  }
  const size_t skip = others.size() > static_cast<size_t>(kMaxPrintSettingsLines)
                          ? others.size() - kMaxPrintSettingsLines
                          : 0;
  wxString text;
  for (size_t i = skip; i < others.size(); ++i) text << *others[i] << '\n';
  text << database_path << '\t' << FormatPrintSettings(settings) << '\n';
  const wxScopedCharBuffer utf8 = text.utf8_str();
  UString reason;
  WriteWholeFile(static_cast<const char*>(file.utf8_str()), utf8.data(),
                 static_cast<std::uint32_t>(utf8.length()), reason);
}

void PrintSettingsFromDatabase(PrintSettings& s, const DBConfigHeader& config) {
  for (int i : {0, 1, 4, 5, 6, 7}) s.fields[i] = config.print_fields[i].Get() != 0 ? 1 : 0;
  s.fields[2] = 0;
  s.fields[3] = 0;
  // The record stores 1 for portrait and 0 for landscape.
  s.landscape = config.page_orientation.Get() == 0 ? 1 : 0;
  switch (config.paper_size.Get()) {
    case 1: s.paper = kPaperLegal; break;
    case 2: s.paper = kPaperTabloid; break;
    case 3: s.paper = kPaperA3; break;
    case 4: s.paper = kPaperA4; break;
    default: s.paper = kPaperLetter; break;
  }
  const std::int32_t left = config.left_margin.Get();
  if (left >= kMinPrintMargin && left <= kMaxPrintMargin) s.margins[0] = left;
  s.header = config.print_header.Get() != 0 ? 1 : 0;
  s.date = config.print_time_date.Get() != 0 ? 1 : 0;
  s.pages = config.print_footer.Get() != 0 ? 1 : 0;
}
