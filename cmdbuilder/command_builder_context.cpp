/*
 * Turns what the main window knows into a CommandBuilderContext, derives the dialog's starting
 * values from it, and decides which option rows each operation shows. MakeCommandBuilderContext
 * copies the caller's facts, adds settings through FillContextFromSettings and installs a
 * recent-files lookup. ComputeCommandBuilderPresets later reads that context and calls the lookup
 * once. RowGroupShown depends only on its RowVisibilityInput and is asked once per row whenever
 * the dialog's choices change.
 */
#include "cmdbuilder/command_builder_context.h"

#include "appservices/app_settings.h"
#include "appservices/recent_files.h"
#include "cmdbuilder/command_options.h"
#include "cmdbuilder/tool_command.h"

void FillContextFromSettings(const AppSettings* settings, CommandBuilderContext& context) {
  // Without settings, the context keeps its empty strings, so the user name and smart card fields
  // start blank.
  if (settings == nullptr) return;
  context.userName = settings->user_name.c_str();
  context.smartCardCertId = settings->SC_cert_id.c_str();
  context.smartCardSlot = settings->SC_slot.c_str();
  context.smartCardModulePath = settings->SC_modulePath.c_str();
  context.perUserFolder = settings->user_folder.c_str();
}

CommandBuilderContext MakeCommandBuilderContext(const std::string& databasePath,
                                                const std::string& lastUnlockMethod,
                                                const std::string& lastUnlockUser,
                                                bool forSelectedRecord,
                                                const std::string& selectedRecordTitle,
                                                const std::vector<std::string>& openDatabasePaths) {
  CommandBuilderContext context;
  context.databasePath = databasePath;
  context.lastUnlockMethod = lastUnlockMethod;
  context.lastUnlockUser = lastUnlockUser;
  context.forSelectedRecord = forSelectedRecord;
  context.selectedRecordTitle = selectedRecordTitle;
  context.openDatabasePaths = openDatabasePaths;
  FillContextFromSettings(TheAppSettings(), context);
  // The lookup captures nothing. It converts the UTF-8 path for FindRecentFile and returns the
  // entry's method word and key file as UTF-8, leaving both outputs untouched when the path is not
  // found.
  context.findRecentFile = [](const std::string& path, std::string& method, std::string& keyFile) {
    RecentFileEntry entry;
    if (!FindRecentFile(wxString::FromUTF8(path), entry)) return false;
    method = entry.method.utf8_string();
    keyFile = entry.key_file.utf8_string();
    return true;
  };
  return context;
}

CommandBuilderPresets ComputeCommandBuilderPresets(const CommandBuilderContext& context) {
  CommandBuilderPresets p;
  // Without an active database nothing is preset, not even a record title, and the dialog keeps
  // its own defaults.
  if (context.databasePath.empty()) return p;
  p.applied = true;
  p.databasePath = context.databasePath;
  // "password", an empty word and any unknown word leave unlockMethod at 0. The user is kept only
  // for the method whose row shows it: rsa-key with user u1 fills keyUsername, and smartcard fills
  // cardUsername.
  if (context.lastUnlockMethod == "key-file") {
    p.unlockMethod = kUnlockKeyFile;
  } else if (context.lastUnlockMethod == "rsa-key") {
    p.unlockMethod = kUnlockRsaKey;
    p.keyUsername = context.lastUnlockUser;
  } else if (context.lastUnlockMethod == "smartcard") {
    p.unlockMethod = kUnlockSmartCard;
    p.cardUsername = context.lastUnlockUser;
  }
  std::string method, keyFile;
  // The recent entry's own method, not the last unlock, chooses which row receives its key file,
  // so a key file can be preset while the unlock method is something else. Any other recent method
  // leaves both rows empty.
  if (context.findRecentFile && context.findRecentFile(p.databasePath, method, keyFile)) {
    if (method == "key-file") {
      p.keyFile = keyFile;
    } else if (method == "rsa-key") {
      p.privateKeyFile = keyFile;
    }
  }
  // A selected row with an empty title gives no record preset.
  if (context.forSelectedRecord && !context.selectedRecordTitle.empty()) {
    p.recordPreset = true;
    p.recordTitle = context.selectedRecordTitle;
  }
  return p;
}

bool RowGroupShown(int group, const RowVisibilityInput& in) {
  const int op = in.operation;
  const bool unlock = OperationNeedsUnlock(op) != 0;
  const int m = in.unlockMethod;
  switch (group) {
    case 0: return true;
    case 1: return op != kOpGeneratePassword;
    case 2: return unlock;
    case 3: return unlock && m == kUnlockPassword;
    case 4: return unlock && m == kUnlockKeyFile;
    case 5: return unlock && m == kUnlockRsaKey;
    case 6: return unlock && m == kUnlockRsaKey && in.keyHasPassphrase;
    case 7: return unlock && m == kUnlockSmartCard;
    case 8:
      // Cert ID, slot and module are also shown when adding a smart card user whose cert is read
      // from the card; group 21 shows the file row in the other case.
      return (unlock && m == kUnlockSmartCard) || (op == kOpAddSmartCardUser && in.certFromCard);
    // Relies on the operation constants from kOpAddRecord to kOpGetField being consecutive, so
    // every operation between them shows the record title row.
    case 9: return op >= kOpAddRecord && op <= kOpGetField;
    case 10: return op == kOpGetField;
    case 11: return op == kOpAddRecord || op == kOpUpdateRecord || op == kOpImport;
    case 12:
      return (op == kOpAddRecord || op == kOpUpdateRecord || op == kOpImport) && in.valuesFromFile;
    case 13: return op == kOpExport;
    case 14: return op == kOpImport;
    case 15: return op == kOpMerge;
    case 16: return op == kOpMerge && !in.otherUsesKeyFile;
    case 17: return op == kOpMerge && in.otherUsesKeyFile;
    case 18: return op == kOpChangePassword;
    case 19: return op == kOpGeneratePassword;
    case 20: return op == kOpAddRsaUser || op == kOpAddSmartCardUser || op == kOpRemoveUser;
    case 21: return op == kOpAddRsaUser || (op == kOpAddSmartCardUser && !in.certFromCard);
    case 22: return op == kOpAddSmartCardUser;
    case 23: return op == kOpRemoveUser;
    case 24: return op == kOpRekey;
    // A group number outside 0-24 is never shown.
    default: return false;
  }
}
