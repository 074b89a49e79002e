#include "cmdbuilder/script_text.h"

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>

#include "cmdbuilder/tool_command.h"
#include "securedb/saving/crash_safe_save.h"
#include "securedb/saving/lock_file.h"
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
  if (shell < 0 || shell > 2) shell = 0;
  const ScriptShell& s = ScriptShellTable[shell];
  const std::string marker = s.commentMarker;
  std::string out;
  if (s.firstLine) {
    out += s.firstLine;
    out += '\n';
  }
  out += marker + "Made by Tulmora, Tools > Command Builder\n";
  for (const std::string& note : built.notes) AppendCommentLines(out, marker, note);
  if (!built.sampleInput.empty()) {
    out += marker + "Sample input (no real secrets):\n";
    AppendCommentLines(out, marker + "  ", built.sampleInput);
  }
  out += built.commandText;
  out += '\n';
  out += s.exitLine;
  out += '\n';
  return out;
}

std::string ScriptFileBytes(const BuiltCommand& built, int shell) {
  if (shell < 0 || shell > 2) shell = 0;
  const ScriptShell& s = ScriptShellTable[shell];
  const std::string text = WriteScriptText(built, shell);
  std::string bytes;
  if (s.byteOrderMark) bytes = "\xEF\xBB\xBF";
  for (char c : text) {
    if (c == '\n' && s.crlf) bytes += '\r';
    bytes += c;
  }
  return bytes;
}

std::vector<std::string> DatabaseFileSet(const std::string& dataPath) {
  std::vector<std::string> files;
  if (dataPath.empty()) return files;
  const std::string index = ReplaceExtension(UString(dataPath.c_str()), ".ehx").c_str();
  files.push_back(dataPath);
  files.push_back(index);
  files.push_back(LockFilePath(dataPath.c_str()).c_str());
  files.push_back(JournalPath(dataPath.c_str()).c_str());
  files.push_back(JournalPath(index.c_str()).c_str());
  return files;
}

namespace {

bool EndsWith(const std::string& text, const char* tail) {
  const size_t n = std::strlen(tail);
  return text.size() >= n && text.compare(text.size() - n, n, tail) == 0;
}

// True when name is the data file, index, lock file or a journal of a
// database registered as open in this process.
bool IsFileOfRegisteredDatabase(const std::string& name) {
  std::vector<std::string> candidates = {name};
  for (const char* tail : {".lock", ".jnl"}) {
    if (EndsWith(name, tail)) candidates.push_back(name.substr(0, name.size() - std::strlen(tail)));
  }
  const size_t count = candidates.size();
  for (size_t i = 0; i < count; ++i) {
    if (EndsWith(candidates[i], ".ehx")) {
      candidates.push_back(ReplaceExtension(UString(candidates[i].c_str()), ".ehd").c_str());
    }
  }
  for (const std::string& c : candidates) {
    if (FindOpenDatabase(c.c_str()) != nullptr) return true;
  }
  return false;
}

}  // namespace

int SaveScriptFile(const std::string& path, const std::string& bytes,
                   const std::vector<std::string>& protectedFiles, std::string& message) {
  message.clear();
  // By name, through any symbolic links, against the databases open in this
  // process; then by device and inode against the files named by the caller.
  std::vector<std::string> names = {path};
  if (char* real = realpath(path.c_str(), nullptr)) {
    names.push_back(real);
    std::free(real);
  }
  for (const std::string& name : names) {
    if (IsFileOfRegisteredDatabase(name)) {
      message = "The script was not saved: " + path + " is a file of an open database";
      return 1;
    }
  }
  struct stat target;
  if (stat(path.c_str(), &target) == 0) {
    for (const std::string& name : protectedFiles) {
      struct stat st;
      if (stat(name.c_str(), &st) == 0 && st.st_dev == target.st_dev &&
          st.st_ino == target.st_ino) {
        message = "The script was not saved: " + path + " is a file of an open database";
        return 1;
      }
    }
  }
  UString reason;
  if (WriteWholeFile(path.c_str(), bytes.data(), static_cast<std::uint32_t>(bytes.size()),
                     reason) != 0) {
    message = reason.c_str();
    return 1;
  }
  return 0;
}
