// What the Command Builder takes from the rest of the program when it opens:
// the active database, how it was last unlocked, its recent-files entry, the
// selected record, and a few settings. The main window fills it from its
// active document and the settings (see RunCommandBuilder); nothing of the
// program above this layer is called from here.
//
// Also the dialog's two plain rules: the presets taken from this context,
// and which option rows each operation shows.
#ifndef TULMORA_CMDBUILDER_COMMAND_BUILDER_CONTEXT_H
#define TULMORA_CMDBUILDER_COMMAND_BUILDER_CONTEXT_H

#include <functional>
#include <string>
#include <vector>

struct CommandBuilderContext {
  // The active document's database (full path of its data file), or empty
  // when there is no document or it has no open database.
  std::string databasePath;
  // The method word of the most recent unlock attempt in the process
  // ("password", "key-file", "rsa-key", "smartcard", or empty) and its user.
  std::string lastUnlockMethod;
  std::string lastUnlockUser;
  // Looks a database path up in the recent files: true with the entry's
  // method word and key file when found. May be empty (no recent files).
  std::function<bool(const std::string& path, std::string& method, std::string& keyFile)>
      findRecentFile;
  // Opened for the selected record (the details pane's "Copy as command..."),
  // and the title in the first grid column of the selected row (empty when
  // no row is selected).
  bool forSelectedRecord = false;
  std::string selectedRecordTitle;
  // Settings: the login name, the smart card settings, the per-user folder.
  std::string userName;
  std::string smartCardCertId;
  std::string smartCardSlot;
  std::string smartCardModulePath;
  std::string perUserFolder;
  // Data files of every open database: a saved script never replaces one of
  // their files.
  std::vector<std::string> openDatabasePaths;
};

// The values the dialog starts from besides its defaults.
struct CommandBuilderPresets {
  bool applied = false;  // false: no open database, nothing preset
  std::string databasePath;
  int unlockMethod = 0;  // kUnlock*
  std::string keyUsername;
  std::string cardUsername;
  std::string keyFile;         // "Key file" row, from the recent files
  std::string privateKeyFile;  // "Private key" row, from the recent files
  bool recordPreset = false;   // the selected record: "Get one field", "password"
  std::string recordTitle;
};

class AppSettings;

// Copies the settings the dialog starts from (login name, smart card cert
// ID, slot and module, per-user folder) into context; nothing without
// settings.
void FillContextFromSettings(const AppSettings* settings, CommandBuilderContext& context);

// The context the main window opens the builder with (command 138): the
// settings (FillContextFromSettings) and a lookup in the recent files, with
// what the caller knows of the active document: its database path (empty
// without an open database), the most recent unlock attempt's method and
// user, whether it was opened for the selected record and that record's
// title, and the data files of the open documents.
CommandBuilderContext MakeCommandBuilderContext(const std::string& databasePath,
                                                const std::string& lastUnlockMethod,
                                                const std::string& lastUnlockUser,
                                                bool forSelectedRecord,
                                                const std::string& selectedRecordTitle,
                                                const std::vector<std::string>& openDatabasePaths);

CommandBuilderPresets ComputeCommandBuilderPresets(const CommandBuilderContext& context);

// The state that decides which option rows are shown.
struct RowVisibilityInput {
  int operation = 5;
  int unlockMethod = 0;
  bool keyHasPassphrase = false;
  bool certFromCard = true;
  bool valuesFromFile = true;
  bool otherUsesKeyFile = false;
};

// Rows are grouped 0-24 by the condition that shows them.
constexpr int kRowGroupCount = 25;
bool RowGroupShown(int group, const RowVisibilityInput& input);

#endif  // TULMORA_CMDBUILDER_COMMAND_BUILDER_CONTEXT_H
