// With the access log on and its file unusable, the first event that cannot
// be logged (an open, or a change) says so in a box captioned "Access Log"
// and in a "WARNING: " line of the status window; later failures of the
// run say nothing more. The paths are unusable for root too (CI runs as
// root): a folder that does not exist, and a folder that is a regular file.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "document/document_settings.h"
#include "document/edit/record_dialog_changes.h"
#include "document/open/create_database_file.h"
#include "document/open/unlock_database.h"
#include "securedb/logs/access_log_file.h"
#include "tests/app/commands/main_window_fixture.h"
#include "tests/support/file_bytes.h"
#include "tests/support/lock_holder.h"

namespace {

using cmdtest::MainWindowTest;

constexpr char kPassword[] = "correct horse battery";

class AccessLogWarningTest : public MainWindowTest {
 protected:
  // A database made as New Database makes it, with the password and one
  // record; closed again. Its data file.
  std::string CreateClosed(const std::string& name) {
    SecureBuffer credential;
    credential.InsertAt(0, reinterpret_cast<const unsigned char*>(kPassword),
                        sizeof(kPassword) - 1);
    const std::string base = Docs() + "/" + name;
    CryptDBDocument* document =
        CreateDatabaseDocument(frame_, base.c_str(), wxString::FromUTF8(name.c_str()), credential);
    EXPECT_NE(document, nullptr);
    if (document == nullptr) return std::string();
    Add(document, "First");
    document->Close(true);
    EXPECT_TRUE(uitest::WaitUntil([] { return TheOpenDocumentList().empty(); }));
    WipeCurrentDatabaseKey();
    return base + ".ehd";
  }
  static void Add(CryptDBDocument* document, const char* title) {
    RecordTexts texts;
    texts[0] = title;
    texts[1] = "someone";
    EXPECT_EQ(AddRecordFromTexts(document, texts), 1) << title;
  }
  // The unlock of the Open command with the password, then the opening.
  CryptDBDocument* UnlockAndOpen(const std::string& path) {
    UnlockRequest request;
    request.database_text = wxString::FromUTF8(path.c_str());
    request.method = kUnlockPassword;
    request.password.InsertAt(0, reinterpret_cast<const unsigned char*>(kPassword),
                              sizeof(kPassword) - 1);
    const UnlockOutcome outcome = TryUnlockDatabase(request);
    EXPECT_TRUE(outcome.accepted) << outcome.status;
    if (!outcome.accepted) return nullptr;
    return OpenDocumentWindow(frame_, outcome.database_path.c_str(), ApplicationDefinition().key,
                              outcome.unlock_note);
  }
  void LogTo(const std::string& file) {
    TheAppSettings()->AccessLog = 1;
    TheAppSettings()->AccessLogFile = file.c_str();
  }
  // The boxes captioned "Access Log" seen so far.
  std::vector<wxString> AccessLogBoxes() const {
    std::vector<wxString> boxes;
    for (const auto& seen : answers_.seen()) {
      if (seen.title == "Access Log") boxes.push_back(seen.message);
    }
    return boxes;
  }
  static std::string Expected(const std::string& log) {
    return "Access log: Cannot open the access log " + log +
           ", continuing without the access log\n\nThe database is used without the access log.";
  }
  int WarningLines() const {
    const std::string text = StatusText();
    int count = 0;
    for (size_t at = text.find("WARNING: Access log: "); at != std::string::npos;
         at = text.find("WARNING: Access log: ", at + 1)) {
      ++count;
    }
    return count;
  }
};

TEST_F(AccessLogWarningTest, OpeningWithTheLogInAMissingFolderShowsTheBoxOnce) {
  ASSERT_NE(Start(), nullptr);
  const std::string path = CreateClosed("ledger");
  ASSERT_FALSE(path.empty());
  const std::string log = Path("no such folder/access.log");
  LogTo(log);
  answers_.Reset();

  CryptDBDocument* document = UnlockAndOpen(path);
  ASSERT_NE(document, nullptr);
  std::vector<wxString> boxes = AccessLogBoxes();
  ASSERT_EQ(boxes.size(), 1u) << answers_.Describe();
  EXPECT_EQ(boxes[0].utf8_string(), Expected(log));
  const auto& seen = answers_.seen().back();
  EXPECT_TRUE(seen.style & wxOK);
  EXPECT_TRUE(seen.style & wxICON_EXCLAMATION);
  EXPECT_NE(StatusText().find("WARNING: " + Expected(log) + "\n"), std::string::npos)
      << StatusText();

  // Changes of the same run: no second box, no second line.
  Add(document, "Second");
  Add(document, "Third");
  EXPECT_EQ(AccessLogBoxes().size(), 1u) << answers_.Describe();
  EXPECT_EQ(WarningLines(), 1) << StatusText();
  EXPECT_EQ(document->grid_frame->CountFilledRows(), 3);
  EXPECT_FALSE(std::filesystem::exists(log));
}

TEST_F(AccessLogWarningTest, AChangeWithTheLogUnderARegularFileShowsTheBoxOnce) {
  ASSERT_NE(Start(), nullptr);
  const SecureBuffer key = doctest::MakeKey(0x61);
  const std::string path = MakeDatabase("notes", key, Samples({"Alpha"}));
  CryptDBDocument* document = Open(path, key);
  ASSERT_NE(document, nullptr);
  WriteText(Path("plain"), "a file, not a folder\n");
  const std::string log = Path("plain/access.log");
  LogTo(log);
  answers_.Reset();

  Add(document, "Bravo");
  std::vector<wxString> boxes = AccessLogBoxes();
  ASSERT_EQ(boxes.size(), 1u) << answers_.Describe();
  EXPECT_EQ(boxes[0].utf8_string(), Expected(log));
  EXPECT_EQ(WarningLines(), 1) << StatusText();
  // The change itself is kept.
  EXPECT_EQ(document->grid_frame->CountFilledRows(), 2);

  Add(document, "Charlie");
  EXPECT_EQ(AccessLogBoxes().size(), 1u) << answers_.Describe();
  EXPECT_EQ(WarningLines(), 1);
}

// Another program keeps the log file locked: a change answers within the
// lock's bound, no box is shown, the status window says once that another
// program holds the access log; the lines are written once it lets go.
TEST_F(AccessLogWarningTest, AChangeWhileAnotherProgramHoldsTheLogIsSaidOnceWithoutABox) {
  ASSERT_NE(Start(), nullptr);
  const SecureBuffer key = doctest::MakeKey(0x62);
  const std::string path = MakeDatabase("shared", key, Samples({"Alpha"}));
  CryptDBDocument* document = Open(path, key);
  ASSERT_NE(document, nullptr);
  const std::string log = Path("access.log");
  LogTo(log);
  answers_.Reset();
  {
    LockHolder holder(log);
    ASSERT_TRUE(holder.Holding());
    const auto start = std::chrono::steady_clock::now();
    Add(document, "Bravo");
    EXPECT_LT(std::chrono::steady_clock::now() - start,
              kAccessLogLockWait + std::chrono::milliseconds(3000));
    Add(document, "Charlie");
    EXPECT_TRUE(AccessLogBoxes().empty()) << answers_.Describe();
    EXPECT_EQ(WarningLines(), 1) << StatusText();
    EXPECT_NE(StatusText().find("WARNING: Access log: Another program holds the access log " + log +
                                "; the line is kept and written with the next one\n"),
              std::string::npos)
        << StatusText();
    EXPECT_EQ(holder.LetGo(), 0);
  }
  Add(document, "Delta");
  EXPECT_EQ(document->grid_frame->CountFilledRows(), 4);
  const std::string text = ReadText(log);
  int added = 0;
  for (size_t at = text.find("\taction=add-record\t"); at != std::string::npos;
       at = text.find("\taction=add-record\t", at + 1)) {
    ++added;
  }
  EXPECT_EQ(added, 3) << text;
  EXPECT_EQ(WarningLines(), 1) << StatusText();
}

}  // namespace
