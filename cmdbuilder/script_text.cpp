/*
 * Turns a BuiltCommand into a runnable script for one of three shells, and saves it.
 * WriteScriptText takes the interpreter line, comment prefix and exit line from ScriptShellTable
 * and builds the text with LF line ends. ScriptFileBytes calls it and then applies the same table
 * row's CR LF and byte order mark settings, so both must get the same shell index. SaveScriptFile
 * is independent: it takes bytes already made and checks the target path against open databases
 * before writing.
 */
#include "cmdbuilder/script_text.h"

#include "cmdbuilder/tool_command.h"
#include "output/exchange/open_database_target.h"
#include "storage/file_utils.h"
#include "storage/ustring.h"

const ScriptShell ScriptShellTable[3] = {
    {"#!/bin/bash", "# ", "exit $?", "sh", false, false},
    {nullptr, "# ", "exit $LASTEXITCODE", "ps1", true, true},
    {"@echo off", "REM ", "exit /b %ERRORLEVEL%", "bat", true, false},
};

namespace {

// Appends prefix + each line of text + "\n"; LF, CR and CR LF all end a line
// (CR is a line end for PowerShell and cmd.exe). A line break at the very
// end of text does not make an empty line.
void AppendCommentLines(std::string& out, const std::string& prefix, const std::string& text) {
  // Each pass writes one line, from start up to the next CR or LF, and then moves start past that
  // break; a CR directly followed by LF counts as one break. For "a\r\nb" this gives prefix+"a"
  // and then prefix+"b". For "a\n" start reaches the end, so no empty line follows. An empty text
  // still yields one line holding only the prefix.
  size_t start = 0;
  while (true) {
    size_t end = text.find_first_of("\r\n", start);
    out += prefix;
    out.append(text, start, end == std::string::npos ? std::string::npos : end - start);
    out += '\n';
    if (end == std::string::npos) return;
    start = end + 1;
    if (text[end] == '\r' && start < text.size() && text[start] == '\n') ++start;
    if (start >= text.size()) return;
  }
}

}  // namespace

std::string WriteScriptText(const BuiltCommand& built, int shell) {
  // An index outside 0..2 falls back to Bash, so the table is never read out of range.
  if (shell < 0 || shell > 2) shell = 0;
  const ScriptShell& s = ScriptShellTable[shell];
  const std::string marker = s.commentMarker;
  std::string out;
  // The PowerShell row has no first line, so its script starts with the comment.
  if (s.firstLine) {
    out += s.firstLine;
    out += '\n';
  }
  out += marker + "Made by Tulmora, Tools > Command Builder\n";
  for (const std::string& note : built.notes) AppendCommentLines(out, marker, note);
  if (!built.sampleInput.empty()) {
    out += marker + "Sample input (no real secrets):\n";
    // Sample lines are indented two spaces past the marker so they stand apart from the notes
    // above them.
    AppendCommentLines(out, marker + "  ", built.sampleInput);
  }
  // The command line and the exit line are the only lines the shell runs; commandText already
  // carries its quoting and any "... | " pipe.
  out += built.commandText;
  out += '\n';
  out += s.exitLine;
  out += '\n';
  return out;
}

std::string ScriptFileBytes(const BuiltCommand& built, int shell) {
  // The same clamp as in WriteScriptText, so the line-end and BOM settings come from the row that
  // produced the text.
  if (shell < 0 || shell > 2) shell = 0;
  const ScriptShell& s = ScriptShellTable[shell];
  const std::string text = WriteScriptText(built, shell);
  std::string bytes;
  if (s.byteOrderMark) bytes = "\xEF\xBB\xBF";
  for (char c : text) {
    // For CR LF shells every LF becomes CR LF, the comment lines included; Bash keeps the text
    // unchanged.
    if (c == '\n' && s.crlf) bytes += '\r';
    bytes += c;
  }
  return bytes;
}

int SaveScriptFile(const std::string& path, const std::string& bytes,
                   const std::vector<std::string>& openDatabases, std::string& message) {
  message.clear();
  std::vector<UString> dataPaths;
  for (const std::string& data : openDatabases) dataPaths.emplace_back(data.c_str());
  UString reason;
  // The open-database check comes first, so a refused path is never touched; its reason becomes
  // the message.
  if (IsOpenDatabaseFile(path.c_str(), dataPaths, reason) != 0) {
    message = reason.c_str();
    return 1;
  }
  // Only after that check is the file written; a write failure also returns 1, with
  // WriteWholeFile's reason.
  if (WriteWholeFile(path.c_str(), bytes.data(), static_cast<std::uint32_t>(bytes.size()),
                     reason) != 0) {
    message = reason.c_str();
    return 1;
  }
  return 0;
}
