// Quoting of one command-line argument for the three shells the command
// builder writes for. Values are UTF-8 bytes; the quoted form is what the
// shell turns back into exactly those bytes.
#ifndef TULMORA_CMDBUILDER_SHELL_QUOTE_H
#define TULMORA_CMDBUILDER_SHELL_QUOTE_H

#include <string>

// Shell index used throughout the command builder.
constexpr int kShellBash = 0;
constexpr int kShellPowerShell = 1;
constexpr int kShellCmd = 2;
constexpr int kShellCount = 3;

// Writes the quoted form of value for shell into out and returns 0, or
// returns -1 (out empty) when the shell cannot pass the value safely.
//
// A value that is not empty and made only of letters, digits and
// + , - . / : = _ , plus "@" (Bash and cmd.exe) and "\" (PowerShell and
// cmd.exe), is written bare. For PowerShell a value that begins with "-" and
// holds "." or "," is quoted as well: PowerShell splits such a bare word.
// Otherwise:
//   Bash        '...' with each ' written as '\''; "" -> ''
//   cmd.exe     "..." with each % doubled and every backslash of a trailing
//               run doubled (the program's parser reads 2n backslashes
//               before the closing quote as n); refused for a double quote,
//               LF or CR; "" -> ""
//   PowerShell  '...' with each ' and each typographic single quote
//               (U+2018..U+201B) doubled; refused for an empty value, a
//               double quote, LF, CR or a trailing backslash
// A value holding a zero byte (NUL) is refused for every shell: a program's
// arguments end at their first zero byte.
int QuoteShellArgument(const std::string& value, int shell, std::string& out);

// True when value holds a zero byte, which no shell can pass.
bool HoldsNulByte(const std::string& value);

#endif  // TULMORA_CMDBUILDER_SHELL_QUOTE_H
