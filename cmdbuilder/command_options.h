// Every option of a tlmr_auth_tool command as the Command Builder collects
// it: a plain value, copyable, texts in UTF-8 exactly as typed. The member
// initialisers are the values before any control is read.
#ifndef TULMORA_CMDBUILDER_COMMAND_OPTIONS_H
#define TULMORA_CMDBUILDER_COMMAND_OPTIONS_H

#include <string>

#include "cmdbuilder/secret_source.h"

// Unlock methods.
constexpr int kUnlockPassword = 0;
constexpr int kUnlockKeyFile = 1;
constexpr int kUnlockRsaKey = 2;
constexpr int kUnlockSmartCard = 3;

struct CommandOptions {
  std::string toolPath;           // empty: the bare name "tlmr_auth_tool"
  std::string databasePath;
  int operation = 5;              // index into ToolOperationTable: "Database information"
  int unlockMethod = kUnlockPassword;
  SecretSource passwordSource;
  std::string keyFile;            // unlock method 1
  std::string privateKeyFile;     // unlock method 2
  std::string keyUsername;
  bool keyHasPassphrase = false;
  SecretSource passphraseSource;
  std::string cardUsername;       // unlock method 3
  std::string certId;
  std::string slot;               // empty for any
  std::string modulePath;
  SecretSource pinSource;
  std::string recordTitle;
  std::string fieldKeyword;       // one of FieldKeywords
  bool valuesFromFile = true;     // else the record values come on stdin
  std::string valuesFile;
  std::string exportFormat = "csv";
  std::string outputFile;         // empty for stdout
  std::string inputFormat;        // empty for "detect"
  std::string otherDatabase;
  bool otherUsesKeyFile = false;
  SecretSource otherPasswordSource;
  std::string otherKeyFile;
  std::string mergePolicy = "fail";
  SecretSource newPasswordSource;
  int generateLength = 20;
  bool generateSymbols = false;
  std::string username;
  std::string keyOrCertFile;
  bool certFromCard = true;
  std::string removeUserType;     // empty for any
  std::string rekeyFile;          // empty for stdin
  bool nonInteractive = true;
  bool json = false;
  bool quiet = false;
  bool dryRun = false;
  int lockTimeout = 0;            // seconds, 0 for the tool's default
};

#endif  // TULMORA_CMDBUILDER_COMMAND_OPTIONS_H
