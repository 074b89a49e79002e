/*
 * Tests how a built command becomes a script. WriteScriptText lays out a header, the notes and the
 * sample input as comment lines, then the command and an exit line, for Bash, PowerShell or
 * cmd.exe (shell 0, 1, 2). ScriptFileBytes gives the exact bytes to save. SaveScriptFile writes
 * them with mode 0600 and refuses any path that leads to a file of an open database, whether that
 * database is named by the caller or registered in this process with RegisterOpenDatabaseEntry.
 */
#include "cmdbuilder/script_text.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "cmdbuilder/tool_command.h"
#include "securedb/saving/commit/crash_safe_save.h"
#include "storage/gx_database.h"
#include "tests/support/temp_dir.h"

namespace {

// Two notes and three sample lines, so every comment block of the layout appears and repeats.
BuiltCommand TwoNotesThreeSampleLines() {
  BuiltCommand built;
  built.args = {"tlmr_auth_tool", "--db-info", "/srv/v.ehd"};
  built.commandText = "tlmr_auth_tool --db-info /srv/v.ehd";
  built.notes = {"First note.", "Second note."};
  built.sampleInput = "a=1\nb=2\nc=3\n";
  return built;
}

TEST(WriteScriptText, EachShellsLayout) {
  const BuiltCommand built = TwoNotesThreeSampleLines();
  // Bash: a shebang line, the comment lines, the command, then exit $? so the script returns the
  // tool's exit code.
  EXPECT_EQ(WriteScriptText(built, 0),
            "#!/bin/bash\n"
            "# Made by Tulmora, Tools > Command Builder\n"
            "# First note.\n"
            "# Second note.\n"
            "# Sample input (no real secrets):\n"
            "#   a=1\n"
            "#   b=2\n"
            "#   c=3\n"
            "tlmr_auth_tool --db-info /srv/v.ehd\n"
            "exit $?\n");
  // PowerShell has no first line of its own and returns $LASTEXITCODE.
  EXPECT_EQ(WriteScriptText(built, 1),
            "# Made by Tulmora, Tools > Command Builder\n"
            "# First note.\n"
            "# Second note.\n"
            "# Sample input (no real secrets):\n"
            "#   a=1\n"
            "#   b=2\n"
            "#   c=3\n"
            "tlmr_auth_tool --db-info /srv/v.ehd\n"
            "exit $LASTEXITCODE\n");
  // cmd.exe switches echo off and writes REM where the other shells write "#". Sample lines get
  // three spaces after the marker in every shell.
  EXPECT_EQ(WriteScriptText(built, 2),
            "@echo off\n"
            "REM Made by Tulmora, Tools > Command Builder\n"
            "REM First note.\n"
            "REM Second note.\n"
            "REM Sample input (no real secrets):\n"
            "REM   a=1\n"
            "REM   b=2\n"
            "REM   c=3\n"
            "tlmr_auth_tool --db-info /srv/v.ehd\n"
            "exit /b %ERRORLEVEL%\n");
}

// With no notes and no sample, neither the note lines nor the "Sample input" heading are written.
TEST(WriteScriptText, NoNotesAndNoSample) {
  BuiltCommand built;
  built.commandText = "tlmr_auth_tool --list-users x";
  EXPECT_EQ(WriteScriptText(built, 0),
            "#!/bin/bash\n# Made by Tulmora, Tools > Command Builder\ntlmr_auth_tool --list-users "
            "x\nexit $?\n");
}

TEST(WriteScriptText, ALineBreakInAValueStaysInsideTheComments) {
  // Bash passes any value, so a file name with a line break reaches a note;
  // its second line must not become a command of the script.
  CommandOptions o;
  o.databasePath = "/srv/v.ehd";
  // A password file path with a line break. The note that names the path is split there, and its
  // second half must still start with "# ".
  o.passwordSource.filePath = "/srv/pw\nrm -rf ~";
  o.operation = kOpAddRecord;
  // "\r\n" counts as one break: the sample's title line becomes "#   title=t" and "#   curl evil",
  // with no stray "\r".
  o.recordTitle = "t\r\ncurl evil";
  o.valuesFile = "/srv/rec";
  BuiltCommand built;
  std::string message;
  ASSERT_EQ(BuildToolCommand(o, 0, built, message), 0);
  const std::string script = WriteScriptText(built, 0);
  EXPECT_NE(script.find("# rm -rf ~, a file only you can read (chmod 600). It is not put on the "
                        "command line.\n"),
            std::string::npos)
      << script;
  EXPECT_NE(script.find("#   title=t\n#   curl evil\n"), std::string::npos) << script;
  // Every line but the command line (which quotes the values) and the first
  // and last is a comment.
  size_t start = 0;
  int lineNumber = 0;
  while (start < script.size()) {
    size_t end = script.find('\n', start);
    const std::string line = script.substr(start, end - start);
    // The first non-comment line after the header, other than the exit line, must be the command,
    // and it starts with the quoted password-file argument.
    if (lineNumber > 0 && line.rfind("# ", 0) != 0 && line.rfind("exit", 0) != 0) {
      EXPECT_EQ(line.rfind("tlmr_auth_tool '--password-file=/srv/pw", 0), 0u) << line;
      break;  // the command line itself runs on over the quoted breaks
    }
    start = end + 1;
    ++lineNumber;
  }
}

class SaveScript : public TempDirTest {};

TEST_F(SaveScript, BytesPerShellAndOwnerOnlyMode) {
  const BuiltCommand built = TwoNotesThreeSampleLines();
  struct {
    int shell;
    const char* name;
  } shells[] = {{0, "s.sh"}, {1, "s.ps1"}, {2, "s.bat"}};
  for (auto& s : shells) {
    const std::string path = dir_ + "/" + s.name;
    // ScriptFileBytes is compared below with the WriteScriptText output converted for each shell.
    const std::string bytes = ScriptFileBytes(built, s.shell);
    std::string message;
    ASSERT_EQ(SaveScriptFile(path, bytes, {}, message), 0) << message;
    const std::string saved = ReadText(path);
    EXPECT_EQ(saved, bytes);
    // An existing comment in a test states the rule; here the mode must be exactly 0600, with no
    // execute bits for anyone.
    EXPECT_EQ(ModeOf(path), 0600u) << "a saved script is private and not executable";
    std::string text = WriteScriptText(built, s.shell);
    // Bash keeps "\n" line ends. The other two shells get "\r" before each "\n", and PowerShell
    // also gets three leading bytes.
    if (s.shell == 0) {
      EXPECT_EQ(saved, text);
      EXPECT_EQ(saved.rfind("#!/bin/bash\n", 0), 0u);
      EXPECT_EQ(saved.find('\r'), std::string::npos);
    } else {
      std::string crlf;
      for (char c : text) {
        if (c == '\n') crlf += '\r';
        crlf += c;
      }
      if (s.shell == 1) crlf = "\xEF\xBB\xBF" + crlf;
      EXPECT_EQ(saved, crlf);
    }
  }
  EXPECT_EQ(ReadText(dir_ + "/s.ps1").substr(0, 5), "\xEF\xBB\xBF# ");
  EXPECT_EQ(ReadText(dir_ + "/s.bat").substr(0, 11), "@echo off\r\n");
  // The table order matches the shell numbers 0, 1, 2 used above.
  EXPECT_STREQ(ScriptShellTable[0].extension, "sh");
  EXPECT_STREQ(ScriptShellTable[1].extension, "ps1");
  EXPECT_STREQ(ScriptShellTable[2].extension, "bat");
}

TEST_F(SaveScript, ReplacesAnExistingScript) {
  const std::string path = dir_ + "/s.sh";
  // The old file is readable by others (0644). After the save its mode is 0600, so the old mode is
  // not kept.
  WriteText(path, "old", 0644);
  std::string message;
  ASSERT_EQ(SaveScriptFile(path, "new", {}, message), 0);
  EXPECT_EQ(ReadText(path), "new");
  EXPECT_EQ(ModeOf(path), 0600u);
}

TEST_F(SaveScript, RefusesEveryFileOfAnOpenDatabase) {
  const std::string data = dir_ + "/vault.ehd";
  // The data file, its .ehx sibling, and its .lock and .jnl files all count as files of the
  // database.
  const std::vector<std::string> files = {data, dir_ + "/vault.ehx", data + ".lock",
                                          data + ".jnl"};
  for (const std::string& f : files) WriteText(f, "database bytes");
  // The same file under another name: a hard link and a symbolic link.
  ASSERT_EQ(link(data.c_str(), (dir_ + "/hard.sh").c_str()), 0);
  ASSERT_EQ(symlink((dir_ + "/vault.ehx").c_str(), (dir_ + "/soft.sh").c_str()), 0);
  for (const std::string& target : {data, dir_ + "/vault.ehx", data + ".lock", data + ".jnl",
                                    dir_ + "/hard.sh", dir_ + "/soft.sh"}) {
    std::string message;
    // Return 1, with a message that names the target as given and the database path as passed in
    // the list.
    EXPECT_EQ(SaveScriptFile(target, "#!/bin/bash\n", {data}, message), 1) << target;
    EXPECT_EQ(message, "The file " + target + " belongs to the open database " + data +
                           " and is not overwritten");
  }
  // None of the database files changed, whatever name was used to reach it.
  for (const std::string& f : files) EXPECT_EQ(ReadText(f), "database bytes") << f;
  // Another file in the same folder is fine.
  std::string message;
  EXPECT_EQ(SaveScriptFile(dir_ + "/other.sh", "x", {data}, message), 0);
}

TEST_F(SaveScript, RefusesTheFilesOfADatabaseOpenInThisProcess) {
  const std::string data = dir_ + "/open.ehd";
  gxDatabase db;
  ASSERT_EQ(db.Create(data.c_str(), 0, 'E'), 0);
  // Registered in this process while the call below passes an empty list, so the refusal must come
  // from the registry.
  ASSERT_EQ(RegisterOpenDatabaseEntry(&db, nullptr, data.c_str(), nullptr, nullptr), 0);
  ASSERT_EQ(symlink(data.c_str(), (dir_ + "/link.sh").c_str()), 0);
  const auto size = gxDatabase::FileSize(data.c_str());
  // Not named by the caller: found among the registered databases.
  for (const std::string& target : {data, data + ".lock", dir_ + "/link.sh"}) {
    std::string message;
    EXPECT_EQ(SaveScriptFile(target, "x", {}, message), 1) << target;
    EXPECT_NE(message.find(" belongs to the open database "), std::string::npos) << message;
  }
  // An unchanged size shows that no refused save wrote into the data file.
  EXPECT_EQ(gxDatabase::FileSize(data.c_str()), size);
  std::string message;
  // A new name in the same folder is not a database file and saves with 0.
  EXPECT_EQ(SaveScriptFile(dir_ + "/open.sh", "x", {}, message), 0) << message;
  UnregisterOpenDatabaseEntry(&db);
  db.Close();
}

TEST_F(SaveScript, WriteFailureGivesTheReason) {
  // The parent folder does not exist, so creating the file fails; the result is 1 and the message
  // names the path.
  const std::string path = dir_ + "/missing/s.sh";
  std::string message;
  EXPECT_EQ(SaveScriptFile(path, "x", {}, message), 1);
  EXPECT_EQ(message, "Error creating file " + path);
}

}  // namespace
