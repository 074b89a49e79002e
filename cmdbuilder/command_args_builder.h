// The working state of one composed tool command, shared by the parts that
// add arguments: the unlock credential, the secrets, the operation's inputs.
#ifndef TULMORA_CMDBUILDER_COMMAND_ARGS_BUILDER_H
#define TULMORA_CMDBUILDER_COMMAND_ARGS_BUILDER_H

#include <string>
#include <vector>

struct CommandArgsBuilder {
  int shell = 0;                   // 0 Bash, 1 PowerShell, 2 cmd.exe
  bool stdinTaken = false;         // something already comes in on stdin
  std::string pipeCommand;         // command piped into the tool, or empty
  std::vector<std::string> args;   // arguments so far, unquoted, program first
  std::vector<std::string> notes;  // sentences for the user, in order
};

// Appends the single argument name + "=" + value. Values are never split
// into a second argument and are passed exactly as entered.
void AddNameValueArgument(CommandArgsBuilder& builder, const std::string& name,
                          const std::string& value);

#endif  // TULMORA_CMDBUILDER_COMMAND_ARGS_BUILDER_H
