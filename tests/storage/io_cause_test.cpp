// The cause of a failed file operation: the system's error numbers sorted
// into the causes a user can act on, and the storage engine's texts, the
// journal's, the settings file's and the whole-file writer's carrying that
// cause after their own lead-in, as the file layer's fault hook makes the
// operations fail.
#include <errno.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "storage/disk_file.h"
#include "storage/file_handle.h"
#include "storage/file_utils.h"
#include "storage/gx_config.h"
#include "storage/gx_database.h"
#include "storage/gx_database_errors.h"
#include "storage/io_cause.h"
#include "storage/ustring.h"
#include "tests/support/folder_write_fault.h"
#include "tests/support/temp_dir.h"

namespace {

struct CauseCase {
  int error_number;
  gxIoCause cause;
  const char* text;
};

const CauseCase kCauses[] = {
    {ENOSPC, gxIoCause::kDiskFull, "the disk is full"},
    {EDQUOT, gxIoCause::kDiskFull, "the disk is full"},
    {EROFS, gxIoCause::kReadOnly, "the file system is read-only"},
    {EACCES, gxIoCause::kNoPermission,
     "no permission (the file or its folder is read-only or belongs to another user)"},
    {EPERM, gxIoCause::kNoPermission,
     "no permission (the file or its folder is read-only or belongs to another user)"},
    {EIO, gxIoCause::kDiskError, "the disk could not be read or written"},
    {ENOENT, gxIoCause::kFileGone, "the file is gone (its disk may have been removed)"},
    {ESTALE, gxIoCause::kFileGone, "the file is gone (its disk may have been removed)"},
    {ENODEV, gxIoCause::kFileGone, "the file is gone (its disk may have been removed)"},
};

TEST(IoCauseTest, EachErrorNumberHasItsCauseAndWords) {
  for (const CauseCase& c : kCauses) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(gxIoCauseOf(c.error_number), c.cause);
    EXPECT_EQ(gxIoCauseText(c.error_number), c.text);
    EXPECT_EQ(gxWithIoCause("Lead-in", c.error_number), std::string("Lead-in: ") + c.text);
  }
  EXPECT_EQ(gxIoCauseOf(0), gxIoCause::kNone);
  EXPECT_EQ(gxIoCauseText(0), "");
  EXPECT_EQ(gxWithIoCause("Lead-in", 0), "Lead-in");
  // Any other number: the system's own words.
  EXPECT_EQ(gxIoCauseOf(EFBIG), gxIoCause::kOther);
  EXPECT_EQ(gxIoCauseText(EFBIG), std::string(strerror(EFBIG)));
}

// The file the hook fails, told by its inode, and with which errno.
struct Fault {
  dev_t device = 0;
  ino_t inode = 0;
  gxFileFaultOperation operation = gxFileFaultWrite;
  int error_number = 0;
  int injected = 0;
};
Fault g_fault;

int FaultHook(gxFileFaultOperation operation, int fd, std::uint64_t, std::size_t) {
  if (operation != g_fault.operation) return 0;
  struct stat st;
  if (fstat(fd, &st) != 0 || st.st_dev != g_fault.device || st.st_ino != g_fault.inode) return 0;
  ++g_fault.injected;
  return g_fault.error_number;
}

class IoCauseFilesTest : public TempDirTest {
 protected:
  void TearDown() override {
    gxFileSetFaultHook(nullptr);
    gxFileSetReadFaultHook(nullptr);
    TempDirTest::TearDown();
  }
  void Arm(const std::string& path, gxFileFaultOperation operation, int error_number) {
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    g_fault = Fault();
    g_fault.device = st.st_dev;
    g_fault.inode = st.st_ino;
    g_fault.operation = operation;
    g_fault.error_number = error_number;
    if (operation == gxFileFaultRead) {
      gxFileSetReadFaultHook(FaultHook);
    } else {
      gxFileSetFaultHook(FaultHook);
    }
  }
};

// The engine's text leads, the cause follows; the handle keeps the errno of
// its last operation only.
TEST_F(IoCauseFilesTest, TheEnginesTextsCarryTheCause) {
  const std::string path = Path("file.gxd");
  gxDatabase db;
  ASSERT_EQ(db.Create(path.c_str(), 64, 'E'), 0);

  Arm(path, gxFileFaultWrite, ENOSPC);
  const char data[8] = "abcdefg";
  EXPECT_EQ(db.Write(data, sizeof data, 86), gxDBASE_FILE_WRITE_ERROR);
  EXPECT_EQ(db.SystemError(), ENOSPC);
  EXPECT_STREQ(db.ErrorMessage(), "Database exception: Error writing to file: the disk is full");

  Arm(path, gxFileFaultFlush, EIO);
  EXPECT_EQ(db.SyncFile(), gxDBASE_FILE_WRITE_ERROR);
  EXPECT_STREQ(db.ErrorMessage(),
               "Database exception: Error writing to file: the disk could not be read or written");

  Arm(path, gxFileFaultRead, EIO);
  char back[8];
  EXPECT_EQ(db.Read(back, sizeof back, 86), gxDBASE_FILE_READ_ERROR);
  EXPECT_STREQ(db.ErrorMessage(),
               "Database exception: Error reading from file: the disk could not be read or written");
  gxFileSetReadFaultHook(nullptr);
  gxFileSetFaultHook(nullptr);

  // A failure of the engine's own rules has no cause; the table's text
  // stays as it was.
  db.SetDatabaseError(gxDBASE_FILE_CORRUPT);
  EXPECT_EQ(db.SystemError(), 0);
  EXPECT_STREQ(db.ErrorMessage(), gxDatabaseExceptionMessage(gxDBASE_FILE_CORRUPT));
  // A read-only open of a disk that fails is a read error, not a wrong file.
  ASSERT_EQ(db.Close(), 0);
  Arm(path, gxFileFaultRead, EIO);
  EXPECT_EQ(db.Open(path.c_str(), 0), gxDBASE_FILE_READ_ERROR);
  EXPECT_EQ(db.SystemError(), EIO);
}

// A settings change whose write fails leaves the file as it was and says
// why; so does an appended setting.
TEST_F(IoCauseFilesTest, ASettingThatCannotBeWrittenLeavesTheFileAndSaysWhy) {
  const std::string ini = Path("tulmora.ini");
  const std::string before = "# settings\nAccessLog = 1\n";
  WriteText(ini, before);
  for (int error_number : {ENOSPC, EIO, EROFS}) {
    SCOPED_TRACE(gxIoCauseText(error_number));
    {
      FolderWriteFault fault(dir_, error_number);
      gxConfig config(ini.c_str());
      EXPECT_EQ(config.SetString("AccessLog", "0"), 0);  // a change of a line
      EXPECT_EQ(config.SystemError(), error_number);
      EXPECT_EQ(config.SetString("NewSetting", "7"), 0);  // an appended line
      EXPECT_EQ(config.SystemError(), error_number);
    }
    EXPECT_EQ(ReadText(ini), before);
    EXPECT_FALSE(Exists(ini + ".tmp"));
  }
  gxConfig config(ini.c_str());
  EXPECT_EQ(config.SetString("AccessLog", "0"), 1);
  EXPECT_EQ(config.SystemError(), 0);
}

TEST_F(IoCauseFilesTest, AWholeFileThatCannotBeWrittenSaysWhyAndLeavesNothing) {
  const std::string target = Path("export.csv");
  WriteText(target, "old");
  UString reason;
  int system_error = 0;
  {
    FolderWriteFault fault(dir_, ENOSPC);
    EXPECT_EQ(WriteWholeFile(target.c_str(), "new contents", 12, reason, &system_error), 1);
  }
  EXPECT_EQ(system_error, ENOSPC);
  EXPECT_EQ(std::string(reason.c_str()), "Error writing file " + target + ": the disk is full");
  EXPECT_EQ(ReadText(target), "old");
}

TEST_F(IoCauseFilesTest, ADiskFileSaysWhyItsWriteFailed) {
  const std::string path = Path("plain.txt");
  DiskFileB file;
  ASSERT_EQ(file.Create(path.c_str()), DiskFileNoError);
  Arm(path, gxFileFaultWrite, EDQUOT);
  EXPECT_EQ(file.Write("abc", 3), DiskFileWriteError);
  EXPECT_EQ(file.SystemError(), EDQUOT);
  gxFileSetFaultHook(nullptr);
  EXPECT_EQ(file.Close(), DiskFileNoError);
  EXPECT_EQ(file.SystemError(), 0);
}

}  // namespace
