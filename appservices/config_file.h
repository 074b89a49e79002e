// The configuration file tulmora.ini: its keys, how each is read, the
// commented default file and how one key is written.
//
// Syntax: that of gxConfig (storage/gx_config.h), with separator "=" and
// comment character '#': one setting per line, a name, an equals sign and a
// value. Names are case-sensitive. Each key is read only when present; an
// absent key keeps the default of AppSettings.
//
// The decimal integer of a value (ConfigDecimal): optional leading blanks,
// an optional sign and the decimal digits that follow, the rest ignored; a
// value without digits gives 0.
//
// Keys and their reading rules, applied in this order:
//   AutoLockMinutes        decimal integer; negative gives 0 (off)
//   AccessLog              1 when its decimal integer is not 0, else 0
//   AccessLogFile          the value, unchanged
//   ClipboardClearSeconds  decimal integer; negative gives 0 (off)
//   MainWindowWidthDIP,    only when both are present: their decimal
//   MainWindowHeightDIP      integers; a width below 400 or a height below
//                            300 makes both 0 (no saved size)
//   DetailsPaneWidthDIP    decimal integer, only when above 149
//   ShowDetailsPane        1 when its decimal integer is not 0, else 0
//   SC_enginePath, SC_engine_ID, SC_cert_id   the value, unchanged
//   SC_modulePath          the value, only when it names an existing file
//                            that is not a folder
//   SC_slot                the value without leading and trailing blanks
//                            (the default is trimmed too)
//   web_browser, mail_client, help_launch, file_manager
//                          written into the default file only; nothing reads
//                            them
//   custom_colorsN_red, _green, _blue (N = 0..15)
//                          colour N = (red, green, blue, alpha 255) only when
//                            all three keys of N are present; each component
//                            is the decimal integer reduced to its low 8 bits
//                            (256 gives 0, -1 gives 255, no number gives 0)
//   DataDirectory          the data folder, when it exists or can be made
//                            (with its missing parents); a relative folder is
//                            taken in the per-user folder
//   DocumentDirectory      the documents folder, on the same rule
//   EncryptionMode         the v1 cell cipher mode, only when 1, 2 or 3
//   ViewToolBar            0 when the value equals "FALSE" ignoring ASCII
//                            case; any other value leaves 1
// ClipboardClearSeconds is capped where its count of milliseconds would no
// longer fit the clipboard timer's 32-bit interval.
//
// The default file, written when no file exists: 38 lines, each ended by a
// single LF, no byte order mark (DefaultConfigText gives it byte for byte).
// MainWindowWidthDIP, MainWindowHeightDIP, DetailsPaneWidthDIP and
// ShowDetailsPane are not in it; SetConfigValue appends them when first
// saved.
#ifndef TULMORA_APPSERVICES_CONFIG_FILE_H
#define TULMORA_APPSERVICES_CONFIG_FILE_H

#include <string>

#include "storage/ustring.h"

class AppSettings;
class gxConfig;

constexpr char kConfigFileName[] = "tulmora.ini";
// The environment variable that names another configuration file.
constexpr char kConfigPathVariable[] = "TLMR_CFG";

// Key names.
constexpr char kDataDirectoryKey[] = "DataDirectory";
constexpr char kDocumentDirectoryKey[] = "DocumentDirectory";
constexpr char kViewToolBarKey[] = "ViewToolBar";
constexpr char kAutoLockMinutesKey[] = "AutoLockMinutes";
constexpr char kAccessLogKey[] = "AccessLog";
constexpr char kAccessLogFileKey[] = "AccessLogFile";
constexpr char kClipboardClearSecondsKey[] = "ClipboardClearSeconds";
constexpr char kMainWindowWidthKey[] = "MainWindowWidthDIP";
constexpr char kMainWindowHeightKey[] = "MainWindowHeightDIP";
constexpr char kDetailsPaneWidthKey[] = "DetailsPaneWidthDIP";
constexpr char kShowDetailsPaneKey[] = "ShowDetailsPane";
constexpr char kSmartCardEnginePathKey[] = "SC_enginePath";
constexpr char kSmartCardModulePathKey[] = "SC_modulePath";
constexpr char kSmartCardEngineIdKey[] = "SC_engine_ID";
constexpr char kSmartCardCertIdKey[] = "SC_cert_id";
constexpr char kSmartCardSlotKey[] = "SC_slot";

// Limits of the reading rules.
constexpr int kMinSavedWindowWidth = 400;
constexpr int kMinSavedWindowHeight = 300;
constexpr int kMinDetailsPaneWidth = 150;
constexpr int kMaxClipboardClearSeconds = 2147483647 / 1000;

// The decimal integer of a value, limited to the range of int. 0 for null.
int ConfigDecimal(const char* value);

// The key names of custom colour index (0..15) and component ("red",
// "green", "blue"): "custom_colors" + index + "_" + component.
std::string CustomColourKey(int index, const char* component);

// Applies every key of a loaded file to settings, in the order above.
void ApplyConfigFile(const gxConfig& config, AppSettings& settings);

// The default file for the settings' current values.
std::string DefaultConfigText(const AppSettings& settings);

// Sets one key in the file at path: the line for name gets the new value in
// place, or "name=value" and LF is appended when no line has it. A name or
// value holding CR or LF, an empty name and a name holding "=" are refused
// and nothing is written. A file that does not exist or cannot be read is
// never created or replaced; a write that fails leaves the file as it was.
// 1 when written, else 0. When the file could not be read or written,
// system_error (when given) receives the system's error number (0 for a
// refused name or value, or a failure without one). Nothing is reported
// to the user here (settings_save.h does).
int SetConfigValue(const UString& path, const char* name, const char* value,
                   int* system_error = nullptr);
// The same on the process-wide settings' configuration file.
int SetConfigValue(const char* name, const char* value, int* system_error = nullptr);

#endif  // TULMORA_APPSERVICES_CONFIG_FILE_H
