// The print options of one database and the per-user file that keeps them.
//
// PrintSettings holds 21 numbers; their names are the keys of the settings
// file. A new record holds the defaults.
//
// File print_settings.txt (beside the configuration file): UTF-8 text
// without byte-order mark, lines ending in LF, one line per database: the
// database path as the document holds it, one TAB, then the settings text
//   layout=%d records=%d fields=%s paper=%d landscape=%d
//   margins=%d,%d,%d,%d header=%d info=%d date=%d pages=%d shading=%d
// (on one line, single spaces), where fields is eight characters '1' or '0'
// for record fields 0..7 and margins are left, top, right, bottom in mm.
// Reading accepts CR LF, empty lines and runs of spaces; a save keeps the
// newest 200 other databases' lines (the last in the file), in file order,
// and appends the saved database's line at the end. The file is written
// whole with mode 0600. A database path holding a TAB, CR or LF would break
// the file's lines: such a database has no line and is never saved.
// A damaged line (bytes that are not UTF-8, such as a sequence above
// U+10FFFF, or a zero byte) belongs to no database: reading passes over it,
// and a save keeps it byte for byte among the other lines, so that one bad
// line never costs the others theirs. The other lines are copied as bytes,
// never converted; a save whose own line cannot be converted writes
// nothing, and a file that exists but cannot be read is not replaced.
#ifndef TULMORA_OUTPUT_PRINT_PRINT_SETTINGS_H
#define TULMORA_OUTPUT_PRINT_PRINT_SETTINGS_H

#include <wx/string.h>

#include <cstdint>
#include <string>

class DBConfigHeader;

// Page layouts and record choices.
constexpr std::int32_t kPrintLayoutCards = 0;
constexpr std::int32_t kPrintLayoutTable = 1;
constexpr std::int32_t kPrintAllRecords = 0;
constexpr std::int32_t kPrintSearchResults = 1;
constexpr std::int32_t kPrintSelectedRecords = 2;

// Paper ids (wxPaperSize values) the print dialog offers.
constexpr std::int32_t kPaperLetter = 1;
constexpr std::int32_t kPaperLegal = 2;
constexpr std::int32_t kPaperA4 = 3;
constexpr std::int32_t kPaperTabloid = 8;
constexpr std::int32_t kPaperA3 = 12;

// Margins are millimetres from 3 to 60.
constexpr std::int32_t kMinPrintMargin = 3;
constexpr std::int32_t kMaxPrintMargin = 60;
constexpr std::int32_t kDefaultPrintMargin = 13;

// Other databases' lines a save keeps at the most.
constexpr int kMaxPrintSettingsLines = 200;

struct PrintSettings {
  std::int32_t layout = kPrintLayoutCards;
  std::int32_t records = kPrintAllRecords;
  // Password and Previous Password are off by default.
  std::int32_t fields[8] = {1, 1, 0, 0, 1, 1, 1, 1};
  std::int32_t paper = kPaperLetter;
  std::int32_t landscape = 0;
  // Left, top, right, bottom.
  std::int32_t margins[4] = {kDefaultPrintMargin, kDefaultPrintMargin, kDefaultPrintMargin,
                             kDefaultPrintMargin};
  std::int32_t header = 1;
  std::int32_t info = 1;
  std::int32_t date = 1;
  std::int32_t pages = 1;
  std::int32_t shading = 1;

  // True when field 2 (Password) or field 3 (Previous Password) is printed.
  bool PrintsPasswords() const { return fields[2] != 0 || fields[3] != 0; }
};

// The settings text of a line (everything after the TAB).
wxString FormatPrintSettings(const PrintSettings& settings);

// Applies a settings text (everything after the TAB) to settings: tokens
// split at runs of spaces, key before the first '=', value after it read as
// a leading base-10 number (0 when it does not begin with one); unknown keys
// are ignored and a key given twice takes its last value.
void ApplyPrintSettingsText(const wxString& text, PrintSettings& settings);

// The file beside the configuration file: its folder joined with
// "print_settings.txt".
wxString PrintSettingsPath(const wxString& config_file_path);

// True when database_path can have a line in the file: not empty, and
// without TAB, CR or LF.
bool IsPrintSettingsPath(const wxString& database_path);

// The same two steps on the file's bytes, without the file: the line of
// database_path applied to settings (true when there is one), and the bytes
// that replace old_bytes after a save (false, and nothing to write, when
// database_path cannot have a line).
bool FindPrintSettings(const std::string& file_bytes, PrintSettings& settings,
                       const wxString& database_path);
bool MakePrintSettingsFile(const std::string& old_bytes, const PrintSettings& settings,
                           const wxString& database_path, std::string& new_bytes);

// Reads the line of database_path (compared exactly, case included) from
// file into settings: true when the file has such a line, false (settings
// untouched) when it has none or cannot be read.
bool LoadPrintSettings(const wxString& file, PrintSettings& settings,
                       const wxString& database_path);

// Rewrites file with the line of database_path at the end (see above). 0
// when written (or when the database's path has no line of its own); -1
// when the file could not be read or written, the file then left as it
// was and system_error (when given) set to the system's error number
// behind it (0 when none is known). The caller prints all the same.
int SavePrintSettings(const wxString& file, const PrintSettings& settings,
                      const wxString& database_path, int* system_error = nullptr);

// Fills settings from the print options of a database's settings record;
// fields it does not name keep their values. Passwords are never printed
// by default.
void PrintSettingsFromDatabase(PrintSettings& settings, const DBConfigHeader& config);

#endif  // TULMORA_OUTPUT_PRINT_PRINT_SETTINGS_H
