// Naming a file's kind (securedb/format/file_type.h DescribeFileType) and the
// command-line word of a file name (CommandLineWord).
//
// Input: one flag byte, then the file's first bytes. Flag bits 0-1 pick the
// file name's ending (".ehd", ".EHD", ".bin" or "x.ehd.bak"); bit 2 takes
// the last 8 input bytes off the file and puts them at the file offset of
// the v2 header magic of a revision E data file (86 + 0xC000), so that the
// file is as long as a database; bit 3 puts them there for a revision B file
// (62 + 0xC000). The file's bytes also serve as a file name for
// CommandLineWord.
//
// Promises checked: no crash, hang or over-read; the result is -1, 0 or 1;
// on 0 the description is not empty; a file name's command-line word is the
// name itself or a single-quoted word from which the shell gets the name
// back.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_support.h"
#include "securedb/format/file_type.h"
#include "storage/ustring.h"

namespace {

// What a POSIX shell makes of a word: quoted parts and \' between them.
std::string Unquote(const std::string& word) {
  std::string out;
  std::size_t i = 0;
  while (i < word.size()) {
    if (word[i] == '\'') {
      std::size_t end = word.find('\'', i + 1);
      if (end == std::string::npos) return "<unterminated>";
      out += word.substr(i + 1, end - i - 1);
      i = end + 1;
    } else if (word[i] == '\\' && i + 1 < word.size()) {
      out += word[i + 1];
      i += 2;
    } else {
      out += word[i++];
    }
  }
  return out;
}

void CheckWord(const std::string& name) {
  UString word = CommandLineWord(name.c_str());
  const std::string w(word.c_str(), word.length());
  if (name.empty()) {
    if (w != "''") fuzz::Fail("the word of an empty name is not ''");
    return;
  }
  if (w != name && Unquote(w) != name) fuzz::Fail("a command-line word does not give the name back");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const char* const kNames[] = {"db.ehd", "DB.EHD", "db.bin", "x.ehd.bak"};
  static std::string paths[4];
  if (paths[0].empty()) {
    for (int i = 0; i < 4; ++i) paths[i] = fuzz::TempPath(kNames[i]);
  }
  if (size == 0) return 0;
  const std::uint8_t flags = data[0];
  const std::string& path = paths[flags & 3];
  const std::uint8_t* body = data + 1;
  std::size_t body_size = size - 1;

  const std::uint8_t* magic = nullptr;
  if ((flags & 0x0C) != 0 && body_size >= 8) {
    magic = body + body_size - 8;
    body_size -= 8;
  }
  fuzz::WriteFile(path, body, body_size);
  if (magic != nullptr) {
    const std::uint64_t at = (flags & 4) != 0 ? 86 + 0xC000 : 62 + 0xC000;
    fuzz::WriteFileAt(path, magic, 8, at);
  }
  FileTypeInfo info;
  UString message;
  const int r = DescribeFileType(path.c_str(), info, message);
  if (r < -1 || r > 1) fuzz::Fail("DescribeFileType gave an undocumented result");
  if (r == 0 && info.description.IsEmpty()) fuzz::Fail("a recognised file has no description");
  if (r != 0 && message.IsEmpty()) fuzz::Fail("an unrecognised file has no message");
  fuzz::RemoveFile(path);

  CheckWord(std::string(reinterpret_cast<const char*>(body), body_size).c_str());
  HasDataFileExtension(std::string(reinterpret_cast<const char*>(body), body_size).c_str());
  return 0;
}
