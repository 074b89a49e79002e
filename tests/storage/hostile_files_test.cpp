// Files that someone else put where the storage layer creates or opens its
// own: symbolic links at a name about to be created, FIFOs at a name about
// to be opened, a journal others could have written. And the folder flush
// that makes a new journal's name survive a power cut.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "storage/disk_file.h"
#include "storage/file_handle.h"
#include "storage/gx_database.h"
#include "storage/gx_journal.h"
#include "tests/support/file_bytes.h"
#include "tests/support/temp_dir.h"

namespace {

using Bytes = std::vector<unsigned char>;

void WriteAllBytes(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

class HostileFilesTest : public TempDirTest {};

// Every way of creating a file refuses a symbolic link at the name, dangling
// or naming another file of the user, and writes nothing through it.
TEST_F(HostileFilesTest, CreatingAFileNeverWritesThroughALink) {
  const struct {
    const char* name;
    std::function<bool(const char*)> create;  // true when a file was made
  } creators[] = {
      {"gxFileCreate",
       [](const char* n) {
         gxFileHandle* h = gxFileCreate(n);
         gxFileClose(h);
         return h != nullptr;
       }},
      {"gxFileCreatePrivate",
       [](const char* n) {
         gxFileHandle* h = gxFileCreatePrivate(n);
         gxFileClose(h);
         return h != nullptr;
       }},
      {"gxFileCreateNew",
       [](const char* n) {
         gxFileHandle* h = gxFileCreateNew(n);
         gxFileClose(h);
         return h != nullptr;
       }},
      {"DiskFileB::Create",
       [](const char* n) {
         DiskFileB f;
         return f.Create(n) == 0 && f.Close() == 0;
       }},
      {"gxDatabase::Create",
       [](const char* n) {
         gxDatabase db;
         return db.Create(n, 64, 'E') == 0 && db.Close() == 0;
       }},
  };
  const std::string victim = Path("victim");
  const std::string name = Path("new-file");
  for (const auto& c : creators) {
    for (const bool victim_exists : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (victim_exists ? ", link to a file" : ", dangling link"));
      unlink(victim.c_str());
      unlink(name.c_str());
      if (victim_exists) WriteText(victim, "precious", 0644);
      ASSERT_EQ(symlink(victim.c_str(), name.c_str()), 0);
      EXPECT_FALSE(c.create(name.c_str()));
      EXPECT_EQ(Exists(victim), victim_exists);
      if (victim_exists) {
        EXPECT_EQ(ReadText(victim), "precious");
        EXPECT_EQ(ModeOf(victim), 0644u);
      }
      struct stat st;
      ASSERT_EQ(lstat(name.c_str(), &st), 0);
      EXPECT_TRUE(S_ISLNK(st.st_mode));
    }
  }
  // A new file is refused when anything has the name; a regular file is
  // still created or truncated by the others.
  unlink(name.c_str());
  WriteText(name, "old");
  EXPECT_EQ(gxFileCreateNew(name.c_str()), nullptr);
  EXPECT_EQ(ReadText(name), "old");
  gxFileHandle* h = gxFileCreatePrivate(name.c_str());
  ASSERT_NE(h, nullptr);
  gxFileClose(h);
  EXPECT_EQ(ReadText(name), "");
}

// A FIFO at a name never makes an open wait for a writer.
TEST_F(HostileFilesTest, AFifoAtTheNameDoesNotBlockAnOpen) {
  const std::string fifo = Path("pipe");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const int status = RunInChild([&fifo] {
    alarm(60);  // a blocked open ends the child, and the test fails
    gxFileHandle* h = gxFileOpen(fifo.c_str(), 0);
    gxFileClose(h);
    if (gxFileOpenNoFollow(fifo.c_str(), 0) != nullptr) return 1;  // not a regular file
    gxFileExists(fifo.c_str());
    gxFileSizeByName(fifo.c_str());
    if (gxFileCreatePrivate(fifo.c_str()) != nullptr) return 2;
    return 0;
  });
  EXPECT_EQ(status, 0);
}

// The folder of a newly created journal is flushed once it exists, so that
// a power cut cannot lose its name after the database files were written.
std::vector<ino_t>* g_flushed_folders = nullptr;

int RecordFolderFlushes(gxFileFaultOperation operation, int fd, std::uint64_t, std::size_t) {
  struct stat st;
  if (operation == gxFileFaultFlush && g_flushed_folders != nullptr && fstat(fd, &st) == 0 &&
      S_ISDIR(st.st_mode)) {
    g_flushed_folders->push_back(st.st_ino);
  }
  return 0;
}

TEST_F(HostileFilesTest, ANewJournalIsFollowedByAFlushOfItsFolder) {
  const std::string data = Path("data.ehd");
  const std::string journal = data + ".jnl";
  struct stat folder;
  ASSERT_EQ(stat(dir_.c_str(), &folder), 0);
  std::vector<ino_t> flushed;
  g_flushed_folders = &flushed;
  gxFileSetFaultHook(RecordFolderFlushes);
  {
    gxJournal j;
    ASSERT_EQ(j.Open(journal.c_str(), data.c_str()), 0);
    EXPECT_EQ(std::count(flushed.begin(), flushed.end(), folder.st_ino), 1);
    // Opening the journal that exists already flushes nothing more.
    flushed.clear();
    gxJournal again;
    ASSERT_EQ(again.Open(journal.c_str(), data.c_str()), 0);
    EXPECT_TRUE(flushed.empty());
  }
  gxFileSetFaultHook(nullptr);
  g_flushed_folders = nullptr;
}

// A journal is the recipe for writes into the database files: one that the
// group or others can write (or that another user owns) is never replayed.
TEST_F(HostileFilesTest, AJournalOthersCanWriteIsNotReplayed) {
  const std::string data = Path("data.ehd");
  const std::string journal = data + ".jnl";
  Bytes before;
  Bytes recipe;
  {
    gxDatabase db;
    ASSERT_EQ(db.Create(data.c_str(), 0, 'E'), 0);
    const std::int64_t at = db.Alloc(8000);
    ASSERT_NE(at, 0);
    ASSERT_EQ(db.Flush(), 0);
    before = ReadAll(data);
    gxJournal j;
    ASSERT_EQ(j.Open(journal.c_str(), data.c_str()), 0);
    ASSERT_EQ(j.AttachFile(&db, 1 << 20), 0);
    ASSERT_EQ(j.Begin(), 0);
    const Bytes pattern(8000, 0xAA);
    ASSERT_EQ(db.Write(pattern.data(), pattern.size(), at), 0);
    ASSERT_EQ(j.Commit(1), 0);
    recipe = ReadAll(journal);  // committed, not yet checkpointed
  }
  ASSERT_NE(ReadAll(data), before);
  WriteAllBytes(data, before);

  for (const mode_t mode : {0666, 0620, 0602}) {
    SCOPED_TRACE(mode);
    WriteAllBytes(journal, recipe);
    ASSERT_EQ(chmod(journal.c_str(), mode), 0);
    int replayed = -1;
    UString reason;
    EXPECT_EQ(gxJournal::Recover(journal.c_str(), data.c_str(), nullptr, &replayed, &reason), 3);
    EXPECT_EQ(replayed, 0);
    EXPECT_NE(std::string(reason.c_str()).find("can be written by others"), std::string::npos)
        << reason.c_str();
    EXPECT_EQ(ReadAll(data), before);
    EXPECT_EQ(ReadAll(journal), recipe);
  }
  // The owner's own private journal is replayed.
  ASSERT_EQ(chmod(journal.c_str(), 0600), 0);
  int replayed = 0;
  EXPECT_EQ(gxJournal::Recover(journal.c_str(), data.c_str(), nullptr, &replayed), 0);
  EXPECT_EQ(replayed, 1);
  EXPECT_NE(ReadAll(data), before);
}

}  // namespace
