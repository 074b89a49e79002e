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
#include "storage/stored_text.h"
#include "storage/ustring.h"

namespace {

// One line of the file as it stands there, and whether it is damaged (not
// UTF-8, or holding a zero byte): a damaged line is never read, and is kept
// as it is when the file is rewritten.
struct SettingsLine {
  std::string bytes;
  bool damaged = false;
};

// Leading base-10 number of a value; 0 when it does not begin with one.
std::int32_t LeadingNumber(const wxString& value) {
  const wxScopedCharBuffer utf8 = value.utf8_str();
  errno = 0;
  const long n = std::strtol(utf8.data(), nullptr, 10);
  if (n > INT32_MAX) return INT32_MAX;
  if (n < INT32_MIN) return INT32_MIN;
  return static_cast<std::int32_t>(n);
}

// The file's bytes; false when it does not exist or cannot be read.
bool ReadSettingsFile(const wxString& file, std::string& bytes) {
  bytes.clear();
  if (!wxFileName::FileExists(file)) return false;
  wxFile in;
  if (!in.Open(file, wxFile::read)) return false;
  char buffer[8192];
  for (;;) {
    const ssize_t n = in.Read(buffer, sizeof buffer);
    if (n == wxInvalidOffset) return false;
    if (n <= 0) break;
    bytes.append(buffer, static_cast<size_t>(n));
  }
  return true;
}

bool IsTrailingSpace(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

// The lines of the file's bytes: split at LF, trailing white space (CR
// included) stripped, empty lines skipped.
std::vector<SettingsLine> SplitSettingsLines(const std::string& bytes) {
  std::vector<SettingsLine> lines;
  size_t start = 0;
  while (start < bytes.size()) {
    size_t end = bytes.find('\n', start);
    if (end == std::string::npos) end = bytes.size();
    size_t last = end;
    while (last > start && IsTrailingSpace(bytes[last - 1])) --last;
    if (last > start) {
      SettingsLine line;
      line.bytes.assign(bytes, start, last - start);
      line.damaged =
          line.bytes.find('\0') != std::string::npos ||
          !IsWellFormedUtf8(reinterpret_cast<const unsigned char*>(line.bytes.data()),
                            line.bytes.size());
      lines.push_back(std::move(line));
    }
    start = end + 1;
  }
  return lines;
}

// The database path of a line: its bytes before the first TAB.
std::string LineKey(const std::string& line) { return line.substr(0, line.find('\t')); }

// The UTF-8 of a database path that can have a line; false when it cannot
// (see IsPrintSettingsPath) or does not convert.
bool PathBytes(const wxString& database_path, std::string& bytes) {
  bytes.clear();
  if (!IsPrintSettingsPath(database_path)) return false;
  const wxScopedCharBuffer utf8 = database_path.utf8_str();
  if (utf8.length() == 0) return false;
  bytes.assign(utf8.data(), utf8.length());
  return IsWellFormedUtf8(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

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

bool FindPrintSettings(const std::string& file_bytes, PrintSettings& settings,
                       const wxString& database_path) {
  std::string path;
  if (!PathBytes(database_path, path)) return false;
  for (const SettingsLine& line : SplitSettingsLines(file_bytes)) {
    if (line.damaged || LineKey(line.bytes) != path) continue;
    const size_t tab = line.bytes.find('\t');
    if (tab != std::string::npos) {
      ApplyPrintSettingsText(wxString::FromUTF8(line.bytes.data() + tab + 1,
                                                line.bytes.size() - tab - 1),
                             settings);
    }
    return true;
  }
  return false;
}

bool MakePrintSettingsFile(const std::string& old_bytes, const PrintSettings& settings,
                           const wxString& database_path, std::string& new_bytes) {
  new_bytes.clear();
  std::string path;
  if (!PathBytes(database_path, path)) return false;
  const std::vector<SettingsLine> lines = SplitSettingsLines(old_bytes);
  // The other databases' lines, the newest (last) 200 of them; a damaged
  // line stays as it is, unless it is this database's own.
  std::vector<const std::string*> others;
  for (const SettingsLine& line : lines) {
    if (LineKey(line.bytes) != path) others.push_back(&line.bytes);
  }
  const size_t skip = others.size() > static_cast<size_t>(kMaxPrintSettingsLines)
                          ? others.size() - kMaxPrintSettingsLines
                          : 0;
  for (size_t i = skip; i < others.size(); ++i) {
    new_bytes += *others[i];
    new_bytes += '\n';
  }
  const wxString line = FormatPrintSettings(settings);
  const wxScopedCharBuffer text = line.utf8_str();
  new_bytes += path;
  new_bytes += '\t';
  new_bytes.append(text.data(), text.length());
  new_bytes += '\n';
  return true;
}

bool LoadPrintSettings(const wxString& file, PrintSettings& settings,
                       const wxString& database_path) {
  if (!IsPrintSettingsPath(database_path)) return false;
  std::string bytes;
  if (!ReadSettingsFile(file, bytes)) return false;
  return FindPrintSettings(bytes, settings, database_path);
}

int SavePrintSettings(const wxString& file, const PrintSettings& settings,
                      const wxString& database_path, int* system_error) {
  if (system_error != nullptr) *system_error = 0;
  if (!IsPrintSettingsPath(database_path)) return 0;
  std::string old_bytes;
  if (wxFileName::FileExists(file) && !ReadSettingsFile(file, old_bytes)) {
    // A file that is there but cannot be read is not replaced by one that
    // lacks every other database's line.
    return -1;
  }
  std::string new_bytes;
  if (!MakePrintSettingsFile(old_bytes, settings, database_path, new_bytes)) return 0;
  UString reason;
  return WriteWholeFile(static_cast<const char*>(file.utf8_str()), new_bytes.data(),
                        static_cast<std::uint32_t>(new_bytes.size()), reason, system_error) == 0
             ? 0
             : -1;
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
