/*
 * Turns the user's choice of where one secret comes from into tool arguments and a note on a
 * shared CommandArgsBuilder. A file source adds only option-file=path. The AWS and command sources
 * claim the builder's single standard input slot, add option-fd=0 and set pipeCommand, which
 * BuildToolCommand writes in front of the tool followed by " | ". Because stdinTaken lives on the
 * builder, the order in which callers add secrets decides which one gets stdin and which is told
 * to use a file.
 */
#include "cmdbuilder/secret_source.h"

#include "cmdbuilder/command_args_builder.h"
#include "cmdbuilder/shell_quote.h"

int AddSecretSourceArguments(CommandArgsBuilder& builder, const std::string& what,
                             const std::string& option, const SecretSource& source,
                             std::string& message) {
  if (source.kind == kSecretFromFile) {
    if (source.filePath.empty()) {
      message = "Enter the file that holds the " + what;
      return -1;
    }
    AddNameValueArgument(builder, option + "-file", source.filePath);
    // The chmod hint appears only in Bash scripts; the other shells get no permission text.
    const char* permission = builder.shell == kShellBash ? " (chmod 600)" : "";
    builder.notes.push_back("The " + what + " is read from the first line of " + source.filePath +
                            ", a file only you can read" + permission +
                            ". It is not put on the command line.");
    return 0;
  }
  // Every kind other than a file reads standard input, so a second stdin reader on the same
  // builder is refused.
  if (builder.stdinTaken) {
    message = "Only one secret or input can come from a pipe, read the " + what + " from a file";
    return -1;
  }
  // stdinTaken and the -fd argument are set before the AWS and command fields are checked; on a -1
  // below, the builder is already changed, and BuildToolCommand discards it.
  builder.stdinTaken = true;
  AddNameValueArgument(builder, option + "-fd", "0");
  // Any kind that is neither file nor AWS is treated as a command source.
  if (source.kind == kSecretFromAws) {
    if (source.secretId.empty()) {
      message = "Enter the AWS Secrets Manager secret ID for the " + what;
      return -1;
    }
    std::string quoted;
    // Checked before quoting so the message can name the zero byte; QuoteShellArgument refuses it
    // too.
    if (HoldsNulByte(source.secretId)) {
      message = "The secret ID holds a zero byte (NUL), which no shell can pass";
      return -1;
    }
    // The secret ID is quoted because it becomes one argument inside the pipe command text.
    if (QuoteShellArgument(source.secretId, builder.shell, quoted) != 0) {
      message = "The secret ID cannot be quoted for this shell";
      return -1;
    }
    builder.pipeCommand = "aws secretsmanager get-secret-value --secret-id " + quoted +
                          " --query SecretString --output text";
    builder.notes.push_back("The " + what +
                            " is read from AWS Secrets Manager and piped in on stdin (-fd=0). It "
                            "is not put on the command line or in the script.");
    return 0;
  }
  if (source.command.empty()) {
    message = "Enter the command that prints the " + what;
    return -1;
  }
  if (HoldsNulByte(source.command)) {
    message = "The command that prints the " + what +
              " holds a zero byte (NUL), which no shell can run";
    return -1;
  }
  // The user's command goes in verbatim, unquoted: it is shell text the user wrote, not a value.
  builder.pipeCommand = source.command;
  builder.notes.push_back("The " + what +
                          " is printed by the command before the | and piped in on stdin (-fd=0).");
  return 0;
}
