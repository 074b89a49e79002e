// Text configuration files (storage/gx_config.h) on a real file. The input
// gives a setting name and a value (each up to its first "\x01" byte), then
// the file's contents. The file is loaded, the name looked up (exact and
// contained), the value stored with SetString, the file read again, the
// value changed once more and the file read again.
//
// Promises checked: no crash, hang or over-read; for a plain name (letters,
// digits, "_", ".") that no line of the file contains and a plain value
// (the same, plus inner blanks), SetString stores the setting (it appends
// it, or changes the lines that a load reads as the name though they are
// written otherwise) and a new load finds it, and a second SetString
// changes it in place (a new load finds the new value; no line is added).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz/fuzz_support.h"
#include "storage/gx_config.h"

namespace {

bool Plain(const std::string& s, bool blanks) {
  if (s.empty() || s.size() > 64) return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    const bool word = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      c == '_' || c == '.';
    const bool inner_blank = blanks && c == ' ' && i > 0 && i + 1 < s.size() && s[i + 1] != ' ' &&
                             s[i + 1] != '#';
    if (!word && !inner_blank) return false;
  }
  return true;
}

int Occurrences(const std::string& file, const std::string& name) {
  // Lines that set the name as the program writes it (after indentation).
  int n = 0;
  std::size_t start = 0;
  while (start <= file.size()) {
    std::size_t end = file.find('\n', start);
    if (end == std::string::npos) end = file.size();
    std::string line = file.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const std::size_t lead = line.find_first_not_of(" \t\v\f\r");
    if (lead != std::string::npos && line.compare(lead, name.size() + 1, name + "=") == 0) ++n;
    start = end + 1;
  }
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string path = fuzz::TempPath("tulmora.ini");
  const std::uint8_t* p = data;
  const std::uint8_t* end = data + size;
  const std::string name = fuzz::TakeField(p, end);
  const std::string value = fuzz::TakeField(p, end);
  const std::string contents(reinterpret_cast<const char*>(p), end - p);
  fuzz::WriteFile(path, contents.data(), contents.size());
  fuzz::RemoveFile(path + ".tmp");

  {
    gxConfig config;
    config.Load(path.c_str());
    config.GetString(name.c_str());
    config.GetString(name.c_str(), 0);
    config.GetInt(name.c_str());
  }

  const bool checked = Plain(name, false) && Plain(value, true) &&
                       contents.find(name) == std::string::npos &&
                       contents.find('\\') == std::string::npos;
  gxConfig config(path.c_str());
  const int set = config.SetString(name.c_str(), value.c_str());
  if (!checked) {
    config.SetString(value.c_str(), name.c_str());
    gxConfig again;
    again.Load(path.c_str());
    return 0;
  }
  {
    gxConfig again;
    if (set < 1 || again.Load(path.c_str()) != 1) fuzz::Fail("a new setting could not be stored");
    const char* got = again.GetString(name.c_str());
    if (got == nullptr || value != got) fuzz::Fail("a new setting does not read back");
  }
  const std::string second = value + "2";
  gxConfig config2(path.c_str());
  if (config2.SetString(name.c_str(), second.c_str()) != set) fuzz::Fail("a setting could not be changed");
  gxConfig again;
  if (again.Load(path.c_str()) != 1) fuzz::Fail("a changed file does not load");
  const char* got = again.GetString(name.c_str());
  if (got == nullptr || second != got) fuzz::Fail("a changed setting does not read back");
  if (Occurrences(fuzz::ReadFile(path), name) != set) fuzz::Fail("a changed setting was added again");
  return 0;
}
