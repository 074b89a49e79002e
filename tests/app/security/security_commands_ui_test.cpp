// The Security menu on a real main window with real databases: the
// self-destruct setting and three wrong passwords, the per-user access log
// switch, Show and Verify Access Log with a hand-edited line, the in-file
// access log, and a lock asked for while a command's prompt is open.
#include <wx/choicdlg.h>
#include <wx/checkbox.h>
#include <wx/spinctrl.h>

#include <regex>

#include "appservices/status_frame.h"
#include "app/security/database_security.h"
#include "dialogs/security/self_destruct_dialog.h"
#include "securedb/format/key_blob.h"
#include "securedb/format/v2_header.h"
#include "securedb/logs/access_log_line.h"
#include "securedb/logs/control_block.h"
#include "securedb/logs/self_destruct.h"
#include "document/open/unlock_database.h"
#include "securedb/users/key_creation.h"
#include "storage/gx_database.h"
#include "tests/app/security/app_window_test.h"
#include "tests/securedb/v1_database_writer.h"
#include "tests/support/screenshot.h"

namespace {

using apptest::AppWindowTest;
using apptest::Pump;
using apptest::ReadFile;
using apptest::WriteFile;

// Answers the self-destruct dialog: on with limit, or off.
apptest::Answers::Handler SelfDestructAnswer(bool on, int limit) {
  // The returned handler sets the dialog's controls and answers OK. Any dialog that is not a
  // SelfDestructDialog is cancelled instead, so it changes nothing.
  return [on, limit](wxDialog* dialog) {
    auto* d = dynamic_cast<SelfDestructDialog*>(dialog);
    if (d == nullptr) return static_cast<int>(wxID_CANCEL);
    d->OnBox()->SetValue(on);
    d->LimitControl()->SetValue(limit);
    return static_cast<int>(wxID_OK);
  };
}

// One unlock attempt with a password through the program's unlock (its
// message boxes are answered). True when the password opened the database.
bool TryPassword(const std::string& path, const char* password) {
  // Each call is one separate unlock attempt, so each wrong password counts once toward the
  // failed-open count in the control block.
  UnlockRequest request;
  request.database_text = wxString::FromUTF8(path.c_str());
  request.method = kUnlockPassword;
  request.password.InsertAt(0, reinterpret_cast<const unsigned char*>(password),
                            std::strlen(password));
  return TryUnlockDatabase(request).accepted;
}

class SecurityCommandsTest : public AppWindowTest {};

TEST_F(SecurityCommandsTest, SelfDestructOfThreeThenThreeWrongPasswordsDestroyTheRecords) {
  ASSERT_NE(Start(), nullptr);
  const std::string path = Docs() + "/vault.ehd";
  const SecureBuffer key = MakePasswordDatabase("vault", "right password", {"alpha", "beta"});
  ASSERT_NE(Open(path, key), nullptr);

  // The answer is queued before the command, because the command shows the dialog modally and the
  // handler runs inside it.
  answers_.Queue(SelfDestructAnswer(true, 3));
  Command(kCmdSelfDestructSettings);
  // seen() records every dialog that was answered. Exactly one entry means that OK led to no
  // further question.
  ASSERT_EQ(answers_.seen().size(), 1u);
  EXPECT_EQ(answers_.seen()[0].title, "Self-Destruct Settings");
  EXPECT_EQ(LastStatusLine(), "Self-destruct: self-destruct on, 3 attempts");
  ControlBlock block;
  // The control block is read by path, straight from the file, not through the open document.
  ASSERT_TRUE(ReadControlBlockByPath(path.c_str(), block));
  EXPECT_TRUE(block.SelfDestructOn());
  EXPECT_EQ(block.limit, 3u);

  // The dialog opens with the stored setting next time.
  bool shown_on = false;
  int shown_limit = 0;
  // This handler only reads the controls and then cancels, so the stored setting stays 3.
  answers_.Queue([&](wxDialog* dialog) {
    auto* d = dynamic_cast<SelfDestructDialog*>(dialog);
    shown_on = d->OnBox()->GetValue();
    shown_limit = d->LimitControl()->GetValue();
    return static_cast<int>(wxID_CANCEL);
  });
  Command(kCmdSelfDestructSettings);
  EXPECT_TRUE(shown_on);
  EXPECT_EQ(shown_limit, 3);

  // Lock closes every open document. The unlock attempts below then work on the closed file alone.
  Command(kCmdLock);
  Pump();
  ASSERT_EQ(GetOpenDocuments().Count(), 0);

  // Two wrong passwords leave the records; the third destroys them.
  answers_.Clear();
  EXPECT_FALSE(TryPassword(path, "wrong password 1"));
  EXPECT_FALSE(TryPassword(path, "wrong password 2"));
  // MakePasswordDatabase stores title plus i in field i. Field 1 of alpha reads "alpha1" while the
  // records are intact.
  EXPECT_EQ(doctest::ReadField(path, key, "alpha", 1), "alpha1");
  ASSERT_TRUE(ReadControlBlockByPath(path.c_str(), block));
  EXPECT_FALSE(block.IsDestroyed());
  EXPECT_EQ(block.failed, 2u);
  // The third failure brings the count from 2 to the limit of 3, and the control block is then
  // marked destroyed.
  EXPECT_FALSE(TryPassword(path, "wrong password 3"));
  ASSERT_TRUE(ReadControlBlockByPath(path.c_str(), block));
  EXPECT_TRUE(block.IsDestroyed());
  EXPECT_NE(doctest::ReadField(path, key, "alpha", 1), "alpha1");
  // The raw bytes of the file no longer hold the text "alpha1" either.
  EXPECT_EQ(ReadFile(path).find("alpha1"), std::string::npos);
  // Even the right password is refused now.
  EXPECT_FALSE(TryPassword(path, "right password"));
  std::string messages;
  // All answered message texts are joined with "|" so that a failed check prints them.
  for (const wxString& m : answers_.Messages()) messages += std::string(m.utf8_str()) + "|";
  EXPECT_NE(messages.find("was destroyed after 3 failed opens"), std::string::npos) << messages;
}

TEST_F(SecurityCommandsTest, SelfDestructCancelledAsksNothingMoreAndChangesNothing) {
  ASSERT_NE(Start(), nullptr);
  const SecureBuffer key = doctest::MakeKey(5);
  const std::string path = MakeDatabase("plain", key, {"one"});
  ASSERT_NE(Open(path, key), nullptr);
  answers_.Queue(wxID_CANCEL);
  Command(kCmdSelfDestructSettings);
  // A cancel must end the command there, with no second question.
  ASSERT_EQ(answers_.seen().size(), 1u);  // the dialog only, no undo question
  ControlBlock block;
  ReadControlBlockByPath(path.c_str(), block);
  EXPECT_FALSE(block.SelfDestructOn());
}

TEST_F(SecurityCommandsTest, AccessLogSwitchShowAndVerifyFindTheHandEditedLine) {
  ASSERT_NE(Start(), nullptr);
  const SecureBuffer key_a = doctest::MakeKey(11);
  const SecureBuffer key_b = doctest::MakeKey(12);
  CryptDBDocument* a = Open(MakeDatabase("a", key_a, {"one"}), key_a);
  CryptDBDocument* b = Open(MakeDatabase("b", key_b, {"two"}), key_b);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);

  // The switch: the setting, the configuration file and the status line.
  SendToggleCommand(kCmdAccessLog, true);
  EXPECT_EQ(TheAppSettings()->AccessLog, 1);
  EXPECT_EQ(IniValue("AccessLog"), "1");
  EXPECT_EQ(LastStatusLine(), "Access log on: " + DefaultLog());

  // Three events per database are interleaved, so the shared per-user log mixes lines of both.
  for (const char* title : {"r1", "r2", "r3"}) {
    LogDocumentEvent(a, "update-record", UString(title), 1, nullptr);
    LogDocumentEvent(b, "update-record", UString(title), 1, nullptr);
  }
  const std::string log = ReadFile(DefaultLog());
  // The database id from the key blob, as 16 hex digits, marks each line of a database with a
  // tab-delimited "id=" field.
  const std::string id_a = ToHexString(KeyBlobDatabaseId(key_a), 16).c_str();
  std::string lines_a;
  std::vector<int> line_numbers_a;
  {
    std::istringstream in(log);
    std::string line;
    // Lines are counted from 1, the same way verification reports the line of the first problem.
    int number = 0;
    while (std::getline(in, line)) {
      ++number;
      if (line.find("\tid=" + id_a + "\t") == std::string::npos) continue;
      lines_a += line + "\n";
      line_numbers_a.push_back(number);
    }
  }
  ASSERT_EQ(line_numbers_a.size(), 3u);

  // Activating a makes the commands act on a.
  a->Activate();
  Pump();
  Command(kCmdShowAccessLog);
  EXPECT_TRUE(frame_->StatusWindow()->IsShown());
  // Show lists a's three lines and none of b's.
  EXPECT_EQ(StatusText(), "The in-file access log is off for this database\n"
                          "Per-user access log " + DefaultLog() + ":\n" + lines_a);

  answers_.Clear();
  Command(kCmdVerifyAccessLog);
  EXPECT_EQ(StatusText(), "The in-file access log is off for this database\n"
                          "Per-user access log " + DefaultLog() + ": 3 entries, 3 tags verified\n"
                          "OK: per-user access log verified\n");
  // A clean check prints its result without any message box.
  EXPECT_TRUE(answers_.seen().empty());

  // A hand-edited line of this database: its own tag no longer matches.
  std::string edited = log;
  {
    std::istringstream in(log);
    std::string line;
    for (int n = 1; std::getline(in, line); ++n) {
      // Only the second of a's lines is edited. The replacement length of 10 is the length of
      // "\trecord=r2", and r9 keeps the line the same length.
      if (n != line_numbers_a[1]) continue;
      const size_t at = edited.find(line);
      std::string changed = line;
      const size_t record = changed.find("\trecord=r2");
      ASSERT_NE(record, std::string::npos);
      changed.replace(record, 10, "\trecord=r9");
      edited.replace(at, line.size(), changed);
    }
  }
  WriteFile(DefaultLog(), edited);
  Command(kCmdVerifyAccessLog);
  // Two of the three tags still verify. The report points at the edited line, and a warning box is
  // shown.
  EXPECT_EQ(StatusText(),
            "The in-file access log is off for this database\n"
            "Per-user access log " + DefaultLog() + ": 3 entries, 2 tags verified\n"
            "TAMPERED: first problem at line " + std::to_string(line_numbers_a[1]) +
            ": tag does not match: this line or an earlier line of this file was changed, "
            "removed or inserted\n");
  ASSERT_EQ(answers_.seen().size(), 1u);
  EXPECT_EQ(answers_.seen()[0].title, "Access Log");
  EXPECT_EQ(answers_.seen()[0].message,
            "The access log check found changed, removed or inserted entries. See the status "
            "window.");
  EXPECT_NE(answers_.seen()[0].style & wxICON_EXCLAMATION, 0);

  // The other database's lines still verify.
  b->Activate();
  // After activating b, Verify checks b's lines, which the edit did not touch, so it passes with
  // no box.
  Pump();
  answers_.Clear();
  Command(kCmdVerifyAccessLog);
  EXPECT_NE(StatusText().find("OK: per-user access log verified\n"), std::string::npos);
  EXPECT_TRUE(answers_.seen().empty());

  // Another log file named in the settings is the one read, in both modes.
  TheAppSettings()->AccessLogFile = Path("elsewhere.log").c_str();
  Command(kCmdShowAccessLog);
  EXPECT_EQ(StatusText(), "The in-file access log is off for this database\n"
                          "No per-user access log at " + Path("elsewhere.log") + "\n");
  Command(kCmdVerifyAccessLog);
  EXPECT_EQ(StatusText(), "The in-file access log is off for this database\n"
                          "No per-user access log at " + Path("elsewhere.log") + "\n");
  EXPECT_TRUE(answers_.seen().empty());

  // Off again.
  SendToggleCommand(kCmdAccessLog, false);
  EXPECT_EQ(IniValue("AccessLog"), "0");
  // The off status line names the file now in the settings, not the default one.
  EXPECT_EQ(LastStatusLine(), "Access log off: " + Path("elsewhere.log"));
}

TEST_F(SecurityCommandsTest, InFileAccessLogIsAskedSwitchedAndListed) {
  ASSERT_NE(Start(), nullptr);
  const SecureBuffer key = doctest::MakeKey(31);
  const std::string path = MakeDatabase("ring", key, {"one"});
  CryptDBDocument* document = Open(path, key);
  ASSERT_NE(document, nullptr);

  // Answering No leaves the log off. The question defaults to No, which wxNO_DEFAULT shows.
  answers_.Queue(wxID_NO);
  Command(kCmdInFileAccessLog);
  ASSERT_EQ(answers_.seen().size(), 1u);
  EXPECT_EQ(answers_.seen()[0].title, "In-File Access Log");
  EXPECT_EQ(answers_.seen()[0].message,
            "The in-file access log is off for this database. It keeps the last 160 opens and "
            "changes, encrypted, in the database file.\n\nTurn it on?");
  EXPECT_NE(answers_.seen()[0].style & wxNO_DEFAULT, 0);
  EXPECT_FALSE(InFileAccessLogOn(document->Definition()->DataFile()));

  answers_.Queue(wxID_YES);
  Command(kCmdInFileAccessLog);
  EXPECT_TRUE(InFileAccessLogOn(document->Definition()->DataFile()));
  EXPECT_EQ(LastStatusLine(), "In-file access log on for " + path);
  // Switching on already wrote access-log-on as entry 1, so this update becomes entry 2.
  LogDocumentEvent(document, "update-record", UString("one"), 1, nullptr);

  Command(kCmdVerifyAccessLog);
  const std::string text = StatusText();
  // The timestamps are matched as ISO UTC forms. The dots in the log path are escaped so that they
  // match only a literal dot.
  const std::regex expected(
      "In-file access log: 2 entries written, the last 160 are kept\n"
      "1  \\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ  access-log-on  password  ok\n"
      "2  \\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ  update-record  password  ok\n"
      "OK: in-file access log verified\n"
      "No per-user access log at " + std::regex_replace(DefaultLog(), std::regex("[.]"), "[.]") +
      "\n");
  EXPECT_TRUE(std::regex_match(text, expected)) << text;

  // A replaced ring entry shows in the review.
  {
    gxDatabase* data = document->Definition()->DataFile();
    unsigned char byte = 0;
    // One byte inside the ring is read and then flipped with 0x55, so the stored entry is changed
    // for certain.
    const std::int64_t at = data->StaticAreaStart() + kLogRingOffset + 64 + 96 + 20;
    ASSERT_EQ(data->Read(&byte, 1, at), 0);
    byte ^= 0x55;
    ASSERT_EQ(data->Write(&byte, 1, at), 0);
  }
  answers_.Clear();
  Command(kCmdShowAccessLog);
  EXPECT_NE(StatusText().find("\nTAMPERED: "), std::string::npos) << StatusText();
  EXPECT_TRUE(answers_.seen().empty());  // show mode: the line is the only sign
  // Verify reports the same damage and also shows a warning box.
  Command(kCmdVerifyAccessLog);
  ASSERT_EQ(answers_.seen().size(), 1u);
  EXPECT_EQ(answers_.seen()[0].title, "Access Log");
}

// A lock asked for while a command's prompt is open waits for the command:
// the document stays open under the prompt and closes after it.
TEST_F(SecurityCommandsTest, LockDuringAPromptWaitsForTheCommand) {
  ASSERT_NE(Start(), nullptr);
  const SecureBuffer key = doctest::MakeKey(41);
  const std::string path = MakeDatabase("held", key, {"one"});
  struct Case {
    int command;
    bool confirm;  // the prompt is answered so that the command goes on
  };
  // Two cases are confirmed, self-destruct with OK and the in-file log with Yes. Self-destruct is
  // then cancelled and Add User declined. Only the first case writes limit 7, and the final check
  // reads it.
  const Case cases[] = {{kCmdSelfDestructSettings, true}, {kCmdInFileAccessLog, true},
                        {kCmdSelfDestructSettings, false}, {kCmdAddUser, false}};
  for (const Case& c : cases) {
    CryptDBDocument* document = Open(path, key);
    ASSERT_NE(document, nullptr);
    bool open_under_prompt = false;
    // The handler runs while the prompt is modal. It asks for a lock, pumps events and then
    // records whether the document is still open. c is copied, and the rest is captured by
    // reference.
    answers_.Queue([&, c](wxDialog* dialog) {
      Command(kCmdLock);
      Pump();
      open_under_prompt = IsOpenDocument(document);
      if (auto* d = dynamic_cast<SelfDestructDialog*>(dialog)) {
        d->OnBox()->SetValue(true);
        d->LimitControl()->SetValue(7);
        return static_cast<int>(c.confirm ? wxID_OK : wxID_CANCEL);
      }
      // Prompts that are not the self-destruct dialog are answered Yes or No by the case.
      return static_cast<int>(c.confirm ? wxID_YES : wxID_NO);
    });
    Command(c.command);
    EXPECT_TRUE(open_under_prompt) << c.command;
    // Once the command has returned, pumping lets the held lock run and close the document.
    Pump();
    EXPECT_EQ(GetOpenDocuments().Count(), 0) << c.command;
    EXPECT_EQ(LastStatusLine(), "Locked: the open databases were closed and their keys wiped");
  }
  ControlBlock block;
  ASSERT_TRUE(ReadControlBlockByPath(path.c_str(), block));
  // Limit 7 was written by the confirmed case and survived the later locks and the cancelled case.
  EXPECT_EQ(block.limit, 7u);
}

TEST_F(SecurityCommandsTest, AV1DatabaseIsSentToTheUpgrade) {
  ASSERT_NE(Start(), nullptr);
  const SecureBuffer key = v1db::KeyFromText("old password");
  const std::string path = Docs() + "/old.ehd";
  {
    v1db::DatabaseWriter writer;
    ASSERT_TRUE(writer.Create(path, key));
    ASSERT_TRUE(writer.WriteSettings());
    std::vector<std::string> fields = {"one", "u", "p"};
    // The three given fields are padded with empty strings to eight.
    fields.resize(8);
    ASSERT_TRUE(writer.AddRecord(v1db::TextRecord(fields)));
    ASSERT_TRUE(writer.Close());
  }
  ASSERT_NE(Open(path, key), nullptr);
  // This byte snapshot proves at the end that none of the commands wrote to the v1 file.
  const std::string before = ReadFile(path);
  struct Case {
    int command;
    const char* message;
  };
  const Case cases[] = {
      {kCmdInFileAccessLog,
       "The in-file access log needs a v2 database. Upgrade it with File > Upgrade Database "
       "Format.  "},
      {kCmdSelfDestructSettings,
       "Self-destruct needs a v2 database. Upgrade it with File > Upgrade Database Format.  "},
      {kCmdShowAccessLog,
       "The access logs of a v1 database have no tags to verify. Upgrade it with File > Upgrade "
       "Database Format.  "},
      {kCmdVerifyAccessLog,
       "The access logs of a v1 database have no tags to verify. Upgrade it with File > Upgrade "
       "Database Format.  "},
  };
  for (const Case& c : cases) {
    answers_.Clear();
    Command(c.command);
    ASSERT_EQ(answers_.seen().size(), 1u) << c.command;
    // Each command gives one message box, and its text is compared exactly, trailing spaces
    // included.
    EXPECT_EQ(std::string(answers_.seen()[0].message.utf8_str()), c.message);
  }
  EXPECT_EQ(ReadFile(path), before);
}

TEST_F(SecurityCommandsTest, ARingOf200EventsKeepsTheLast160) {
  ASSERT_NE(Start(), nullptr);
  const SecureBuffer key = doctest::MakeKey(71);
  CryptDBDocument* document = Open(MakeDatabase("busy", key, {"one"}), key);
  ASSERT_NE(document, nullptr);
  answers_.Queue(wxID_YES);
  Command(kCmdInFileAccessLog);  // the first event: access-log-on
  // Events 2 to 200 alternate: even numbers are update-record and odd numbers add-record. The
  // parity of a listed sequence number therefore tells which event it must show.
  for (int i = 2; i <= 200; ++i) {
    LogDocumentEvent(document, i % 2 == 0 ? "update-record" : "add-record", UString("one"), 1,
                     nullptr);
  }
  Command(kCmdShowAccessLog);
  std::istringstream in(StatusText());
  std::string line;
  ASSERT_TRUE(std::getline(in, line));
  EXPECT_EQ(line, "In-file access log: 200 entries written, the last 160 are kept");
  // 200 entries minus the 160 kept leaves 40 dropped, so the listing runs from 41 to 200.
  for (int sequence = 41; sequence <= 200; ++sequence) {
    ASSERT_TRUE(std::getline(in, line));
    EXPECT_EQ(line.substr(0, line.find(' ')), std::to_string(sequence));
    const char* event = sequence % 2 == 0 ? "  update-record  password  ok" : "  add-record  password  ok";
    EXPECT_NE(line.find(event), std::string::npos) << line;
  }
  ASSERT_TRUE(std::getline(in, line));
  // The per-user log is off in this test, so its file does not exist.
  EXPECT_EQ(line, "No per-user access log at " + DefaultLog());
  EXPECT_FALSE(std::getline(in, line));
}

// This test is disabled and needs a screenshot folder. It saves a picture of the status window for
// a person to inspect.
TEST_F(SecurityCommandsTest, DISABLED_Screenshot) {
  const char* dir = test_screenshot::Folder();
  ASSERT_NE(dir, nullptr);
  ASSERT_NE(Start(), nullptr);
  const SecureBuffer key = doctest::MakeKey(51);
  CryptDBDocument* document = Open(MakeDatabase("shots", key, {"one"}), key);
  // The per-user log is switched on directly in the settings, so the events are written to that
  // log as well.
  TheAppSettings()->AccessLog = 1;
  answers_.Queue(wxID_YES);
  Command(kCmdInFileAccessLog);
  for (const char* t : {"one", "two", "three"}) LogDocumentEvent(document, "update-record", UString(t), 1, nullptr);
  Command(kCmdVerifyAccessLog);
  wxWindow* status = frame_->StatusWindow();
  // A fixed size makes successive pictures comparable.
  status->SetSize(900, 420);
  EXPECT_TRUE(apptest::SaveScreenshot(status, std::string(dir) + "/access_log.png"));
}

}  // namespace
