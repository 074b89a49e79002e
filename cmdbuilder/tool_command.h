// The command line of the sibling tool tlmr_auth_tool as the Command Builder
// composes it: the twenty operations, the argument list for one shell, the
// one-line command text, the notes and a sample of the input it reads.
//
// An argument list always reads: the program, the unlock arguments, the
// operation's arguments, the general flags, the database path (none for
// "Generate a password"). Every option with a value is one argument
// "--name=value"; values are passed exactly as entered.
#ifndef TULMORA_CMDBUILDER_TOOL_COMMAND_H
#define TULMORA_CMDBUILDER_TOOL_COMMAND_H

#include <string>
#include <vector>

#include "cmdbuilder/command_args_builder.h"
#include "cmdbuilder/command_options.h"

struct ToolOperation {
  const char* label;
  int dryRunOffered;  // 0 or 1
  int needsUnlock;    // 0 or 1
};

constexpr int kToolOperationCount = 20;
// In this order; the index is CommandOptions::operation.
extern const ToolOperation ToolOperationTable[kToolOperationCount];

enum ToolOperationIndex {
  kOpAddRecord = 0,
  kOpUpdateRecord = 1,
  kOpDeleteRecord = 2,
  kOpShowRecord = 3,
  kOpGetField = 4,
  kOpDatabaseInfo = 5,
  kOpListRecords = 6,
  kOpExport = 7,
  kOpImport = 8,
  kOpMerge = 9,
  kOpChangePassword = 10,
  kOpGeneratePassword = 11,
  kOpAddRsaUser = 12,
  kOpAddSmartCardUser = 13,
  kOpRemoveUser = 14,
  kOpListUsers = 15,
  kOpRekey = 16,
  kOpCheckVersion = 17,
  kOpShowAccessLog = 18,
  kOpVerifyAccessLog = 19,
};

// The operation's flags; an index outside 0-19 offers no dry run and needs
// no unlock.
int OperationOffersDryRun(int operation);
int OperationNeedsUnlock(int operation);

// The field keywords of "Get one field", in record field order.
constexpr int kFieldKeywordCount = 8;
extern const char* const FieldKeywords[kFieldKeywordCount];

// The tool's exit codes 0-7 and their texts.
constexpr int kToolExitCodeCount = 8;
extern const char* const ToolExitCodeTexts[kToolExitCodeCount];
// One line per code: the code, two spaces, its text, "\n".
std::string ExitCodeTableText();

// The result of one build for one shell.
struct BuiltCommand {
  std::vector<std::string> args;   // unquoted, the program first
  std::string commandText;         // one line for the shell
  std::vector<std::string> notes;
  std::string sampleInput;         // lines ended by "\n", or empty
  int dryRunOffered = 0;
  int needsUnlock = 0;
};

// Builds the command for shell (0 Bash, 1 PowerShell, 2 cmd.exe) into built.
// 0 when built; -1 with message naming what to enter (or why a value cannot
// be passed), and built left without arguments, notes or text.
int BuildToolCommand(const CommandOptions& options, int shell, BuiltCommand& built,
                     std::string& message);

// The unlock credential's arguments and notes; 0, or -1 with the message.
int AddUnlockArguments(const CommandOptions& options, CommandArgsBuilder& builder,
                       std::string& message);

// The record values: a file (--record-file) or standard input; 0, or -1
// with the message.
int AddRecordInputArguments(const CommandOptions& options, CommandArgsBuilder& builder,
                            std::string& message);

#endif  // TULMORA_CMDBUILDER_TOOL_COMMAND_H
