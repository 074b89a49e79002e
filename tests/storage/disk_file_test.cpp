/*
 * Tests DiskFileB, a file object that reports each failure as a returned code and keeps it for
 * GetError. Each test writes a file in the fixture's temporary folder, opens it through DiskFileB
 * in some access mode, and checks return codes, position, recorded length and the bytes read back
 * with ReadText. The later tests compare the three line readers: GetLine drops line ends and text
 * after a lone CR, ReadLine cuts to a buffer and flags the cut, and GetString keeps its delimiter
 * unless asked to strip.
 */
#include "storage/disk_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "storage/file_handle.h"
#include "storage/ustring.h"
#include "tests/support/temp_dir.h"

namespace {

class DiskFileTest : public TempDirTest {
 protected:
  // Every line GetLine gives for the file contents.
  std::vector<std::string> GetLines(const std::string& contents) {
    // GetLine is called until it returns 0; the guard of 1000 calls ends the loop if GetLine never
    // does. Afterwards the file must be at its end and the failed call must have left s empty.
    std::string p = Path("lines.txt");
    WriteText(p, contents);
    DiskFileB f;
    EXPECT_EQ(f.Open(p.c_str(), DiskFileReadOnly), 0);
    std::vector<std::string> lines;
    UString s;
    for (int guard = 0; guard < 1000 && f.GetLine(s); ++guard) {
      lines.emplace_back(s.c_str(), s.length());
    }
    EXPECT_TRUE(f.IsEOF());
    EXPECT_EQ(s.length(), 0u);
    return lines;
  }
};

// The first GetError gives the open failure, but after Tell returns -1 it gives
// DiskFileNotOpenError, so later calls replace the stored code. Read and Write report their own
// codes rather than the not-open one.
TEST_F(DiskFileTest, OpeningMissingFileFailsAndLeavesObjectClosed) {
  DiskFileB f;
  EXPECT_EQ(f.Open(Path("missing.txt").c_str(), DiskFileReadOnly), DiskFileOpenError);
  EXPECT_EQ(f.GetError(), DiskFileOpenError);
  EXPECT_FALSE(f.IsOpen());
  EXPECT_EQ(f.Tell(), -1);
  EXPECT_EQ(f.GetError(), DiskFileNotOpenError);
  EXPECT_EQ(f.Rewind(), DiskFileNotOpenError);
  EXPECT_EQ(f.SeekToEnd(), DiskFileNotOpenError);
  EXPECT_EQ(f.Seek(0, DiskFileSeekBeg), DiskFileNotOpenError);
  char c;
  EXPECT_EQ(f.Read(&c, 1), DiskFileReadError);
  EXPECT_EQ(f.Write("x", 1), DiskFileWriteError);
  EXPECT_TRUE(f.IsEOF());
  EXPECT_STREQ(DiskFileErrorMessage(DiskFileOpenError), "the file could not be opened");
}

// The buffer is prefilled with '#', so "abcd#" shows that exactly four bytes came and nothing, not
// even a NUL, was written past them.
TEST_F(DiskFileTest, ShortReadAtEndReportsEndOfFileWithTheBytesThatCame) {
  std::string p = Path("four.bin");
  WriteText(p, "abcd");
  DiskFileB f(p.c_str(), DiskFileReadOnly);
  ASSERT_TRUE(f.IsOpen());
  EXPECT_EQ(f.FileLength(), 4);
  char buf[10];
  std::memset(buf, '#', sizeof buf);
  EXPECT_EQ(f.Read(buf, 10, -1), DiskFileEOFError);
  EXPECT_EQ(f.LastReadCount(), 4u);
  EXPECT_EQ(std::string(buf, 5), "abcd#");
  EXPECT_TRUE(f.IsEOF());
  // A read at an explicit address moves there first.
  EXPECT_EQ(f.Read(buf, 2, 1), 0);
  EXPECT_EQ(std::string(buf, 2), "bc");
  // The read at address 1 took two bytes, so 1 + 2 = 3.
  EXPECT_EQ(f.Tell(), 3);
  // GetChar reports the end of the file as success with nothing read.
  EXPECT_EQ(f.Read(buf, 1), 0);
  EXPECT_EQ(f.GetChar(buf), 0);
  EXPECT_EQ(f.LastReadCount(), 0u);
  EXPECT_EQ(f.GetError(), 0);
}

// Write-only opening keeps the contents: "D" overwrites the first byte, turning "data" into
// "Data".
TEST_F(DiskFileTest, AccessModesAllowOnlyTheirDirection) {
  std::string p = Path("modes.txt");
  WriteText(p, "data");
  char buf[4];
  {
    DiskFileB f(p.c_str(), DiskFileReadOnly);
    EXPECT_EQ(f.Write("x", 1), DiskFileWriteError);
    EXPECT_EQ(f.Read(buf, 4), 0);
  }
  {
    DiskFileB f(p.c_str(), DiskFileWriteOnly);
    ASSERT_TRUE(f.IsOpen());
    EXPECT_EQ(f.Read(buf, 1), DiskFileReadError);
    EXPECT_EQ(f.Write("D", 1), 0);
  }
  EXPECT_EQ(ReadText(p), "Data");
}

TEST_F(DiskFileTest, UnknownAccessModeIsRefusedWithoutOpening) {
  std::string p = Path("mode9.txt");
  WriteText(p, "data");
  DiskFileB f;
  // Mode 3 is outside the known modes; Attach with -1 is refused in the same way.
  EXPECT_EQ(f.Open(p.c_str(), 3), DiskFileModeError);
  EXPECT_FALSE(f.IsOpen());
  EXPECT_EQ(f.Write("x", 1), DiskFileWriteError);
  gxFileHandle* h = gxFileOpen(p.c_str(), 0);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(f.Attach(h, -1), DiskFileModeError);
  EXPECT_FALSE(f.IsOpen());
  // A refused Attach leaves the handle with the caller, so closing it here succeeds.
  EXPECT_EQ(gxFileClose(h), 0);  // still the caller's
  EXPECT_EQ(ReadText(p), "data");
}

// Create truncates the old, longer contents and leaves the file at mode 0600 although it was 0644
// before.
TEST_F(DiskFileTest, CreateRecordsLengthOfWritesAndMakesPrivateFile) {
  std::string p = Path("created.bin");
  WriteText(p, "old contents that are longer");
  ASSERT_EQ(chmod(p.c_str(), 0644), 0);
  DiskFileB f;
  ASSERT_EQ(f.Create(p.c_str()), 0);
  EXPECT_EQ(f.FileLength(), 0);
  EXPECT_STREQ(f.Name(), p.c_str());
  EXPECT_EQ(f.Write("abc", 3), 0);
  EXPECT_EQ(f.Write("defgh", 5), 0);
  // Only the last write is counted: 5, while the length is 3 + 5 = 8.
  EXPECT_EQ(f.LastWriteCount(), 5u);
  EXPECT_EQ(f.FileLength(), 8);
  EXPECT_EQ(f.Rewind(), 0);
  EXPECT_EQ(f.Tell(), 0);
  EXPECT_EQ(f.SeekToEnd(), 0);
  EXPECT_EQ(f.Tell(), 8);
  EXPECT_EQ(f.Close(), 0);
  EXPECT_EQ(ReadText(p), "abcdefgh");
  EXPECT_EQ(ModeOf(p), 0600u);

  // With DiskFileCreateNew the new file is opened both readable and writable.
  DiskFileB g(Path("new.bin").c_str(), 0, DiskFileCreateNew);
  ASSERT_TRUE(g.IsOpen());
  EXPECT_TRUE(g.IsReadable());
  EXPECT_TRUE(g.IsWritable());
  EXPECT_EQ(ModeOf(Path("new.bin")), 0600u);
  // A failed Create also closes the file the object had open.
  EXPECT_EQ(g.Create(Path("no/such/folder.bin").c_str()), DiskFileCreateError);
  EXPECT_FALSE(g.IsOpen());
}

TEST_F(DiskFileTest, ReadingBackWhatWasJustWrittenAtThePosition) {
  DiskFileB f;
  ASSERT_EQ(f.Create(Path("rw.bin").c_str()), 0);
  EXPECT_EQ(f.Write("hello world", 11), 0);
  // After 11 bytes the position is 11; moving back 5 gives 6, where "world" starts.
  EXPECT_EQ(f.Seek(-5, DiskFileSeekCur), 0);
  char buf[6] = {};
  EXPECT_EQ(f.Read(buf, 5), 0);
  EXPECT_STREQ(buf, "world");
  EXPECT_EQ(f.LastOperation(), DiskFileOpRead);
  // A write right after a read, with no seek between, lands at 11 and grows the length to 12.
  EXPECT_EQ(f.Write("!", 1), 0);
  EXPECT_EQ(f.FileLength(), 12);
  EXPECT_EQ(f.Close(), 0);
  EXPECT_EQ(ReadText(Path("rw.bin")), "hello world!");
}

TEST_F(DiskFileTest, OverwritingInsideTheFileDoesNotInflateItsLength) {
  std::string p = Path("inside.txt");
  WriteText(p, "0123456789");
  DiskFileB f(p.c_str(), DiskFileReadWrite);
  ASSERT_TRUE(f.IsOpen());
  // Writing two bytes at address 3 ends at 5, inside the 10-byte file, so the length stays 10; the
  // later write at 10 grows it to 12.
  EXPECT_EQ(f.Write("ab", 2, 3), 0);
  EXPECT_EQ(f.FileLength(), 10);
  EXPECT_EQ(f.SeekToEnd(), 0);
  EXPECT_EQ(f.Tell(), 10);
  EXPECT_EQ(f.Write("XY", 2), 0);
  EXPECT_EQ(f.FileLength(), 12);
  EXPECT_EQ(f.Close(), 0);
  EXPECT_EQ(ReadText(p), "012ab56789XY");
}

TEST_F(DiskFileTest, OpenAtEndAppendsWithStreamOutput) {
  std::string p = Path("append.txt");
  WriteText(p, "first\n");
  DiskFileB f;
  ASSERT_EQ(f.Open(p.c_str(), DiskFileReadWrite, DiskFilePositionEnd), 0);
  EXPECT_EQ(f.Tell(), 6);
  EXPECT_TRUE(f.IsEOF());
  // "second\n" adds 7 bytes (13), the null pointer adds none, and width 3 with fill '*' pads 'x'
  // to "**x", giving 16.
  f << "second" << '\n';
  f << static_cast<const char*>(nullptr);
  f.SetWidth(3);
  f.SetFill('*');
  f << 'x';
  EXPECT_EQ(f.FileLength(), 16);
  EXPECT_EQ(f.Close(), 0);
  EXPECT_EQ(ReadText(p), "first\nsecond\n**x");
}

TEST_F(DiskFileTest, SeekRejectsBadOriginsAndNegativePositions) {
  std::string p = Path("seek.txt");
  WriteText(p, "0123456789");
  DiskFileB f(p.c_str(), DiskFileReadOnly);
  EXPECT_EQ(f.Seek(4, DiskFileSeekBeg), 0);
  EXPECT_EQ(f.LastOperation(), DiskFileOpSeek);
  EXPECT_EQ(f.Seek(0, 3), DiskFileSeekError);
  // 4 - 5 would be -1, so the seek is refused and the position stays 4.
  EXPECT_EQ(f.Seek(-5, DiskFileSeekCur), DiskFileSeekError);
  EXPECT_EQ(f.Tell(), 4);
  EXPECT_EQ(f.Seek(-2, DiskFileSeekEnd), 0);
  EXPECT_EQ(f.Tell(), 8);
  // SeekTo gives the new position: -1 leaves it at 8, while -7 fails with -1.
  EXPECT_EQ(f.SeekTo(-1), 8);
  EXPECT_EQ(f.SeekTo(9), 9);
  EXPECT_EQ(f.SeekTo(2), 2);
  EXPECT_EQ(f.SeekTo(2), 2);
  EXPECT_EQ(f.SeekTo(-7), -1);
  char buf[10];
  // Address -3 is negative and not -1, so the read fails with a seek error.
  EXPECT_EQ(f.Read(buf, 1, -3), DiskFileSeekError);
}

TEST_F(DiskFileTest, AttachTakesTheHandleAndItsLength) {
  std::string p = Path("attach.txt");
  WriteText(p, "attached");
  gxFileHandle* h = gxFileOpen(p.c_str(), 0);
  ASSERT_NE(h, nullptr);
  // The handle stands at 3, but after Attach Tell gives 0 and GetLine reads the whole word.
  ASSERT_EQ(gxFileSeek(h, 3, gxSeekStart), 3);
  DiskFileB f;
  ASSERT_EQ(f.Attach(h, DiskFileReadOnly), 0);
  EXPECT_EQ(f.FileLength(), 8);
  EXPECT_EQ(f.Tell(), 0);
  EXPECT_STREQ(f.Name(), "");
  EXPECT_EQ(f.Write("x", 1), DiskFileWriteError);
  UString s;
  EXPECT_EQ(f.GetLine(s), 1);
  EXPECT_EQ(s, "attached");
  // Attaching a null handle fails and leaves the object closed, ending the earlier attach.
  EXPECT_EQ(f.Attach(nullptr, DiskFileReadOnly), DiskFileOpenError);
  EXPECT_FALSE(f.IsOpen());
}

TEST_F(DiskFileTest, CloseResetsTheObject) {
  std::string p = Path("close.txt");
  WriteText(p, "abc");
  DiskFileB f(p.c_str(), DiskFileReadWrite);
  // Width and the EOF error from the short read are set here so that Close can be seen to clear
  // them.
  f.SetWidth(4);
  char buf[8];
  EXPECT_EQ(f.Read(buf, 8), DiskFileEOFError);
  EXPECT_EQ(f.Close(), 0);
  EXPECT_FALSE(f.IsOpen());
  EXPECT_FALSE(f.IsReady());
  EXPECT_FALSE(f.IsReadable());
  EXPECT_FALSE(f.IsWritable());
  EXPECT_EQ(f.FileLength(), 0);
  EXPECT_EQ(f.GetError(), 0);
  EXPECT_EQ(f.LastOperation(), DiskFileOpNone);
  EXPECT_EQ(f.LastReadCount(), 0u);
  EXPECT_STREQ(f.Name(), "");
  EXPECT_EQ(f.Close(), 0);
  // Reopening an open object closes the first file.
  ASSERT_EQ(f.Open(p.c_str(), DiskFileReadOnly), 0);
  ASSERT_EQ(f.Open(p.c_str(), DiskFileReadOnly), 0);
  EXPECT_EQ(f.Close(), 0);
}

TEST_F(DiskFileTest, LongNamesAreCutToTheNameField) {
  // Five folders of 200 characters each make the path longer than 1023 characters; Name keeps only
  // its first 1023.
  std::string folder = dir_;
  for (int i = 0; i < 5; ++i) {
    folder += "/" + std::string(200, static_cast<char>('a' + i));
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  }
  std::string p = folder + "/file.txt";
  ASSERT_GT(p.size(), 1023u);
  WriteText(p, "x");
  DiskFileB f;
  ASSERT_EQ(f.Open(p.c_str(), DiskFileReadOnly), 0);
  EXPECT_EQ(std::string(f.Name()), p.substr(0, 1023));
}

struct GetLineCase {
  const char* name;
  std::string contents;
  std::vector<std::string> lines;
};

TEST_F(DiskFileTest, GetLineSplitsLinesAsDocumented) {
  const std::string longLine(1000, 'L');
  // A lone CR ends the line and drops the rest up to the next LF ("ab\rcd\n" gives "ab"); after
  // "a\r" the "\r\n" is dropped the same way. The 1000-byte lines check that a line spanning
  // several reads is joined.
  const GetLineCase cases[] = {
      {"CR LF, last line without LF", "a=1\r\nb=2", {"a=1", "b=2"}},
      {"LF only, final LF", "a\nb\n", {"a", "b"}},
      {"blank lines count", "\n\nx\n", {"", "", "x"}},
      {"lone CR cuts the line", "ab\rcd\nef\n", {"ab", "ef"}},
      {"text after CR LF CR dropped", "a\r\r\nb", {"a", "b"}},
      {"line longer than a piece", longLine + "\nz", {longLine, "z"}},
      {"CR late in a long line", longLine + "\rjunk" + longLine + "\nz\n", {longLine, "z"}},
      {"NUL kept", std::string("a\0b\n", 4), {std::string("a\0b", 3)}},
      {"empty file", "", {}},
  };
  for (const GetLineCase& c : cases) {
    EXPECT_EQ(GetLines(c.contents), c.lines) << c.name;
  }
}

// After "one\n" the position is 4; the raw read of "two" stops before the LF, so the next GetLine
// gives an empty line.
TEST_F(DiskFileTest, GetLineLeavesThePositionAfterTheLineFeed) {
  std::string p = Path("pos.txt");
  WriteText(p, "one\ntwo\nthree");
  DiskFileB f(p.c_str(), DiskFileReadOnly);
  UString s;
  ASSERT_EQ(f.GetLine(s), 1);
  EXPECT_EQ(f.Tell(), 4);
  char buf[4] = {};
  EXPECT_EQ(f.Read(buf, 3), 0);
  EXPECT_STREQ(buf, "two");
  ASSERT_EQ(f.GetLine(s), 1);  // the LF alone
  EXPECT_EQ(s.length(), 0u);
  ASSERT_EQ(f.GetLine(s), 1);
  EXPECT_EQ(s, "three");
  EXPECT_EQ(f.GetLine(s), 0);
}

// The length was 3 at open, so the appended "def\n" is never read and "abc" comes back without a
// line feed.
TEST_F(DiskFileTest, GetLineStopsAtTheLengthRecordedAtOpen) {
  std::string p = Path("grow.txt");
  WriteText(p, "abc");
  DiskFileB f(p.c_str(), DiskFileReadOnly);
  std::ofstream(p, std::ios::binary | std::ios::app) << "def\n";
  UString s;
  ASSERT_EQ(f.GetLine(s), 1);
  EXPECT_EQ(s, "abc");
  EXPECT_EQ(f.GetLine(s), 0);
}

TEST_F(DiskFileTest, ReadLineCutsLongLinesAndFlagsThem) {
  std::string p = Path("readline.txt");
  std::string longLine(600, 'q');
  WriteText(p, "abcdef\nxy\r\n" + std::string("n\0l\n", 4) + longLine + "\nlast");
  DiskFileB f(p.c_str(), DiskFileReadOnly);
  char buf[4];
  int cut = -1;
  // A four-byte buffer holds three bytes and a NUL, so "abcdef" becomes "abc" with cut set, and
  // the rest of the line is consumed before "xy\r\n".
  ASSERT_EQ(f.ReadLine(buf, sizeof buf, &cut), 1);
  EXPECT_STREQ(buf, "abc");
  EXPECT_EQ(cut, 1);
  ASSERT_EQ(f.ReadLine(buf, sizeof buf, &cut), 1);
  EXPECT_STREQ(buf, "xy\r");  // the CR before the LF is kept
  EXPECT_EQ(cut, 0);
  ASSERT_EQ(f.ReadLine(buf, sizeof buf, &cut), 1);
  // Comparing four bytes includes the terminating NUL after "n\0l".
  EXPECT_EQ(std::memcmp(buf, "n\0l", 4), 0);
  EXPECT_EQ(cut, 1);  // a NUL byte is flagged
  char big[1024];
  ASSERT_EQ(f.ReadLine(big, sizeof big, &cut), 1);
  EXPECT_EQ(std::string(big), longLine);
  EXPECT_EQ(cut, 0);
  // The last line has no LF and is still returned; the call after it returns 0 with an empty
  // buffer and cut cleared.
  ASSERT_EQ(f.ReadLine(big, sizeof big, &cut), 1);
  EXPECT_STREQ(big, "last");
  EXPECT_EQ(f.ReadLine(big, sizeof big, &cut), 0);
  EXPECT_STREQ(big, "");
  EXPECT_EQ(cut, 0);
}

TEST_F(DiskFileTest, ReadLineConsumesTheRestOfACutLongLine) {
  std::string p = Path("cutlong.txt");
  WriteText(p, std::string(700, 'w') + "\nnext\n");
  DiskFileB f(p.c_str(), DiskFileReadOnly);
  char buf[10];
  int cut = 0;
  // Nine of the 700 'w' bytes fit in ten places; the other 691 and the LF are skipped, so the next
  // call gives "next".
  ASSERT_EQ(f.ReadLine(buf, sizeof buf, &cut), 1);
  EXPECT_EQ(std::string(buf), std::string(9, 'w'));
  EXPECT_EQ(cut, 1);
  ASSERT_EQ(f.ReadLine(buf, sizeof buf, &cut), 1);
  EXPECT_STREQ(buf, "next");
  EXPECT_EQ(cut, 0);
  // The file ends right after "next\n", so reading that line reaches the end.
  EXPECT_TRUE(f.IsEOF());
}

TEST_F(DiskFileTest, GetStringKeepsTheDelimiterAndStripsLineEnds) {
  std::string p = Path("getstring.txt");
  WriteText(p, "ab\r\ncdefgh;ij");
  DiskFileB f(p.c_str(), DiskFileReadOnly);
  char buf[16];
  // A null buffer or a size of 0 is refused before anything is read.
  EXPECT_EQ(f.GetString(nullptr, 4), DiskFileBufferError);
  EXPECT_EQ(f.GetString(buf, 0), DiskFileBufferError);
  ASSERT_EQ(f.GetString(buf, sizeof buf, '\n', 0), 0);
  EXPECT_STREQ(buf, "ab\r\n");
  // Only four places: three bytes and the NUL, no stripping.
  ASSERT_EQ(f.GetString(buf, 4, ';', 1), 0);
  EXPECT_STREQ(buf, "cde");
  ASSERT_EQ(f.GetString(buf, sizeof buf, ';', 0), 0);
  EXPECT_STREQ(buf, "fgh;");
  // The end of the file ends the text without an error.
  ASSERT_EQ(f.GetString(buf, sizeof buf, ';', 0), 0);
  EXPECT_STREQ(buf, "ij");

  ASSERT_EQ(f.Rewind(), 0);
  // With stripping, the CR and LF of "ab\r\n" become NULs, so the five bytes compared are "ab" and
  // three zeros.
  ASSERT_EQ(f.GetString(buf, sizeof buf, '\n', 1), 0);
  EXPECT_EQ(std::memcmp(buf, "ab\0\0", 5), 0);
}

TEST_F(DiskFileTest, FlushOnlyActsOnWritableFiles) {
  std::string p = Path("flush.txt");
  WriteText(p, "x");
  DiskFileB r(p.c_str(), DiskFileReadOnly);
  // A read-only file has nothing to flush, and Flush still returns 0.
  EXPECT_EQ(r.Flush(), 0);
  // Opened at the end, so "y" is appended after "x" and the file ends at 2.
  DiskFileB w(p.c_str(), DiskFileReadWrite, 0, DiskFilePositionEnd);
  EXPECT_EQ(w.Write("y", 1), 0);
  EXPECT_EQ(w.Flush(), 0);
  EXPECT_EQ(w.Rewind(1), 0);
  EXPECT_EQ(w.SeekToEnd(1), 0);
  EXPECT_EQ(w.Tell(), 2);
  EXPECT_EQ(ReadText(p), "xy");
}

}  // namespace
