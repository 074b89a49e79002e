// The script that the Command Builder shows, copies and saves for each
// shell: an interpreter line where the shell needs one, a comment naming
// where the script comes from, the notes and a sample of the expected input
// as comments, the command line, and a line that hands the tool's exit code
// back to the caller.
//
//   shell       first line     comment  exit line                 ext  saved
//   Bash        "#!/bin/bash"  "# "     "exit $?"                 sh   LF
//   PowerShell  (none)         "# "     "exit $LASTEXITCODE"      ps1  CR LF, UTF-8 BOM
//   cmd.exe     "@echo off"    "REM "   "exit /b %ERRORLEVEL%"    bat  CR LF
#ifndef TULMORA_CMDBUILDER_SCRIPT_TEXT_H
#define TULMORA_CMDBUILDER_SCRIPT_TEXT_H

#include <string>
#include <vector>

struct BuiltCommand;

struct ScriptShell {
  const char* firstLine;  // null for PowerShell
  const char* commentMarker;
  const char* exitLine;
  const char* extension;
  bool crlf;              // line ends when saved
  bool byteOrderMark;     // UTF-8 BOM when saved
};
// Indexed by shell: 0 Bash, 1 PowerShell, 2 cmd.exe.
extern const ScriptShell ScriptShellTable[3];

// The script text in UTF-8, lines ended by "\n". A note or sample line that
// itself holds a line break continues as a further comment line, so that no
// value can turn into a line the shell runs.
std::string WriteScriptText(const BuiltCommand& built, int shell);

// The bytes saved for the shell: the script with CR LF line ends for
// PowerShell and cmd.exe, and EF BB BF in front for PowerShell.
std::string ScriptFileBytes(const BuiltCommand& built, int shell);

// Writes bytes to path (mode 0600, replacing an existing file). Refuses a
// path that is a file of an open database (the data files in openDatabases
// and every database registered in this process; see IsOpenDatabaseFile)
// with its reason. 0 on success; 1 with message set otherwise (also the
// reasons of WriteWholeFile).
int SaveScriptFile(const std::string& path, const std::string& bytes,
                   const std::vector<std::string>& openDatabases, std::string& message);

#endif  // TULMORA_CMDBUILDER_SCRIPT_TEXT_H
