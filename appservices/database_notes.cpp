#include "appservices/database_notes.h"

#include <limits.h>
#include <stdlib.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <utility>

#include <wx/filename.h>

#include "appservices/app_settings.h"
#include "storage/file_utils.h"
#include "storage/program_message.h"
#include "storage/stored_text.h"

namespace {

constexpr char kNotesName[] = "database_notes.txt";

// Notes that could not be written down, for this process only.
std::vector<std::pair<std::string, std::string>>& MemoryNotes() {
  static std::vector<std::pair<std::string, std::string>> notes;
  return notes;
}

std::string SamePath(const std::string& path) {
  char real[PATH_MAX];
  if (realpath(path.c_str(), real) != nullptr) return real;
  wxFileName name(wxString::FromUTF8(path.c_str()));
  name.MakeAbsolute();
  return std::string(name.GetFullPath().utf8_str());
}

std::string Escape(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      default: out += c;
    }
  }
  return out;
}

std::string Unescape(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\' || i + 1 == text.size()) {
      out += text[i];
      continue;
    }
    const char c = text[++i];
    out += c == 't' ? '\t' : c == 'n' ? '\n' : c == 'r' ? '\r' : c;
  }
  return out;
}

std::vector<std::pair<std::string, std::string>> ReadNotes(const std::string& file) {
  std::vector<std::pair<std::string, std::string>> notes;
  if (file.empty()) return notes;
  std::ifstream in(file, std::ios::binary);
  std::string line;
  while (std::getline(in, line)) {
    const std::size_t tab = line.find('\t');
    if (tab == std::string::npos) continue;
    notes.emplace_back(Unescape(line.substr(0, tab)), Unescape(line.substr(tab + 1)));
  }
  return notes;
}

int WriteNotes(const std::string& file,
               const std::vector<std::pair<std::string, std::string>>& notes) {
  if (file.empty()) return -1;
  if (notes.empty()) {
    std::remove(file.c_str());
    return 0;
  }
  std::string text;
  for (const auto& [path, note] : notes) text += Escape(path) + "\t" + Escape(note) + "\n";
  UString reason;
  return WriteWholeFile(file.c_str(), text.data(), static_cast<std::uint32_t>(text.size()),
                        reason) == 0
             ? 0
             : -1;
}

}  // namespace

std::string DatabaseNotesPath() {
  AppSettings* settings = TheAppSettings();
  if (settings == nullptr || settings->config_path.IsEmpty()) return std::string();
  wxFileName name(DecodeStoredText(settings->config_path.c_str()));
  name.SetFullName(kNotesName);
  return std::string(name.GetFullPath().utf8_str());
}

int KeepDatabaseNote(const std::string& database_path, const std::string& text) {
  const std::string path = SamePath(database_path);
  const std::string file = DatabaseNotesPath();
  std::vector<std::pair<std::string, std::string>> notes = ReadNotes(file);
  notes.emplace_back(path, text);
  if (WriteNotes(file, notes) == 0) return 0;
  MemoryNotes().emplace_back(path, text);
  return -1;
}

std::vector<std::string> TakeDatabaseNotes(const std::string& database_path) {
  const std::string path = SamePath(database_path);
  std::vector<std::string> taken;
  const std::string file = DatabaseNotesPath();
  std::vector<std::pair<std::string, std::string>> kept;
  bool changed = false;
  for (auto& note : ReadNotes(file)) {
    if (note.first == path) {
      taken.push_back(std::move(note.second));
      changed = true;
    } else {
      kept.push_back(std::move(note));
    }
  }
  if (changed) WriteNotes(file, kept);
  auto& memory = MemoryNotes();
  for (auto it = memory.begin(); it != memory.end();) {
    if (it->first == path) {
      taken.push_back(std::move(it->second));
      it = memory.erase(it);
    } else {
      ++it;
    }
  }
  return taken;
}

int ShowDatabaseNotes(wxWindow* parent, const std::string& database_path) {
  const std::vector<std::string> notes = TakeDatabaseNotes(database_path);
  for (const std::string& note : notes) ProgramMessage(parent, note.c_str(), " ", " ");
  return static_cast<int>(notes.size());
}
