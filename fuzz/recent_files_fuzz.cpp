// The recent files list recent_files.txt (appservices/recent_files.h): the
// input gives the seven values of a new entry (each ended by a "\x01"
// byte), then the file's contents. The file is read (ReadRecentFiles), the
// new entry added (AddRecentFile), the file read again and the new entry's
// path looked up (FindRecentFile).
//
// Promises checked: no crash, hang or over-read; at most 10 entries, none
// with an empty path and no value holding TAB or LF; the entries are
// exactly those of the documented reading (a byte order mark dropped,
// lines split at LF with trailing spaces, TABs and CRs removed, empty
// lines, "#" lines, damaged lines (not UTF-8, or holding a zero byte) and
// lines with an empty path skipped, values split at every TAB, missing
// values empty, values after the seventh ignored, lines after the tenth
// entry unread); after adding, the file is byte for byte the header, the
// new entry and then the old entries and damaged lines in order, at most
// nine, without the entries of the new entry's path and the damaged lines
// whose first value is that path, every value of an entry with TAB, LF and
// CR written as spaces and every damaged line as it stood; reading it gives
// what the documented reading of those bytes gives; an entry added with a
// path that reads back unchanged is found by that path with the values it
// reads back with.
#include <wx/string.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "appservices/recent_files.h"
#include "fuzz/fuzz_support.h"
#include "storage/stored_text.h"

namespace {

using Entry = std::vector<std::string>;  // the seven values, UTF-8

constexpr std::size_t kValues = 7;

bool Text(const std::string& s) {
  return s.find('\0') == std::string::npos &&
         IsWellFormedUtf8(reinterpret_cast<const unsigned char*>(s.data()), s.size());
}

std::string Utf8(const wxString& s) {
  const wxScopedCharBuffer b = s.utf8_str();
  return std::string(b.data(), b.length());
}

wxString Wide(const std::string& s) { return wxString::FromUTF8(s.data(), s.size()); }

Entry Values(const RecentFileEntry& e) {
  return {Utf8(e.path),     Utf8(e.method),  Utf8(e.key_file),       Utf8(e.username),
          Utf8(e.slot),     Utf8(e.cert_id), Utf8(e.mlkem_key_file)};
}

std::vector<Entry> Values(const std::vector<RecentFileEntry>& entries) {
  std::vector<Entry> out;
  for (const RecentFileEntry& e : entries) out.push_back(Values(e));
  return out;
}

// A line of the file as the reading takes it: an entry, or a damaged line
// (not UTF-8, or holding a zero byte) kept as its bytes.
struct Line {
  std::string bytes;
  bool damaged = false;
  Entry entry;
};

// The documented reading of the file's bytes: its entries and damaged
// lines, in order, up to the tenth entry.
std::vector<Line> Lines(const std::string& all) {
  std::vector<Line> lines;
  std::size_t entries = 0;
  std::size_t start = all.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
  while (start < all.size() && entries < kMaxRecentFiles) {
    std::size_t end = all.find('\n', start);
    if (end == std::string::npos) end = all.size();
    Line line;
    line.bytes = all.substr(start, end - start);
    start = end + 1;
    std::string& b = line.bytes;
    while (!b.empty() && (b.back() == ' ' || b.back() == '\t' || b.back() == '\r')) b.pop_back();
    if (b.empty() || b[0] == '#') continue;
    if (!Text(b)) {
      line.damaged = true;
      lines.push_back(line);
      continue;
    }
    std::size_t from = 0;
    for (;;) {
      const std::size_t tab = b.find('\t', from);
      line.entry.push_back(b.substr(from, tab == std::string::npos ? std::string::npos : tab - from));
      if (tab == std::string::npos) break;
      from = tab + 1;
    }
    if (line.entry[0].empty()) continue;
    line.entry.resize(kValues);
    lines.push_back(line);
    ++entries;
  }
  return lines;
}

std::vector<Entry> Read(const std::string& all) {
  std::vector<Entry> entries;
  for (const Line& line : Lines(all)) {
    if (!line.damaged) entries.push_back(line.entry);
  }
  return entries;
}

std::string Clean(std::string value) {
  for (char& c : value) {
    if (c == '\t' || c == '\n' || c == '\r') c = ' ';
  }
  return value;
}

std::string EntryLine(const Entry& e) {
  std::string line;
  for (std::size_t i = 0; i < kValues; ++i) {
    if (i > 0) line += '\t';
    line += Clean(e[i]);
  }
  return line + "\n";
}

void CheckShape(const std::vector<RecentFileEntry>& entries) {
  if (entries.size() > kMaxRecentFiles) fuzz::Fail("more than ten recent files");
  for (const Entry& e : Values(entries)) {
    if (e[0].empty()) fuzz::Fail("a recent file without a path");
    for (const std::string& v : e) {
      if (v.find_first_of("\t\n") != std::string::npos) fuzz::Fail("a value holds TAB or LF");
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string path = fuzz::TempPath("recent_files.txt");
  static const wxString file_name = wxString::FromUTF8(path.c_str());
  const char* p = reinterpret_cast<const char*>(data);
  const char* end = p + size;
  Entry added;
  while (added.size() < kValues) {
    const char* stop = static_cast<const char*>(std::memchr(p, 1, end - p));
    if (stop == nullptr) return 0;
    added.emplace_back(p, stop);
    p = stop + 1;
  }
  for (const std::string& v : added) {
    if (!Text(v)) return 0;
  }
  const std::string contents(p, end);
  fuzz::WriteFile(path, contents.data(), contents.size());

  std::vector<RecentFileEntry> before;
  ReadRecentFiles(file_name, before);
  CheckShape(before);
  if (Values(before) != Read(contents)) fuzz::Fail("the entries differ from the reading rules");

  RecentFileEntry entry;
  entry.path = Wide(added[0]);
  entry.method = Wide(added[1]);
  entry.key_file = Wide(added[2]);
  entry.username = Wide(added[3]);
  entry.slot = Wide(added[4]);
  entry.cert_id = Wide(added[5]);
  entry.mlkem_key_file = Wide(added[6]);
  AddRecentFile(file_name, entry);
  const std::string after = fuzz::ReadFile(path);

  std::string want = kRecentFilesHeader + EntryLine(added);
  std::size_t kept = 0;
  for (const Line& line : Lines(contents)) {
    if (kept == kMaxRecentFiles - 1) break;
    if (line.damaged) {
      // Whose it is only its first value can tell.
      if (line.bytes.substr(0, line.bytes.find('\t')) == added[0]) continue;
      want += line.bytes + "\n";
    } else {
      if (line.entry[0] == added[0]) continue;
      want += EntryLine(line.entry);
    }
    ++kept;
  }
  if (after != want) fuzz::Fail("the rewritten file is not the header, the new entry and the old ones");

  std::vector<RecentFileEntry> again;
  ReadRecentFiles(file_name, again);
  CheckShape(again);
  const std::vector<Entry> expected = Read(after);
  if (Values(again) != expected) fuzz::Fail("the rewritten file does not read back as written");
  if (!expected.empty() && expected[0][0] == added[0]) {
    RecentFileEntry found;
    if (!FindRecentFile(file_name, entry.path, found) || Values(found) != expected[0]) {
      fuzz::Fail("the added entry is not found by its path");
    }
  }
  return 0;
}
