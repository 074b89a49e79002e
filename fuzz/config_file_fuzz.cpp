// The configuration file's rules above its parser (appservices/
// config_file.h): the input gives a setting name and a value (each up to
// its first "\x01" byte), then the contents of tulmora.ini. The file is
// loaded with gxConfig as the start-up loads it and applied to fresh
// settings (ApplyConfigFile) whose per-user folder lies in the process's
// folder; the name and value are then set with SetConfigValue, and the
// default file is written for the settings that resulted
// (DefaultConfigText) and read back.
//
// The folder keys make folders: in this program mkdir makes folders only
// below the process's temporary folder and refuses every other path, and
// the per-user folder is emptied before each run.
//
// Promises checked: no crash, hang or over-read; every key read as its
// rule says from the value gxConfig gives for it (the decimal integer of
// a value: blanks, a sign and the digits after it, limited to the range of
// int; negative minutes and seconds give 0; the clipboard seconds capped;
// the window size only as a pair of at least 400 by 300; the details pane
// only from 150; the switches 1 for any number but 0; a colour only with
// all three components, each the number's low 8 bits; the module path only
// when it names a regular file; the slot trimmed of blanks; a folder only
// when it is a folder afterwards, a relative one inside the per-user
// folder; the encryption mode only 1 to 3; the tool bar off only for
// "FALSE" in any case); an absent key keeps its default; SetConfigValue
// refuses an empty name, a name with "=" and a name or value with CR or LF
// and then leaves the file as it was, never creates a missing file, and
// stores a plain setting that a new load finds; the default file has 38
// lines each ended by a single LF and, read back, gives the same settings
// (for values without control characters, "#", "\" or blanks at their
// ends).
#include <errno.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <wx/colour.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "appservices/app_settings.h"
#include "appservices/config_file.h"
#include "fuzz/fuzz_support.h"
#include "storage/gx_config.h"

namespace {

// The per-user folder; empty until the first run sets it.
std::string* g_home = nullptr;

const std::string& Home() {
  if (g_home == nullptr) g_home = new std::string(fuzz::TempPath("home"));
  return *g_home;
}

}  // namespace

// Folders are made only inside the per-user folder of this program.
extern "C" int mkdir(const char* path, mode_t mode) {
  if (g_home == nullptr) {
    errno = EACCES;
    return -1;
  }
  std::string full(path);
  if (full.empty() || full[0] != '/') {
    char cwd[4096];
    if (getcwd(cwd, sizeof cwd) == nullptr) {
      errno = EACCES;
      return -1;
    }
    full = std::string(cwd) + "/" + full;
  }
  const std::string normal = fuzz::NormalPath(full);
  if (normal.compare(0, Home().size() + 1, Home() + "/") != 0) {
    errno = EACCES;
    return -1;
  }
  return static_cast<int>(syscall(SYS_mkdir, path, mode));
}

namespace {

bool Blank(char c) { return c == ' ' || c == '\t'; }

int Decimal(const char* v) {
  while (Blank(*v)) ++v;
  bool negative = false;
  if (*v == '+' || *v == '-') negative = *v++ == '-';
  long long n = 0;
  for (; *v >= '0' && *v <= '9'; ++v) {
    n = n * 10 + (*v - '0');
    if (n > 1LL << 40) n = 1LL << 40;
  }
  if (negative) n = -n;
  return n > INT_MAX ? INT_MAX : n < INT_MIN ? INT_MIN : static_cast<int>(n);
}

std::string Trim(const std::string& s) {
  std::size_t a = 0, b = s.size();
  while (a < b && Blank(s[a])) ++a;
  while (b > a && Blank(s[b - 1])) --b;
  return s.substr(a, b - a);
}

bool IsFalse(const char* v) {
  const char* f = "FALSE";
  for (; *v != '\0' && *f != '\0'; ++v, ++f) {
    const char c = (*v >= 'a' && *v <= 'z') ? static_cast<char>(*v - 'a' + 'A') : *v;
    if (c != *f) return false;
  }
  return *v == '\0' && *f == '\0';
}

bool IsFolder(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool IsFile(const char* path) {
  struct stat st;
  return stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

std::string S(const UString& s) { return std::string(s.c_str(), s.length()); }

// Settings of a fresh object as the start-up has them before the file.
std::unique_ptr<AppSettings> Fresh() {
  std::unique_ptr<AppSettings> s(new AppSettings);
  s->user_folder = Home().c_str();
  s->DataDirectory = (Home() + "/data").c_str();
  s->DocumentDirectory = (Home() + "/docs").c_str();
  return s;
}

// What the rules make of the loaded file.
struct Expected {
  int auto_lock = kDefaultAutoLockMinutes, access_log = 0, clipboard = kDefaultClipboardClearSeconds;
  int width = 0, height = 0, pane = kDefaultDetailsPaneWidthDIP, show_pane = 1, tool_bar = 1;
  std::string log_file, engine_path, module_path, engine_id, cert_id, slot, data, docs;
  unsigned char colour[kCustomColourCount][3];
};

Expected Rules(const gxConfig& c, const AppSettings& fresh, int& mode) {
  Expected e;
  e.engine_path = S(fresh.SC_enginePath);
  e.module_path = S(fresh.SC_modulePath);
  e.engine_id = S(fresh.SC_engine_ID);
  e.cert_id = S(fresh.SC_cert_id);
  e.data = S(fresh.DataDirectory);
  e.docs = S(fresh.DocumentDirectory);
  for (int i = 0; i < kCustomColourCount; ++i) {
    for (int k = 0; k < 3; ++k) e.colour[i][k] = static_cast<unsigned char>(16 * i);
  }
  if (const char* v = c.GetString(kAutoLockMinutesKey)) e.auto_lock = std::max(0, Decimal(v));
  if (const char* v = c.GetString(kAccessLogKey)) e.access_log = Decimal(v) != 0;
  if (const char* v = c.GetString(kAccessLogFileKey)) e.log_file = v;
  if (const char* v = c.GetString(kClipboardClearSecondsKey)) {
    e.clipboard = std::min(std::max(0, Decimal(v)), INT_MAX / 1000);
  }
  const char* w = c.GetString(kMainWindowWidthKey);
  const char* h = c.GetString(kMainWindowHeightKey);
  if (w != nullptr && h != nullptr && Decimal(w) >= 400 && Decimal(h) >= 300) {
    e.width = Decimal(w);
    e.height = Decimal(h);
  }
  if (const char* v = c.GetString(kDetailsPaneWidthKey)) {
    if (Decimal(v) >= 150) e.pane = Decimal(v);
  }
  if (const char* v = c.GetString(kShowDetailsPaneKey)) e.show_pane = Decimal(v) != 0;
  if (const char* v = c.GetString(kSmartCardEnginePathKey)) e.engine_path = v;
  if (const char* v = c.GetString(kSmartCardModulePathKey)) {
    if (IsFile(v)) e.module_path = v;
  }
  if (const char* v = c.GetString(kSmartCardEngineIdKey)) e.engine_id = v;
  if (const char* v = c.GetString(kSmartCardCertIdKey)) e.cert_id = v;
  const char* slot = c.GetString(kSmartCardSlotKey);
  e.slot = Trim(slot != nullptr ? slot : S(fresh.SC_slot));
  for (int i = 0; i < kCustomColourCount; ++i) {
    const char* r = c.GetString(CustomColourKey(i, "red").c_str());
    const char* g = c.GetString(CustomColourKey(i, "green").c_str());
    const char* b = c.GetString(CustomColourKey(i, "blue").c_str());
    if (r == nullptr || g == nullptr || b == nullptr) continue;
    e.colour[i][0] = static_cast<unsigned char>(Decimal(r) & 0xFF);
    e.colour[i][1] = static_cast<unsigned char>(Decimal(g) & 0xFF);
    e.colour[i][2] = static_cast<unsigned char>(Decimal(b) & 0xFF);
  }
  // Folders: taken exactly when they are folders after the rules ran.
  for (std::string* folder : {&e.data, &e.docs}) {
    const char* v = c.GetString(folder == &e.data ? kDataDirectoryKey : kDocumentDirectoryKey);
    if (v == nullptr || *v == '\0') continue;
    const std::string path = v[0] == '/' ? std::string(v) : Home() + "/" + v;
    *folder = path;  // checked against the file system afterwards
  }
  if (c.GetString(kEncryptionModeKey) != nullptr) {
    const int m = c.GetInt(kEncryptionModeKey);
    if (m >= 1 && m <= 3) mode = m;
  }
  if (const char* v = c.GetString(kViewToolBarKey)) {
    if (IsFalse(v)) e.tool_bar = 0;
  }
  return e;
}

void Compare(const Expected& e, const AppSettings& s, const AppSettings& fresh) {
  if (s.AutoLockMinutes != e.auto_lock) fuzz::Fail("AutoLockMinutes against its rule");
  if (s.AccessLog != e.access_log) fuzz::Fail("AccessLog against its rule");
  if (S(s.AccessLogFile) != e.log_file) fuzz::Fail("AccessLogFile against its rule");
  if (s.ClipboardClearSeconds != e.clipboard) fuzz::Fail("ClipboardClearSeconds against its rule");
  if (s.MainWindowWidthDIP != e.width || s.MainWindowHeightDIP != e.height) {
    fuzz::Fail("the window size against its rule");
  }
  if (s.DetailsPaneWidthDIP != e.pane) fuzz::Fail("DetailsPaneWidthDIP against its rule");
  if (s.ShowDetailsPane != e.show_pane) fuzz::Fail("ShowDetailsPane against its rule");
  if (s.ViewToolBar != e.tool_bar) fuzz::Fail("ViewToolBar against its rule");
  if (S(s.SC_enginePath) != e.engine_path || S(s.SC_engine_ID) != e.engine_id ||
      S(s.SC_cert_id) != e.cert_id) {
    fuzz::Fail("a smart card text against its rule");
  }
  if (S(s.SC_modulePath) != e.module_path) fuzz::Fail("SC_modulePath against its rule");
  if (S(s.SC_slot) != e.slot) fuzz::Fail("SC_slot against its rule");
  for (int i = 0; i < kCustomColourCount; ++i) {
    const wxColour& c = s.custom_colours[i];
    if (c.Red() != e.colour[i][0] || c.Green() != e.colour[i][1] || c.Blue() != e.colour[i][2] ||
        c.Alpha() != wxALPHA_OPAQUE) {
      fuzz::Fail("a custom colour against its rule");
    }
  }
  const std::pair<const UString*, const std::string*> folders[] = {{&s.DataDirectory, &e.data},
                                                                   {&s.DocumentDirectory, &e.docs}};
  const UString* defaults[] = {&fresh.DataDirectory, &fresh.DocumentDirectory};
  for (int i = 0; i < 2; ++i) {
    const std::string want = IsFolder(*folders[i].second) ? *folders[i].second : S(*defaults[i]);
    if (S(*folders[i].first) != want) fuzz::Fail("a folder against its rule");
  }
}

// A value the file keeps as it is: no blanks at its ends, no comment
// character, no continuation or line break.
bool Plain(const std::string& v) {
  for (unsigned char c : v) {
    if (c < 0x20 || c == 0x7F || c == '#' || c == '\\') return false;
  }
  return v.empty() || (v.front() != ' ' && v.back() != ' ');
}

// A setting name of letters, digits, "_" and ".".
bool Word(const std::string& s) {
  if (s.empty()) return false;
  for (unsigned char c : s) {
    if (!std::isalnum(c) && c != '_' && c != '.') return false;
  }
  return true;
}

// A value of printable ASCII without "#" or "\", blanks only inside.
bool Printable(const std::string& s) {
  if (s.empty() || s.front() == ' ' || s.back() == ' ') return false;
  for (unsigned char c : s) {
    if (c < 0x20 || c > 0x7E || c == '#' || c == '\\') return false;
  }
  return true;
}

void CheckSetConfigValue(const std::string& path, const std::string& name,
                         const std::string& value, bool loads) {
  const std::string before = fuzz::ReadFile(path);
  const bool refused = name.empty() || name.find('=') != std::string::npos ||
                       name.find_first_of("\r\n") != std::string::npos ||
                       value.find_first_of("\r\n") != std::string::npos;
  const int rc = SetConfigValue(UString(path.c_str()), name.c_str(), value.c_str());
  if (refused || !loads) {
    if (rc != 0 || fuzz::ReadFile(path) != before) {
      fuzz::Fail("a refused setting, or one for a file that cannot be read, changed the file");
    }
  } else if (before.find_first_of("\\\r") == std::string::npos && Word(name) && Printable(value)) {
    gxConfig again;
    const char* got = again.Load(path.c_str()) == 1 ? again.GetString(name.c_str()) : nullptr;
    if (rc != 1 || got == nullptr || value != got) fuzz::Fail("a plain setting was not stored");
  }
  const std::string missing = fuzz::TempPath("missing.ini");
  if (SetConfigValue(UString(missing.c_str()), name.c_str(), value.c_str()) != 0 ||
      access(missing.c_str(), F_OK) == 0) {
    fuzz::Fail("SetConfigValue made a file that did not exist");
  }
}

void CheckDefaultFile(const AppSettings& s) {
  // The default file is written for the program's own values; those read
  // from a file may hold bytes (a CR) that it could not carry.
  const std::string values[] = {S(s.DataDirectory), S(s.DocumentDirectory), S(s.SC_enginePath),
                                S(s.SC_modulePath), S(s.SC_engine_ID), S(s.SC_cert_id)};
  for (const std::string& v : values) {
    if (!Plain(v) || v.empty()) return;
  }
  const std::string text = DefaultConfigText(s);
  std::size_t lines = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') fuzz::Fail("a CR in the default file");
    if (text[i] == '\n') ++lines;
  }
  if (lines != 38 || text.empty() || text.back() != '\n') fuzz::Fail("the default file is not 38 lines");
  const std::string path = fuzz::TempPath("default.ini");
  fuzz::WriteFile(path, text.data(), text.size());
  gxConfig config;
  if (config.Load(path.c_str()) != 1) fuzz::Fail("the default file does not load");
  std::unique_ptr<AppSettings> back = Fresh();
  int mode = EncryptionMode();
  ApplyConfigFile(config, *back);
  if (S(back->DataDirectory) != S(s.DataDirectory) ||
      S(back->DocumentDirectory) != S(s.DocumentDirectory) ||
      S(back->SC_enginePath) != S(s.SC_enginePath) || S(back->SC_modulePath) != S(s.SC_modulePath) ||
      S(back->SC_engine_ID) != S(s.SC_engine_ID) || S(back->SC_cert_id) != S(s.SC_cert_id) ||
      EncryptionMode() != mode) {
    fuzz::Fail("the default file does not read back as the settings it was written for");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string path = fuzz::TempPath("tulmora.ini");
  const std::uint8_t* p = data;
  const std::uint8_t* end = data + size;
  const std::string name = fuzz::TakeField(p, end);
  const std::string value = fuzz::TakeField(p, end);
  const std::string contents(reinterpret_cast<const char*>(p), end - p);

  std::error_code ec;
  std::filesystem::remove_all(Home(), ec);
  if (syscall(SYS_mkdir, Home().c_str(), 0700) != 0) fuzz::Fail("cannot make the per-user folder");
  fuzz::WriteFile(path, contents.data(), contents.size());

  SetEncryptionMode(kDefaultEncryptionMode);
  gxConfig config(path.c_str());
  const bool loads = config.Load(path.c_str()) == 1;
  if (loads) {
    std::unique_ptr<AppSettings> fresh = Fresh();
    std::unique_ptr<AppSettings> settings = Fresh();
    int mode = EncryptionMode();
    const Expected expected = Rules(config, *fresh, mode);
    ApplyConfigFile(config, *settings);
    Compare(expected, *settings, *fresh);
    if (EncryptionMode() != mode) fuzz::Fail("EncryptionMode against its rule");
    CheckDefaultFile(*settings);
    for (const char* v : {config.GetString(kAutoLockMinutesKey), value.c_str()}) {
      if (v != nullptr && ConfigDecimal(v) != Decimal(v)) fuzz::Fail("ConfigDecimal is wrong");
    }
  }
  CheckSetConfigValue(path, name, value, loads);
  SetEncryptionMode(kDefaultEncryptionMode);
  return 0;
}
