// Where one secret of a composed command comes from. The command line never
// carries a password, passphrase or PIN: it names a file that holds it, or
// pipes it in on the tool's standard input from AWS Secrets Manager or from
// another command.
#ifndef TULMORA_CMDBUILDER_SECRET_SOURCE_H
#define TULMORA_CMDBUILDER_SECRET_SOURCE_H

#include <string>

struct CommandArgsBuilder;

constexpr int kSecretFromFile = 0;
constexpr int kSecretFromAws = 1;
constexpr int kSecretFromCommand = 2;

struct SecretSource {
  int kind = kSecretFromFile;  // 0 file, 1 AWS Secrets Manager, 2 command
  std::string filePath;        // kind 0: the file whose first line holds it
  std::string secretId;        // kind 1: the AWS Secrets Manager secret ID
  std::string command;         // kind 2: the command that prints it
};

// Adds the argument and the note for one secret. what describes the secret
// ("database password", ...), option is the tool option ("--password").
//   kind 0: option + "-file=" + path, and a note naming the file
//   kind 1/2: option + "-fd=0"; the builder's pipe command becomes the AWS
//             CLI call or the user's command; only one secret or input can
//             use standard input
// 0 when added; -1 with the message naming what to enter otherwise.
int AddSecretSourceArguments(CommandArgsBuilder& builder, const std::string& what,
                             const std::string& option, const SecretSource& source,
                             std::string& message);

#endif  // TULMORA_CMDBUILDER_SECRET_SOURCE_H
