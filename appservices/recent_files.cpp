#include "appservices/recent_files.h"

#include <wx/arrstr.h>
#include <wx/file.h>
#include <wx/filename.h>

#include <string>
#include <utility>
#include <vector>

#include "appservices/app_settings.h"
#include "appservices/settings_save.h"
#include "storage/file_utils.h"
#include "storage/stored_text.h"

namespace {

// Files longer than this are not recent-file lists; reading stops there.
constexpr wxFileOffset kMaxRecentFilesBytes = 1024 * 1024;

// The seven values of an entry, in file order.
constexpr int kValueCount = 7;
wxString RecentFileEntry::* const kValues[kValueCount] = {
    &RecentFileEntry::path,     &RecentFileEntry::method,  &RecentFileEntry::key_file,
    &RecentFileEntry::username, &RecentFileEntry::slot,    &RecentFileEntry::cert_id,
    &RecentFileEntry::mlkem_key_file};

std::string ToUtf8(const wxString& text) {
  const wxScopedCharBuffer utf8 = text.utf8_str();
  return std::string(utf8.data(), utf8.length());
}

bool IsUtf8Text(const std::string& bytes) {
  return bytes.find('\0') == std::string::npos &&
         IsWellFormedUtf8(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

// One line of the file that is an entry, or a damaged line (not UTF-8, or
// holding a zero byte), kept as it stands.
struct RecentLine {
  std::string bytes;  // without its line end and trailing white space
  bool damaged = false;
  RecentFileEntry entry;  // for an entry
};

// The entries and damaged lines of the file's bytes, in file order; the
// header, comments and empty lines are no such lines. Stops after the tenth
// entry.
std::vector<RecentLine> ParseRecentLines(const std::string& bytes) {
  std::vector<RecentLine> lines;
  size_t entries = 0;
  size_t start = bytes.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
  while (start < bytes.size() && entries < kMaxRecentFiles) {
    size_t end = bytes.find('\n', start);
    if (end == std::string::npos) end = bytes.size();
    size_t last = end;
    while (last > start &&
           (bytes[last - 1] == ' ' || bytes[last - 1] == '\t' || bytes[last - 1] == '\r')) {
      --last;
    }
    RecentLine line;
    line.bytes.assign(bytes, start, last - start);
    start = end + 1;
    if (line.bytes.empty() || line.bytes[0] == '#') continue;
    if (!IsUtf8Text(line.bytes)) {
      line.damaged = true;
      lines.push_back(std::move(line));
      continue;
    }
    const wxArrayString values = wxSplit(wxString::FromUTF8(line.bytes), '\t', '\0');
    if (values.empty() || values[0].empty()) continue;
    for (size_t i = 0; i < kValueCount && i < values.size(); ++i) {
      line.entry.*kValues[i] = values[i];
    }
    lines.push_back(std::move(line));
    ++entries;
  }
  return lines;
}

// The file's bytes, at most kMaxRecentFilesBytes of them. False when there
// is no file, or it cannot be read.
bool ReadRecentFilesBytes(const wxString& path, std::string& bytes) {
  bytes.clear();
  if (path.empty() || !wxFileName::FileExists(path)) return false;
  wxFile file;
  if (!file.Open(path, wxFile::read)) return false;
  wxFileOffset length = file.Length();
  if (length < 0) return false;
  if (length > kMaxRecentFilesBytes) length = kMaxRecentFilesBytes;
  bytes.assign(static_cast<size_t>(length), '\0');
  if (length > 0 && file.Read(&bytes[0], bytes.size()) != static_cast<ssize_t>(bytes.size())) {
    bytes.clear();
    return false;
  }
  return true;
}

// The line of an entry: its seven values cleaned and joined by TABs; false
// when a value does not convert to UTF-8 text.
bool EntryLine(const RecentFileEntry& entry, std::string& line) {
  line.clear();
  for (int i = 0; i < kValueCount; ++i) {
    const wxString& value = entry.*kValues[i];
    const std::string bytes = ToUtf8(CleanRecentFileValue(value));
    if ((bytes.empty() && !value.empty()) || !IsUtf8Text(bytes)) return false;
    if (i > 0) line += '\t';
    line += bytes;
  }
  return true;
}

}  // namespace

RecentFileEntry::RecentFileEntry(RecentFileEntry&& other) noexcept { *this = std::move(other); }

RecentFileEntry& RecentFileEntry::operator=(RecentFileEntry&& other) noexcept {
  if (this == &other) return *this;
  for (wxString RecentFileEntry::* value : kValues) {
    (this->*value).swap(other.*value);
    (other.*value).clear();
  }
  return *this;
}

wxString RecentFilesPath(const UString& config_path) {
  if (config_path.IsEmpty()) return wxString();
  wxFileName name(DecodeStoredText(config_path.c_str()));
  name.SetFullName(kRecentFilesName);
  return name.GetFullPath();
}

wxString RecentFilesPath() {
  AppSettings* settings = TheAppSettings();
  return RecentFilesPath(settings != nullptr ? settings->config_path : UString());
}

wxString CleanRecentFileValue(const wxString& value) {
  wxString clean(value);
  for (wxString::iterator it = clean.begin(); it != clean.end(); ++it) {
    if (*it == '\t' || *it == '\n' || *it == '\r') *it = ' ';
  }
  return clean;
}

void ParseRecentFiles(const std::string& bytes, std::vector<RecentFileEntry>& entries) {
  entries.clear();
  for (RecentLine& line : ParseRecentLines(bytes)) {
    if (!line.damaged) entries.push_back(std::move(line.entry));
  }
}

bool MakeRecentFilesText(const std::string& old_bytes, const RecentFileEntry& entry,
                         std::string& new_bytes) {
  new_bytes.clear();
  std::string first;
  if (!EntryLine(entry, first)) return false;
  const std::string path = ToUtf8(entry.path);
  new_bytes = kRecentFilesHeader;
  new_bytes += first;
  new_bytes += '\n';
  size_t kept = 0;
  for (const RecentLine& line : ParseRecentLines(old_bytes)) {
    if (kept >= kMaxRecentFiles - 1) break;
    if (line.damaged) {
      // Nobody can tell whose it is, except by its first value.
      if (line.bytes.substr(0, line.bytes.find('\t')) == path) continue;
      new_bytes += line.bytes;
    } else {
      if (line.entry.path == entry.path) continue;
      std::string text;
      if (!EntryLine(line.entry, text)) continue;  // read as UTF-8: always converts
      new_bytes += text;
    }
    new_bytes += '\n';
    ++kept;
  }
  return true;
}

void ReadRecentFiles(const wxString& path, std::vector<RecentFileEntry>& entries) {
  entries.clear();
  std::string bytes;
  if (!ReadRecentFilesBytes(path, bytes)) return;
  ParseRecentFiles(bytes, entries);
}

void ReadRecentFiles(std::vector<RecentFileEntry>& entries) {
  ReadRecentFiles(RecentFilesPath(), entries);
}

int AddRecentFile(const wxString& path, const RecentFileEntry& entry, int* system_error) {
  if (system_error != nullptr) *system_error = 0;
  if (path.empty()) return 0;
  std::string old_bytes;
  // A list that is there but cannot be read is left as it is.
  if (wxFileName::FileExists(path) && !ReadRecentFilesBytes(path, old_bytes)) return -1;
  std::string new_bytes;
  if (!MakeRecentFilesText(old_bytes, entry, new_bytes)) return 0;
  UString reason;
  return WriteWholeFile(ToUtf8(path).c_str(), new_bytes.data(),
                        static_cast<uint32_t>(new_bytes.size()), reason, system_error) == 0
             ? 0
             : -1;
}

int AddRecentFile(const RecentFileEntry& entry) {
  const wxString path = RecentFilesPath();
  int system_error = 0;
  if (AddRecentFile(path, entry, &system_error) == 0) return 0;
  TellSettingsNotSaved(system_error, UString(ToUtf8(path).c_str()));
  return -1;
}

bool FindRecentFile(const wxString& path, const wxString& database_path,
                    RecentFileEntry& found) {
  std::vector<RecentFileEntry> entries;
  ReadRecentFiles(path, entries);
  for (RecentFileEntry& e : entries) {
    if (e.path == database_path) {
      found = std::move(e);
      return true;
    }
  }
  return false;
}

bool FindRecentFile(const wxString& database_path, RecentFileEntry& found) {
  return FindRecentFile(RecentFilesPath(), database_path, found);
}
