#include "output/print/print_settings.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "storage/io_cause.h"
#include "tests/support/folder_write_fault.h"
#include "tests/support/temp_dir.h"

namespace {

class PrintSettingsFileTest : public TempDirTest {
 protected:
  wxString File() const { return wxString::FromUTF8(Path("print_settings.txt")); }
};

TEST(PrintSettingsTextTest, DefaultsFormatAsTheFileShowsThem) {
  EXPECT_EQ(FormatPrintSettings(PrintSettings()),
            "layout=0 records=0 fields=11001111 paper=1 landscape=0 margins=13,13,13,13 "
            "header=1 info=1 date=1 pages=1 shading=1");
}

struct TextCase {
  const char* text;
  const char* expected;  // FormatPrintSettings after applying text to the defaults
};

class PrintSettingsTextCases : public ::testing::TestWithParam<TextCase> {};

TEST_P(PrintSettingsTextCases, ApplyReadsEachKeyByItsRule) {
  PrintSettings s;
  ApplyPrintSettingsText(wxString::FromUTF8(GetParam().text), s);
  EXPECT_EQ(FormatPrintSettings(s), wxString::FromUTF8(GetParam().expected)) << GetParam().text;
}

INSTANTIATE_TEST_SUITE_P(
    Table, PrintSettingsTextCases,
    ::testing::Values(
        // fields=0 turns off field 0 only; the rest keep their values.
        TextCase{"fields=0", "layout=0 records=0 fields=01001111 paper=1 landscape=0 "
                             "margins=13,13,13,13 header=1 info=1 date=1 pages=1 shading=1"},
        TextCase{"records=5 layout=2", "layout=0 records=0 fields=11001111 paper=1 landscape=0 "
                                       "margins=13,13,13,13 header=1 info=1 date=1 pages=1 "
                                       "shading=1"},
        // Only the bottom margin is a whole number from 3 to 60.
        TextCase{"margins=2,61,x,20", "layout=0 records=0 fields=11001111 paper=1 landscape=0 "
                                      "margins=13,13,13,20 header=1 info=1 date=1 pages=1 "
                                      "shading=1"},
        // Runs of spaces, unknown keys, a repeated key takes its last value,
        // values read from their leading digits, a paper id kept as given.
        TextCase{"  layout=1   records=2 bogus=7 paper=9 paper=12x landscape=5 header=0 "
                 "info=abc date=0 pages=0 shading=0 fields=1111111111",
                 "layout=1 records=2 fields=11111111 paper=12 landscape=1 margins=13,13,13,13 "
                 "header=0 info=0 date=0 pages=0 shading=0"},
        // A comma after a backslash does not split: "6\,7" is one bad item.
        TextCase{"margins=6\\,7,8,9,10", "layout=0 records=0 fields=11001111 paper=1 "
                                         "landscape=0 margins=13,8,9,10 header=1 info=1 date=1 "
                                         "pages=1 shading=1"},
        TextCase{"records=-1 layout=1x", "layout=1 records=0 fields=11001111 paper=1 "
                                         "landscape=0 margins=13,13,13,13 header=1 info=1 "
                                         "date=1 pages=1 shading=1"}));

TEST_F(PrintSettingsFileTest, MissingFileHasNoLineAndLeavesTheRecord) {
  PrintSettings s;
  s.layout = 1;
  EXPECT_FALSE(LoadPrintSettings(File(), s, "/db/home.ehd"));
  EXPECT_EQ(s.layout, 1);
}

TEST_F(PrintSettingsFileTest, SaveThenLoadFindsTheExactPathOnly) {
  PrintSettings s;
  s.layout = 1;
  s.fields[2] = 1;
  s.margins[3] = 25;
  SavePrintSettings(File(), s, "/db/Home.ehd");
  EXPECT_EQ(ModeOf(Path("print_settings.txt")) & 0777, 0600u);
  EXPECT_EQ(ReadText(Path("print_settings.txt")),
            "/db/Home.ehd\tlayout=1 records=0 fields=11101111 paper=1 landscape=0 "
            "margins=13,13,13,25 header=1 info=1 date=1 pages=1 shading=1\n");
  PrintSettings read;
  EXPECT_TRUE(LoadPrintSettings(File(), read, "/db/Home.ehd"));
  EXPECT_EQ(FormatPrintSettings(read), FormatPrintSettings(s));
  // Another spelling of the path is another database.
  PrintSettings other;
  EXPECT_FALSE(LoadPrintSettings(File(), other, "/db/home.ehd"));
}

// A file that cannot be written is left exactly as it was, and the caller
// learns why (and prints all the same).
TEST_F(PrintSettingsFileTest, AFileThatCannotBeWrittenIsLeftAsItWasWithTheCause) {
  ASSERT_EQ(SavePrintSettings(File(), PrintSettings(), "/db/a.ehd"), 0);
  const std::string before = ReadText(Path("print_settings.txt"));
  PrintSettings changed;
  changed.layout = 1;
  for (const int error_number : {ENOSPC, EIO, EROFS}) {
    SCOPED_TRACE(gxIoCauseText(error_number));
    FolderWriteFault fault(Path(""), error_number);
    int system_error = 0;
    EXPECT_EQ(SavePrintSettings(File(), changed, "/db/a.ehd", &system_error), -1);
    EXPECT_EQ(system_error, error_number);
    EXPECT_GT(fault.injected(), 0);
  }
  EXPECT_EQ(ReadText(Path("print_settings.txt")), before);
  // No line of its own (no database path): nothing to write, no failure.
  int system_error = -1;
  EXPECT_EQ(SavePrintSettings(File(), changed, "", &system_error), 0);
  EXPECT_EQ(system_error, 0);
}

TEST_F(PrintSettingsFileTest, CrLfAndEmptyLinesAreAcceptedAndWrittenBackWithLf) {
  WriteText(Path("print_settings.txt"),
            "\r\n/a.ehd\tlayout=1\r\n\n\n/b.ehd\tfields=0 \t\r\n/c.ehd\r\n");
  PrintSettings a;
  EXPECT_TRUE(LoadPrintSettings(File(), a, "/a.ehd"));
  EXPECT_EQ(a.layout, 1);
  PrintSettings c;
  EXPECT_TRUE(LoadPrintSettings(File(), c, "/c.ehd"));  // a line without settings
  EXPECT_EQ(FormatPrintSettings(c), FormatPrintSettings(PrintSettings()));
  SavePrintSettings(File(), PrintSettings(), "/a.ehd");
  EXPECT_EQ(ReadText(Path("print_settings.txt")),
            "/b.ehd\tfields=0\n/c.ehd\n/a.ehd\t" +
                std::string(FormatPrintSettings(PrintSettings()).utf8_str()) + "\n");
}

TEST_F(PrintSettingsFileTest, SaveKeepsTheNewestTwoHundredOtherLinesAndAppendsItsOwn) {
  std::string text;
  for (int i = 1; i <= 201; ++i) text += "/db/" + std::to_string(i) + ".ehd\tlayout=1\n";
  WriteText(Path("print_settings.txt"), text);
  SavePrintSettings(File(), PrintSettings(), "/db/new.ehd");
  const std::string after = ReadText(Path("print_settings.txt"));
  // The oldest line (the first) goes; the newest stay, in file order.
  EXPECT_EQ(after.find("/db/1.ehd\t"), std::string::npos);
  EXPECT_EQ(after.find("/db/2.ehd\t"), 0u);
  EXPECT_NE(after.find("/db/201.ehd\t"), std::string::npos);
  EXPECT_LT(after.find("/db/200.ehd\t"), after.find("/db/201.ehd\t"));
  EXPECT_EQ(after.rfind("/db/new.ehd\t"), after.find("/db/new.ehd\t"));
  EXPECT_EQ(after.substr(after.rfind('\n', after.size() - 2) + 1, 12), "/db/new.ehd\t");
  // Saving a database already in the file moves its line to the end.
  SavePrintSettings(File(), PrintSettings(), "/db/2.ehd");
  const std::string again = ReadText(Path("print_settings.txt"));
  EXPECT_EQ(again.find("/db/2.ehd\t"), again.rfind("/db/2.ehd\t"));
  EXPECT_EQ(again.substr(again.rfind('\n', again.size() - 2) + 1, 10), "/db/2.ehd\t");
}

TEST_F(PrintSettingsFileTest, PathsThatWouldBreakTheLinesAreNeverWritten) {
  SavePrintSettings(File(), PrintSettings(), "/db/a.ehd");
  const std::string before = ReadText(Path("print_settings.txt"));
  PrintSettings s;
  s.layout = 1;
  for (const char* path : {"/db/x\tlayout=1.ehd", "/db/x\n/db/a.ehd\tlayout=1 .ehd",
                           "/db/x\r.ehd", ""}) {
    SavePrintSettings(File(), s, wxString::FromUTF8(path));
    EXPECT_EQ(ReadText(Path("print_settings.txt")), before) << path;
    PrintSettings read;
    EXPECT_FALSE(LoadPrintSettings(File(), read, wxString::FromUTF8(path)));
  }
  PrintSettings a;
  ASSERT_TRUE(LoadPrintSettings(File(), a, "/db/a.ehd"));
  EXPECT_EQ(a.layout, 0);
}

// Kinds of bytes that are not UTF-8, each alone on another database's line.
struct DamagedLine {
  const char* name;
  std::string bytes;
};
const DamagedLine kDamagedLines[] = {
    {"above U+10FFFF", "/db/\xF4\x96\xB6\x94.ehd\tlayout=1"},
    {"lone continuation byte", "/db/\x80.ehd\tlayout=1"},
    {"overlong slash", "/db/\xC0\xAF.ehd\tlayout=1"},
    {"encoded surrogate", "/db/\xED\xA0\x80.ehd\tlayout=1"},
    {"cut sequence", "/db/\xE2\x82.ehd\tlayout=1"},
    {"code page 1252 text", "/db/M\xFCller.ehd\tlayout=1"},
    {"zero byte", std::string("/db/z\0.ehd\tlayout=1", 19)},
    {"damaged settings", "/db/good-path.ehd\tlayout=1 \xFF"},
};

// A damaged line costs no other line anything: the lines around it are
// read, and a save keeps every line, the damaged one byte for byte, so the
// file never comes back shorter.
TEST_F(PrintSettingsFileTest, ADamagedLineIsPassedOverAndKept) {
  for (const DamagedLine& damaged : kDamagedLines) {
    SCOPED_TRACE(damaged.name);
    const std::string before = "/db/a.ehd\tlayout=1 landscape=1\n" + damaged.bytes +
                               "\n/db/b.ehd\tlayout=1 margins=20,20,20,20\n";
    WriteText(Path("print_settings.txt"), before);
    PrintSettings a, b;
    EXPECT_TRUE(LoadPrintSettings(File(), a, "/db/a.ehd"));
    EXPECT_EQ(a.landscape, 1);
    EXPECT_TRUE(LoadPrintSettings(File(), b, "/db/b.ehd"));
    EXPECT_EQ(b.margins[0], 20);
    PrintSettings none;
    EXPECT_FALSE(LoadPrintSettings(File(), none, "/db/good-path.ehd"));
    EXPECT_EQ(FormatPrintSettings(none), FormatPrintSettings(PrintSettings()));

    PrintSettings c;
    c.layout = 1;
    SavePrintSettings(File(), c, "/db/c.ehd");
    const std::string after = ReadText(Path("print_settings.txt"));
    EXPECT_EQ(after, before + "/db/c.ehd\t" + std::string(FormatPrintSettings(c).utf8_str()) +
                         "\n");
    PrintSettings again;
    EXPECT_TRUE(LoadPrintSettings(File(), again, "/db/b.ehd"));
    EXPECT_EQ(again.margins[0], 20);
  }
}

// A database's own damaged line is replaced by its new one on the next save.
TEST_F(PrintSettingsFileTest, ADamagedLineOfTheSavedDatabaseIsReplaced) {
  WriteText(Path("print_settings.txt"),
            "/db/a.ehd\tlayout=1 \xF4\x96\xB6\x94\n/db/b.ehd\tlayout=1\n");
  PrintSettings a;
  EXPECT_FALSE(LoadPrintSettings(File(), a, "/db/a.ehd"));
  SavePrintSettings(File(), PrintSettings(), "/db/a.ehd");
  EXPECT_EQ(ReadText(Path("print_settings.txt")),
            "/db/b.ehd\tlayout=1\n/db/a.ehd\t" +
                std::string(FormatPrintSettings(PrintSettings()).utf8_str()) + "\n");
}

// The plain steps give what the file functions write and read.
TEST(PrintSettingsBytesTest, FindAndMakeWorkOnBytes) {
  std::string bytes;
  PrintSettings s;
  s.paper = kPaperA4;
  ASSERT_TRUE(MakePrintSettingsFile("/x.ehd\tlayout=1\r\n\xFF\n", s,
                                    wxString::FromUTF8("/db/\xC3\xA9.ehd"), bytes));
  EXPECT_EQ(bytes, "/x.ehd\tlayout=1\n\xFF\n/db/\xC3\xA9.ehd\t" +
                       std::string(FormatPrintSettings(s).utf8_str()) + "\n");
  PrintSettings read;
  EXPECT_TRUE(FindPrintSettings(bytes, read, wxString::FromUTF8("/db/\xC3\xA9.ehd")));
  EXPECT_EQ(read.paper, kPaperA4);
  EXPECT_FALSE(MakePrintSettingsFile(bytes, s, "/db/\t.ehd", bytes));
  EXPECT_TRUE(bytes.empty());
}

TEST(PrintSettingsPathTest, LivesBesideTheConfigurationFile) {
  EXPECT_EQ(PrintSettingsPath("/home/u/.tulmora/tulmora.ini"),
            "/home/u/.tulmora/print_settings.txt");
  EXPECT_EQ(PrintSettingsPath("/etc/x/other.cfg"), "/etc/x/print_settings.txt");
}

}  // namespace
