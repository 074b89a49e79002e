/*
 * Reads configuration values into AppSettings, and writes both the default file text and single
 * values back. ApplyConfigFile changes a setting only when its key is present. It parses numbers
 * with ConfigDecimal and clamps or rejects values out of range, so absent or bad keys keep the
 * earlier setting. Folder keys also create the directory, and the encryption mode goes through
 * ApplyEncryptionModeSetting rather than into settings.
 */
#include "appservices/config_file.h"

#include <climits>
#include <cstring>

#include "appservices/app_settings.h"
#include "storage/absolute_path.h"
#include "storage/gx_config.h"
#include "storage/path_helpers.h"

namespace {

// Callers treat a null result as an absent key.
const char* Value(const gxConfig& config, const char* name) { return config.GetString(name); }

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Only ASCII letters are folded, and both strings must end together, so "false" matches "FALSE"
// but "falsey" does not.
bool EqualsIgnoringAsciiCase(const char* a, const char* b) {
  for (; *a != '\0' && *b != '\0'; ++a, ++b) {
    char x = *a, y = *b;
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 'a' + 'A');
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 'a' + 'A');
    if (x != y) return false;
  }
  return *a == '\0' && *b == '\0';
}

// A value without leading and trailing blanks.
UString TrimBlanks(const char* value) {
  // Only spaces and tabs count as blanks; " 3 " becomes "3". value must not be null.
  const char* begin = value;
  while (IsBlank(*begin)) ++begin;
  const char* end = begin + std::strlen(begin);
  while (end > begin && IsBlank(end[-1])) --end;
  return UString(begin, static_cast<uint32_t>(end - begin));
}

// A configured data or documents folder: taken (made when missing) or left.
void ApplyFolder(const char* value, const UString& user_folder, UString& folder) {
  if (value == nullptr || *value == '\0') return;
  UString path(value);
  // A relative value is joined under user_folder: "data" with user_folder "/u" gives "/u/data".
  // The folder is taken only when MakeDirectoryPath returns 0; otherwise the old one stays.
  if (value[0] != '/') path = UString(UString(user_folder, "/"), value);
  if (MakeDirectoryPath(path.c_str()) == 0) folder = path;
}

int NonNegative(int value) { return value < 0 ? 0 : value; }

}  // namespace

// Reads leading blanks, an optional sign and digits, stopping at the first other character. No
// digits gives 0, and the result is clamped to the int range.
int ConfigDecimal(const char* value) {
  if (value == nullptr) return 0;
  const char* p = value;
  while (IsBlank(*p)) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  long long n = 0;
  for (; *p >= '0' && *p <= '9'; ++p) {
    // Growth stops once n passes INT_MAX + 1, so long digit runs cannot overflow. "-2147483648"
    // reaches exactly 2147483648 and negates to INT_MIN, while "99999999999" stops at 9999999999
    // and clamps to INT_MAX.
    if (n <= (static_cast<long long>(INT_MAX) + 1)) n = n * 10 + (*p - '0');
  }
  if (negative) n = -n;
  if (n > INT_MAX) return INT_MAX;
  if (n < INT_MIN) return INT_MIN;
  return static_cast<int>(n);
}

std::string CustomColourKey(int index, const char* component) {
  return "custom_colors" + std::to_string(index) + "_" + component;
}

void ApplyConfigFile(const gxConfig& config, AppSettings& settings) {
  if (const char* v = Value(config, kAutoLockMinutesKey)) {
    // A negative value becomes 0.
    settings.AutoLockMinutes = NonNegative(ConfigDecimal(v));
  }
  if (const char* v = Value(config, kAccessLogKey)) {
    // Any non-zero number turns it on; text without digits parses to 0 and turns it off.
    settings.AccessLog = ConfigDecimal(v) != 0 ? 1 : 0;
  }
  if (const char* v = Value(config, kAccessLogFileKey)) settings.AccessLogFile = v;
  if (const char* v = Value(config, kClipboardClearSecondsKey)) {
    settings.ClipboardClearSeconds = NonNegative(ConfigDecimal(v));
    if (settings.ClipboardClearSeconds > kMaxClipboardClearSeconds) {
      settings.ClipboardClearSeconds = kMaxClipboardClearSeconds;
    }
  }
  const char* width = Value(config, kMainWindowWidthKey);
  const char* height = Value(config, kMainWindowHeightKey);
  // Both keys are needed. If either is below its minimum, both are set to 0, so a half-valid size
  // is never kept.
  if (width != nullptr && height != nullptr) {
    settings.MainWindowWidthDIP = ConfigDecimal(width);
    settings.MainWindowHeightDIP = ConfigDecimal(height);
    if (settings.MainWindowWidthDIP < kMinSavedWindowWidth ||
        settings.MainWindowHeightDIP < kMinSavedWindowHeight) {
      settings.MainWindowWidthDIP = 0;
      settings.MainWindowHeightDIP = 0;
    }
  }
  if (const char* v = Value(config, kDetailsPaneWidthKey)) {
    const int pane = ConfigDecimal(v);
    // A width below the minimum leaves the earlier width.
    if (pane >= kMinDetailsPaneWidth) settings.DetailsPaneWidthDIP = pane;
  }
  if (const char* v = Value(config, kShowDetailsPaneKey)) {
    settings.ShowDetailsPane = ConfigDecimal(v) != 0 ? 1 : 0;
  }

  if (const char* v = Value(config, kSmartCardEnginePathKey)) settings.SC_enginePath = v;
  if (const char* v = Value(config, kSmartCardModulePathKey)) {
    // Taken only when it names a regular file.
    if (IsRegularFile(v)) settings.SC_modulePath = v;
  }
  if (const char* v = Value(config, kSmartCardEngineIdKey)) settings.SC_engine_ID = v;
  if (const char* v = Value(config, kSmartCardCertIdKey)) settings.SC_cert_id = v;
  const char* slot = Value(config, kSmartCardSlotKey);
  // SC_slot is always rewritten: with no key, the current value is trimmed again.
  settings.SC_slot = TrimBlanks(slot != nullptr ? slot : settings.SC_slot.c_str());
  // web_browser, mail_client, help_launch and file_manager carry no
  // behaviour.

  for (int i = 0; i < kCustomColourCount; ++i) {
    const char* red = Value(config, CustomColourKey(i, "red").c_str());
    const char* green = Value(config, CustomColourKey(i, "green").c_str());
    const char* blue = Value(config, CustomColourKey(i, "blue").c_str());
    // A colour needs all three keys; each part keeps its low 8 bits, so 300 becomes 44.
    if (red == nullptr || green == nullptr || blue == nullptr) continue;
    settings.custom_colours[i] = wxColour(static_cast<unsigned char>(ConfigDecimal(red) & 0xFF),
                                          static_cast<unsigned char>(ConfigDecimal(green) & 0xFF),
                                          static_cast<unsigned char>(ConfigDecimal(blue) & 0xFF),
                                          wxALPHA_OPAQUE);
  }

  ApplyFolder(Value(config, kDataDirectoryKey), settings.user_folder, settings.DataDirectory);
  ApplyFolder(Value(config, kDocumentDirectoryKey), settings.user_folder,
              settings.DocumentDirectory);
  ApplyEncryptionModeSetting(config);
  if (const char* v = Value(config, kViewToolBarKey)) {
    // Only "false" in any letter case turns the tool bar off; other values leave it as it was.
    if (EqualsIgnoringAsciiCase(v, "FALSE")) settings.ViewToolBar = 0;
  }
}

// Writes the current folders, encryption mode and smart card values. ViewToolBar, AccessLog and
// the security timings get fixed defaults, and SC_slot and AccessLogFile are written empty.
std::string DefaultConfigText(const AppSettings& settings) {
  std::string text;
  auto line = [&text](const std::string& s) {
    text += s;
    text += '\n';
  };
  line("# " + std::string(settings.program_title.c_str()) + " configuration file");
  line("#");
  line("");
  line("# Directory settings");
  line("DataDirectory = " + std::string(settings.DataDirectory.c_str()));
  line("DocumentDirectory = " + std::string(settings.DocumentDirectory.c_str()));
  line("");
  line("# Encryption settings");
  line("# Mode 3 = AES 256 CBC");
  line("EncryptionMode = " + std::to_string(EncryptionMode()));
  line("");
  line("# Display settings");
  line("ViewToolBar = " + std::to_string(1));
  line("");
  line("# Smart card settings");
  line("SC_enginePath = " + std::string(settings.SC_enginePath.c_str()));
  line("SC_modulePath = " + std::string(settings.SC_modulePath.c_str()));
  line("SC_engine_ID = " + std::string(settings.SC_engine_ID.c_str()));
  line("SC_cert_id = " + std::string(settings.SC_cert_id.c_str()));
  line("# PKCS#11 slot ID of the card to use, empty for any (one card only)");
  line("SC_slot = ");
  line("");
  line("# Security settings");
  line("# Close open databases after this many idle minutes, 0 turns it off");
  line("AutoLockMinutes = " + std::to_string(kDefaultAutoLockMinutes));
  line("# Clear a value copied to the clipboard after this many seconds, 0 turns it off");
  line("ClipboardClearSeconds = " + std::to_string(kDefaultClipboardClearSeconds));
  line("# Log opens and changes to the per-user access log: 1 on, 0 off");
  line("AccessLog = " + std::to_string(0));
  line("# Access log file, empty for the default (.tulmora/logs/access.log)");
  line("AccessLogFile = ");
  line("");
  line("# Default applications");
  line("web_browser = the desktop's default application");
  line("mail_client = the desktop's default application");
  line("help_launch = the desktop's default application");
  line("file_manager = the desktop's default application");
  line("");
  return text;
}

int SetConfigValue(const UString& path, const char* name, const char* value, int* system_error) {
  if (system_error != nullptr) *system_error = 0;
  // An empty path sets nothing and returns 0 with no system error.
  if (path.IsEmpty()) return 0;
  gxConfig config(path.c_str());
  const int set = config.SetString(name, value) > 0 ? 1 : 0;
  // The system error is read only when the set failed.
  if (set == 0 && system_error != nullptr) *system_error = config.SystemError();
  return set;
}

int SetConfigValue(const char* name, const char* value, int* system_error) {
  if (system_error != nullptr) *system_error = 0;
  AppSettings* settings = TheAppSettings();
  // Without settings there is no config path, so nothing is set.
  if (settings == nullptr) return 0;
  return SetConfigValue(settings->config_path, name, value, system_error);
}
