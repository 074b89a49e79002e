/*
 * Reads a name and value configuration file into a list where each name node is followed by its
 * value node, and updates settings in that file. Reload feeds each line to ParseLine, which uses
 * ReadName to split it and appends the pair, so GetString walks the list two nodes at a time.
 * SetString first tries ChangeValue, which rewrites every line that sets the name into a new line
 * list. It saves that list through a temporary file renamed over the target, then clears and
 * reloads the pairs. Only when no line matched does it append a new line at the file's end.
 * Acceptable guards each write so that a name or value cannot change how its line reads back.
 */
#include "storage/gx_config.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "storage/disk_file.h"
#include "storage/file_handle.h"

namespace {

// Makes a node holding text and appends it to list; null when out of memory.
gxConfigListNode* AppendLine(gxListB& list, const UString& text) {
  // The nothrow new gives null instead of throwing. A node whose text copy comes out short is
  // freed, so no partial line enters the list.
  gxConfigListNode* node = new (std::nothrow) gxConfigListNode;
  if (node == nullptr) return nullptr;
  if (text.length() > 0 && node->text.Append(text) != text.length()) {
    delete node;
    return nullptr;
  }
  list.AddToTail(node);
  return node;
}

// Only space and tab count as leading blanks when ChangeValue matches a name.
bool IsBlankOrTab(char c) { return c == ' ' || c == '\t'; }

// The file the configuration path stands for: a symbolic link is followed,
// so that rewriting the file replaces its target and keeps the link.
UString RewriteTarget(const UString& path) {
  // lstat looks at the path itself, not its target. realpath resolves the whole chain of links.
  // When resolving fails, the path itself is rewritten.
  struct stat st;
  if (lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    char* real = realpath(path.c_str(), nullptr);
    if (real != nullptr) {
      UString target(real);
      std::free(real);
      if (!target.IsEmpty()) return target;
    }
  }
  return path;
}

}  // namespace

gxConfigListNode::~gxConfigListNode() = default;

gxConfig::gxConfig(const char* fileName)
    : fileName_(fileName), separator_("="), commentChar_('#'), commentsEnabled_(1) {}

gxConfig::~gxConfig() {
  ClearList();
}

// Gives null for any data; lines enter the list through NewLineNode instead.
gxListNodeB* gxConfig::AddNode(void*) {
  return nullptr;
}

int gxConfig::Load(const char* fileName) {
  fileName_ = fileName;
  return Reload();
}

// Pairs are appended to the list as it stands, which is why ChangeValue calls ClearList first. A
// line that ParseLine rejects stops the read with 0 and keeps the pairs read before it.
int gxConfig::Reload() {
  DiskFileB file;
  if (file.Open(fileName_.c_str(), DiskFileReadOnly) != DiskFileNoError) return 0;
  UString line;
  while (file.GetLine(line)) {
    if (!ParseLine(line)) {
      file.Close();
      return 0;
    }
  }
  // GetLine also stops at a failed read; only a file read to its end counts.
  int complete = file.IsEOF();
  file.Close();
  return complete;
}

// Gives 1, with the name and, in rest, the text after the separator, for a setting line. It gives
// 0 for a blank line, a comment line or a line without the separator, and -1 when a copy comes out
// short; lead receives the number of leading blanks trimmed. Example with "=": "  port = 80 "
// gives lead 2, name "port" (its first blank removed) and rest " 80".
int gxConfig::ReadName(const UString& line, UString& name, std::uint32_t* lead,
                       UString* rest) const {
  UString work(line);
  // A copy shorter than the line means its allocation failed.
  if (line.length() > 0 && work.length() != line.length()) return -1;
  work.TrimLeading();
  if (lead != nullptr) *lead = line.length() - work.length();
  work.TrimTrailing();
  if (work.IsEmpty()) return 0;
  if (commentsEnabled_ && static_cast<unsigned char>(work[0]) == commentChar_) return 0;
  std::int64_t sep = work.Find(separator_);
  if (sep < 0) return 0;
  name.Clear();
  if (sep > 0 && name.Append(work.c_str(), static_cast<std::uint32_t>(sep)) == 0) return -1;
  std::int64_t blank = name.Find(" ");
  if (blank >= 0) name.Delete(static_cast<std::uint32_t>(blank), 1);
  if (rest != nullptr) {
    rest->Clear();
    std::uint32_t start = static_cast<std::uint32_t>(sep) + separator_.length();
    if (start < work.length()) {
      std::uint32_t n = work.length() - start;
      if (rest->Append(work.PointerAt(start), n) != n) return -1;
    }
  }
  return 1;
}

int gxConfig::ParseLine(const UString& line) {
  UString name;
  UString value;
  const int sets = ReadName(line, name, nullptr, &value);
  // A line that sets nothing is skipped as a success; -1 fails the load.
  if (sets <= 0) return sets == 0 ? 1 : 0;
  // One blank after the separator is dropped, so " 80" becomes "80".
  if (value[0] == ' ') value.Delete(0, 1);
  // A trailing comment begins at the first blank in the value when the comment character follows
  // it: "80 #web" becomes "80". Only that first blank is checked.
  if (commentsEnabled_) {
    const std::int64_t blank = value.Find(" ");
    if (blank >= 0 &&
        static_cast<unsigned char>(value[static_cast<std::uint32_t>(blank) + 1]) == commentChar_) {
      value.Delete(static_cast<std::uint32_t>(blank), value.length());
    }
  }

  gxConfigListNode* nameNode = NewLineNode(name);
  if (nameNode == nullptr) return 0;
  if (NewLineNode(value) == nullptr) {
    // Keep the list made of whole name/value pairs.
    DeleteNode(nameNode);
    return 0;
  }
  return 1;
}

gxConfigListNode* gxConfig::NewLineNode(const UString& text) {
  return AppendLine(*this, text);
}

// The loop steps two nodes at a time, from a name node to the next name node. With exact 0, any
// name containing the given text matches, and the first such pair in file order wins.
const char* gxConfig::GetString(const char* name, int exact) const {
  if (name == nullptr) return nullptr;
  for (gxListNodeB* node = head_; node != nullptr && node->next != nullptr;
       node = node->next->next) {
    const UString* key = static_cast<const UString*>(node->data);
    const UString* value = static_cast<const UString*>(node->next->data);
    if (key == nullptr || value == nullptr) continue;
    bool match = exact ? (*key == name) : (key->Find(name) >= 0);
    if (match) return value->c_str();
  }
  return nullptr;
}

// Gives 0 for a missing name, for text without a leading number and for a number outside int
// range, so a stored 0 reads the same as a failure. "42abc" gives 42.
int gxConfig::GetInt(const char* name, int exact) const {
  const char* text = GetString(name, exact);
  if (text == nullptr) return 0;
  errno = 0;
  char* end = nullptr;
  long v = std::strtol(text, &end, 10);
  if (end == text || errno == ERANGE || v < INT_MIN || v > INT_MAX) return 0;
  return static_cast<int>(v);
}

// Rejects an empty name, a line break or NUL in either part, and a name that contains the
// separator. Any of these would split the line or move where the name ends when the file is read
// back.
bool gxConfig::Acceptable(const char* name, std::uint32_t nameLength, const char* value,
                          std::uint32_t valueLength) const {
  if (name == nullptr || value == nullptr || nameLength == 0) return false;
  for (std::uint32_t i = 0; i < nameLength; ++i) {
    if (name[i] == '\r' || name[i] == '\n' || name[i] == '\0') return false;
  }
  for (std::uint32_t i = 0; i < valueLength; ++i) {
    if (value[i] == '\r' || value[i] == '\n' || value[i] == '\0') return false;
  }
  std::uint32_t sepLength = separator_.length();
  if (sepLength > 0 && nameLength >= sepLength) {
    for (std::uint32_t i = 0; i + sepLength <= nameLength; ++i) {
      if (std::memcmp(name + i, separator_.c_str(), sepLength) == 0) return false;
    }
  }
  return true;
}

int gxConfig::SetString(const char* name, const char* value) {
  // Cleared so that a failure reports only this call's system error.
  system_error_ = 0;
  if (name == nullptr || value == nullptr) return 0;
  if (!Acceptable(name, static_cast<std::uint32_t>(std::strlen(name)), value,
                  static_cast<std::uint32_t>(std::strlen(value)))) {
    return 0;
  }
  int changed = ChangeValue(name, value);
  // A positive result is the number of lines rewritten.
  if (changed > 0) return changed;
  // A file that could not be read, or a change that could not be saved, is
  // a failure: appending then would hide the setting behind its old line.
  if (changed < 0) return 0;
  return AppendString(name, value);
}

int gxConfig::SetInt(const char* name, int value) {
  // 16 bytes hold any int in decimal: "-2147483648" is 11 characters plus the terminator.
  char text[16];
  std::snprintf(text, sizeof text, "%d", value);
  return SetString(name, text);
}

// Gives the number of lines rewritten, 0 when no line sets the name or the input is not
// acceptable, and -1 when the file cannot be read or saved.
int gxConfig::ChangeValue(const char* name, const char* value) {
  if (name == nullptr || value == nullptr) return 0;
  std::uint32_t nameLength = static_cast<std::uint32_t>(std::strlen(name));
  if (!Acceptable(name, nameLength, value, static_cast<std::uint32_t>(std::strlen(value)))) {
    return 0;
  }
  DiskFileB file;
  if (file.Open(fileName_.c_str(), DiskFileReadOnly) != DiskFileNoError) {
    system_error_ = file.SystemError();
    return -1;
  }

  gxListB lines;
  int matches = 0;
  UString raw;
  while (file.GetLine(raw)) {
    // A raw line ending in a backslash continues onto the next raw line.
    UString logical(raw);
    // The copy of the raw line came out short.
    if (raw.length() > 0 && logical.length() != raw.length()) return -1;
    // Joined lines are kept with a newline between them, so an untouched continued line is saved
    // as it was. A match rewrites the whole logical line, continuation lines included.
    while (raw.length() > 0 && raw[raw.length() - 1] == '\\') {
      if (!file.GetLine(raw)) break;
      logical.AppendChar('\n');
      if (raw.length() > 0 && logical.Append(raw) != raw.length()) return -1;
    }

    const char* t = logical.c_str();
    std::uint32_t length = logical.length();
    std::uint32_t i = 0;
    while (i < length && IsBlankOrTab(t[i])) ++i;
    bool match = false;
    bool comment = commentsEnabled_ && i < length &&
                   static_cast<unsigned char>(t[i]) == commentChar_;
    // A line matches when, after leading blanks, it starts with the exact name, then optional
    // blanks, then the separator. For name "port", "  port  = 80" matches and "portal=1" does not.
    if (!comment && length - i >= nameLength && std::memcmp(t + i, name, nameLength) == 0) {
      std::uint32_t j = i + nameLength;
      while (j < length && IsBlankOrTab(t[j])) ++j;
      std::uint32_t sepLength = separator_.length();
      match = length - j >= sepLength && std::memcmp(t + j, separator_.c_str(), sepLength) == 0;
    }
    if (match) {
      // Keeps the leading blanks and the name and replaces the rest, so "  port  = 80" becomes "
      // port=8080".
      logical.Delete(i + nameLength, length);
      logical.Append(separator_);
      logical.Append(value);
      ++matches;
    } else if (!comment) {
      // A line loading reads as this name though it is not written so.
      const std::int64_t end_of_first = logical.Find("\n");
      // Only the first raw line is read as loading reads it. ReadName's blank removal turns "p
      // ort=1" into name "port", and such a line is rewritten as "port=" plus the value.
      const UString first(t, end_of_first < 0 ? length : static_cast<std::uint32_t>(end_of_first));
      UString read;
      std::uint32_t lead = 0;
      const int sets = ReadName(first, read, &lead);
      if (sets < 0) return -1;
      if (sets == 1 && read.length() == nameLength && std::memcmp(read.c_str(), name, nameLength) == 0) {
        logical.Delete(lead, length);
        logical.Append(name);
        logical.Append(separator_);
        logical.Append(value);
        ++matches;
      }
    }
    if (AppendLine(lines, logical) == nullptr) return -1;
  }
  // GetLine also stops at a failed read: never save a file that was only
  // partly read.
  bool complete = file.IsEOF() != 0;
  if (!complete) system_error_ = file.SystemError();
  file.Close();
  if (!complete) return -1;
  // With no matching line nothing is written, and SetString appends instead.
  if (matches == 0) return 0;
  if (!SaveLines(lines)) return -1;
  // Rebuilds the pairs from the saved file so that reads see the new value.
  ClearList();
  Reload();
  return matches;
}

int gxConfig::AppendString(const char* name, const char* value) {
  if (name == nullptr || value == nullptr) return 0;
  return AppendEntry(UString(name), UString(value));
}

int gxConfig::AppendEntry(const UString& name, const UString& value) {
  if (!Acceptable(name.c_str(), name.length(), value.c_str(), value.length())) return 0;

  UString line;
  line.Append(name);
  line.Append(separator_);
  line.Append(value);
  line.AppendChar('\n');
  // A line shorter than its parts means an append came out short.
  if (line.length() != name.length() + separator_.length() + value.length() + 1) return 0;

  DiskFileB file;
  if (file.Open(fileName_.c_str(), DiskFileReadWrite, DiskFilePositionEnd) != DiskFileNoError) {
    system_error_ = file.SystemError();
    return 0;
  }
  // Kept so that a failed write can be cut back to this length.
  std::int64_t oldLength = file.FileLength();
  bool ok = true;
  if (oldLength > 0) {
    // A last line without its line end would swallow the new setting.
    char last = '\0';
    // After the last byte at oldLength - 1 is read, the position is set back at the end before
    // anything is written.
    ok = file.Read(&last, 1, oldLength - 1) == DiskFileNoError &&
         file.SeekToEnd(0) == DiskFileNoError;
    if (ok && last != '\n') ok = file.Write("\n", 1, -1) == DiskFileNoError;
  }
  if (ok) ok = file.Write(line.c_str(), line.length(), -1) == DiskFileNoError;
  if (!ok) system_error_ = file.SystemError();
  if (file.Close() != DiskFileNoError && ok) {
    ok = false;
    system_error_ = file.SystemError();
  }
  if (!ok) {
    // Take back whatever part of the line reached the file.
    gxFileHandle* h = gxFileOpen(fileName_.c_str(), 1);
    if (h != nullptr) {
      gxFileSetSize(h, static_cast<std::uint64_t>(oldLength));
      if (gxFileClose(h) != 0) gxFileClose(h);
    }
    return 0;
  }
  return 1;
}

// Joins the lines, each followed by a newline, and writes them to the target's name plus ".tmp".
// That file is flushed and then renamed over the target, so the target is replaced whole instead
// of being written in place.
int gxConfig::SaveLines(const gxListB& lines) {
  UString content;
  for (gxListNodeB* node = lines.GetHead(); node != nullptr; node = node->next) {
    const UString* text = static_cast<const UString*>(node->data);
    if (text != nullptr && text->length() > 0 && content.Append(*text) != text->length()) {
      return 0;
    }
    if (content.Append("\n", 1) != 1) return 0;
  }

  UString target = RewriteTarget(fileName_);
  UString temp(target, ".tmp");
  // A temporary name shorter than the target plus 4 means its copy came out short.
  if (temp.length() != target.length() + 4) return 0;
  // A stale file of that name is replaced; a link of that name is removed,
  // never written through.
  unlink(temp.c_str());
  gxFileHandle* h = gxFileCreateNew(temp.c_str());
  if (h == nullptr) {
    system_error_ = errno;
    return 0;
  }
  bool ok = gxFileWrite(h, content.c_str(), content.length()) == content.length();
  if (ok) ok = gxFileFlush(h) == 0;
  if (!ok) system_error_ = gxFileError(h);
  if (gxFileClose(h) != 0) {
    if (ok) system_error_ = errno;
    ok = false;
    gxFileClose(h);  // frees the record; the descriptor is already released
  }
  if (ok && DurableRename(temp.c_str(), target.c_str(), false) == 0) return 1;
  if (ok) system_error_ = errno;
  // DurableRename can fail after the rename itself, while making the folder
  // durable: then the new file is in place and the temporary name is gone.
  struct stat st;
  // The temporary name being absent shows the rename took place: this counts as success and the
  // error is cleared.
  if (ok && lstat(temp.c_str(), &st) != 0 && errno == ENOENT) {
    system_error_ = 0;
    return 1;
  }
  unlink(temp.c_str());
  return 0;
}
