#include "appservices/recent_files.h"

#include <wx/file.h>
#include <wx/filename.h>
#include <wx/tokenzr.h>

#include <string>
#include <utility>

#include "appservices/app_settings.h"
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

void ReadRecentFiles(const wxString& path, std::vector<RecentFileEntry>& entries) {
  entries.clear();
  if (path.empty() || !wxFileName::FileExists(path)) return;
  wxFile file;
  if (!file.Open(path, wxFile::read)) return;
  wxFileOffset length = file.Length();
  if (length < 0) return;
  if (length > kMaxRecentFilesBytes) length = kMaxRecentFilesBytes;
  std::string bytes(static_cast<size_t>(length), '\0');
  if (length > 0 && file.Read(&bytes[0], bytes.size()) != static_cast<ssize_t>(bytes.size())) {
    return;
  }
  wxString text = DecodeStoredText(bytes.data(), bytes.size());
  if (!text.empty() && text[0] == wxUniChar(0xFEFF)) text.erase(0, 1);

  wxStringTokenizer lines(text, "\n", wxTOKEN_STRTOK);
  while (lines.HasMoreTokens() && entries.size() < kMaxRecentFiles) {
    wxString line = lines.GetNextToken();
    while (!line.empty() && (line.Last() == ' ' || line.Last() == '\t' || line.Last() == '\r')) {
      line.RemoveLast();
    }
    if (line.empty() || line[0] == '#') continue;
    const wxArrayString values = wxSplit(line, '\t', '\0');
    if (values.empty() || values[0].empty()) continue;
    RecentFileEntry entry;
    for (size_t i = 0; i < kValueCount && i < values.size(); ++i) entry.*kValues[i] = values[i];
    entries.push_back(std::move(entry));
  }
}

void ReadRecentFiles(std::vector<RecentFileEntry>& entries) {
  ReadRecentFiles(RecentFilesPath(), entries);
}

void AddRecentFile(const wxString& path, const RecentFileEntry& entry) {
  if (path.empty()) return;
  std::vector<RecentFileEntry> old;
  ReadRecentFiles(path, old);

  wxString text = kRecentFilesHeader;
  for (int i = 0; i < kValueCount; ++i) {
    if (i > 0) text += '\t';
    text += CleanRecentFileValue(entry.*kValues[i]);
  }
  text += '\n';
  size_t kept = 0;
  for (const RecentFileEntry& e : old) {
    if (kept >= kMaxRecentFiles - 1) break;
    if (e.path == entry.path) continue;
    text += CleanRecentFileValue(e.path);
    for (int i = 1; i < kValueCount; ++i) text += '\t' + e.*kValues[i];
    text += '\n';
    ++kept;
  }
  const std::string bytes = ToUtf8(text);
  UString reason;
  WriteWholeFile(ToUtf8(path).c_str(), bytes.data(), static_cast<uint32_t>(bytes.size()), reason);
}

void AddRecentFile(const RecentFileEntry& entry) { AddRecentFile(RecentFilesPath(), entry); }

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
