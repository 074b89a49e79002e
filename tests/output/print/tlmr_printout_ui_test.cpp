// The page layout measured on a real device context, and a real print to
// the CUPS-PDF printer read back with pdftotext.
#include "output/print/tlmr_printout.h"
#include "output/print/print_text_meter.h"
#include "tests/support/cups_pdf_lock.h"
#include "tests/support/ui_wait.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <wx/app.h>
#include <wx/bitmap.h>
#include <wx/dcmemory.h>
#include <wx/filename.h>
#include <wx/print.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>

namespace {

// A printout drawn onto a bitmap the size of a Letter page at 96 dpi.
struct PaperDC {
  wxBitmap bitmap{816, 1056};
  wxMemoryDC dc{bitmap};

  void Attach(TLMRPrintout& out) {
    out.SetDC(&dc);
    out.SetPPIScreen(96, 96);
    out.SetPPIPrinter(96, 96);
    out.SetPageSizePixels(816, 1056);
    out.SetPaperRectPixels(wxRect(0, 0, 816, 1056));
    out.SetPageSizeMM(216, 279);
  }
};

PrintJob MakeJob(int rows, const wxString& notes, int layout) {
  PrintJob job;
  job.settings.layout = layout;
  const char* labels[] = {"Title", "Username", "Password", "Previous Password",
                          "Security Questions", "Account Information", "Website Link", "Notes"};
  for (int i = 0; i < 8; ++i) job.labels[i] = labels[i];
  for (int r = 0; r < rows; ++r) {
    PrintJobRow row;
    row.fields[0] = wxString::Format("Record title %02d", r);
    row.fields[1] = wxString::Format("user%d@example.org", r);
    row.fields[7] = notes;
    job.rows.push_back(row);
  }
  job.title = "Home";
  job.info = "records";
  job.date = "2026-12-13 10:00";
  return job;
}

wxString Lines(int n) {
  wxString text;
  for (int i = 0; i < n; ++i) text << wxString::Format("note line %d\n", i);
  return text;
}

// Which pages hold items of record r (card layout).
std::set<int> PagesOf(const TLMRPrintout& out, int r) {
  std::set<int> pages;
  for (int p = 0; p < out.PageCount(); ++p)
    for (const PrintItem& item : out.Pages()[p])
      if (item.kind == kPrintCardLine && item.index == r) pages.insert(p);
  return pages;
}

TEST(PrintLayoutTest, WrapCutsLongWordsAndKeepsEmptyParagraphs) {
  PaperDC paper;
  paper.dc.SetFont(*wxNORMAL_FONT);
  const std::vector<wxString> lines =
      WrapPrintText(paper.dc, "short words here\n\n" + wxString('x', 200), 150);
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(lines[0], "short words here");
  EXPECT_EQ(lines[1], "");
  wxString joined;
  for (size_t i = 2; i < lines.size(); ++i) {
    EXPECT_LE(paper.dc.GetTextExtent(lines[i]).x, 0.97 * 150) << lines[i];
    joined << lines[i];
  }
  EXPECT_EQ(joined, wxString('x', 200));
  // Runs of spaces survive inside a line; every text gives a line.
  EXPECT_EQ(WrapPrintText(paper.dc, "a  b", 400), std::vector<wxString>{"a  b"});
  EXPECT_EQ(WrapPrintText(paper.dc, "", 400), std::vector<wxString>{""});
}

TEST(PrintLayoutTest, CardsThatFitAPageAreNeverSplit) {
  PrintJob job = MakeJob(12, Lines(12), kPrintLayoutCards);
  PaperDC paper;
  TLMRPrintout out(job);
  paper.Attach(out);
  out.OnPreparePrinting();
  ASSERT_GT(out.PageCount(), 1);
  for (int r = 0; r < 12; ++r) EXPECT_EQ(PagesOf(out, r).size(), 1u) << "record " << r;
  // Every item lies inside the body.
  for (const PrintPage& page : out.Pages())
    for (const PrintItem& item : page)
      if (item.kind == kPrintCardLine) {
        EXPECT_GE(item.y, out.BodyTop() - 0.01);
        EXPECT_LE(item.y + item.height, out.BodyBottom() + 0.01);
      }
}

TEST(PrintLayoutTest, ATallCardContinuesUnderContinuedHeadingsWithItsLabelAgain) {
  PrintJob job = MakeJob(2, Lines(150), kPrintLayoutCards);
  PaperDC paper;
  TLMRPrintout out(job);
  paper.Attach(out);
  out.OnPreparePrinting();
  ASSERT_GE(out.PageCount(), 3);
  int continued = 0;
  for (int p = 1; p < out.PageCount(); ++p) {
    const PrintPage& page = out.Pages()[p];
    ASSERT_FALSE(page.empty());
    if (page[0].line.style == 2) {
      ++continued;
      EXPECT_TRUE(page[0].line.text.EndsWith(" (continued)")) << page[0].line.text;
      EXPECT_TRUE(page[0].line.text.StartsWith("Record title 0")) << page[0].line.text;
      ASSERT_GE(page.size(), 2u);
      EXPECT_EQ(page[1].line.firstLine, 1);  // the label is printed again
    }
  }
  EXPECT_GE(continued, 2);
}

TEST(PrintLayoutTest, TableRowsTallerThanAPageSplitAndEveryPageRepeatsTheHeader) {
  PrintJob job = MakeJob(3, Lines(120), kPrintLayoutTable);
  PaperDC paper;
  TLMRPrintout out(job);
  paper.Attach(out);
  out.OnPreparePrinting();
  ASSERT_GE(out.PageCount(), 3);
  int parts_of_row0 = 0;
  for (const PrintPage& page : out.Pages()) {
    ASSERT_FALSE(page.empty());
    EXPECT_EQ(page[0].kind, kPrintTableHeader);
    for (const PrintItem& item : page)
      if (item.kind == kPrintTableRow && item.index == 1) ++parts_of_row0;
  }
  EXPECT_GE(parts_of_row0, 2);
  // Columns fill the content width exactly.
  double sum = 0;
  for (double w : out.ColumnWidths()) sum += w;
  EXPECT_NEAR(sum, out.ContentWidth(), 0.5);
}

// A table of four columns whose notes are far wider than the page: every
// other column gets little more than its minimum.
PrintJob WideTable() {
  PrintJob job;
  job.settings.layout = kPrintLayoutTable;
  for (int f = 0; f < 8; ++f) job.settings.fields[f] = (f == 0 || f == 1 || f == 6 || f == 7);
  const char* labels[] = {"Title", "Username", "Password", "Previous Password",
                          "Security Questions", "Account Information", "Website Link", "Notes"};
  for (int i = 0; i < 8; ++i) job.labels[i] = labels[i];
  for (int r = 0; r < 6; ++r) {
    PrintJobRow row;
    row.fields[0] = wxString::Format("Mail %d", r);
    row.fields[1] = "alice";
    row.fields[6] = "https://mail.example";
    row.fields[7] = "These notes run on and on well past what any page could hold on one line, "
                    "so that the notes column takes the width the other columns leave";
    job.rows.push_back(row);
  }
  job.title = "Wide table";
  job.info = "6 records, passwords not printed";
  job.date = "2026-12-14 10:00";
  return job;
}

// The text again from its wrapped lines: a line break stands where a space
// was, so a word cut in two comes back with a space inside.
wxString Rejoined(const std::vector<wxString>& lines) {
  wxString text;
  for (size_t i = 0; i < lines.size(); ++i) text << (i > 0 ? " " : "") << lines[i];
  return text;
}

TEST(PrintLayoutTest, ATableTooWideForThePageCutsNoWordThatFitsItsShare) {
  PrintJob job = WideTable();
  PaperDC paper;
  TLMRPrintout out(job);
  paper.Attach(out);
  out.OnPreparePrinting();
  const std::vector<double>& widths = out.ColumnWidths();
  ASSERT_EQ(widths.size(), 4u);
  double sum = 0;
  for (double w : widths) sum += w;
  EXPECT_NEAR(sum, out.ContentWidth(), 0.5);
  // Each label's words and each value's words fit the page's share of a
  // column, so none is cut: the lines give the text back with its spaces.
  const std::vector<int> columns = {0, 1, 6, 7};
  const PrintCellLines& cells = out.CellLines();
  ASSERT_EQ(cells.rows.size(), 1 + job.rows.size());
  for (size_t c = 0; c < columns.size(); ++c) {
    EXPECT_EQ(Rejoined(cells.rows[0][c]), job.labels[columns[c]]) << "label of column " << c;
    for (size_t k = 0; k < job.rows.size(); ++k) {
      EXPECT_EQ(Rejoined(cells.rows[1 + k][c]), job.rows[k].fields[columns[c]])
          << "row " << k << " column " << c;
    }
  }
  // The notes still wrap at spaces.
  EXPECT_GT(cells.rows[1][3].size(), 2u);
}

TEST(PrintLayoutTest, AWordWiderThanThePagesShareIsStillCut) {
  PrintJob job = WideTable();
  job.rows[0].fields[6] = "https://mail.example.org/a/rather/long/path/that/no/column/can/hold";
  PaperDC paper;
  TLMRPrintout out(job);
  paper.Attach(out);
  out.OnPreparePrinting();
  const std::vector<wxString>& lines = out.CellLines().rows[1][2];
  ASSERT_GE(lines.size(), 2u);
  wxString joined;
  for (const wxString& line : lines) joined << line;
  EXPECT_EQ(joined, job.rows[0].fields[6]);
}

TEST(PrintLayoutTest, APreviewsSecondPrintoutTakesThePlanOfTheFirst) {
  PrintJob job = MakeJob(30, Lines(3), kPrintLayoutCards);
  job.plan = std::make_shared<TLMRPrintPlan>();
  PaperDC paper;
  TLMRPrintout first(job);
  paper.Attach(first);
  first.OnPreparePrinting();
  ASSERT_TRUE(job.plan->valid);
  // A copy of the job whose rows were emptied still paginates like the first:
  // the pages come from the shared plan.
  PrintJob copy = job;
  copy.rows.resize(1);
  TLMRPrintout second(copy);
  paper.Attach(second);
  second.OnPreparePrinting();
  EXPECT_EQ(second.PageCount(), first.PageCount());
  EXPECT_TRUE(second.OnPrintPage(1));
  EXPECT_FALSE(second.OnPrintPage(second.PageCount() + 1));
}

// The PDFs in the CUPS-PDF printer's folder for this user, with when each
// was last written.
using PdfFolder = std::map<std::filesystem::path, std::filesystem::file_time_type>;

std::filesystem::path PdfFolderPath() {
  const passwd* pw = getpwuid(getuid());
  return std::filesystem::path(pw ? pw->pw_dir : "/root") / "PDF";
}

PdfFolder PdfsNow() {
  PdfFolder pdfs;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(PdfFolderPath(), ec)) {
    if (entry.path().extension() == ".pdf") pdfs[entry.path()] = entry.last_write_time(ec);
  }
  return pdfs;
}

// True when the file at path is a whole PDF: the writer has put its
// end-of-file mark (possibly followed by a line break) at the end.
bool WholePdf(const std::filesystem::path& path) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return false;
  char tail[32] = {};
  size_t n = 0;
  if (std::fseek(f, -static_cast<long>(sizeof tail), SEEK_END) != 0) std::fseek(f, 0, SEEK_SET);
  n = std::fread(tail, 1, sizeof tail, f);
  std::fclose(f);
  return std::string(tail, n).find("%%EOF") != std::string::npos;
}

// The PDF the CUPS-PDF printer writes for this user after before was taken:
// a file not in before, or written again since (a job of the same title
// takes the same name), once it is whole. Another test's PDF written just
// before is not it. Empty when none comes within two minutes.
std::string WaitForPdf(const PdfFolder& before) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  while (std::chrono::steady_clock::now() < end) {
    for (const auto& [path, written] : PdfsNow()) {
      const auto was = before.find(path);
      if ((was == before.end() || was->second != written) && WholePdf(path)) return path;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return std::string();
}

// What a shell command printed.
std::string CommandOutput(const std::string& command) {
  std::string text;
  FILE* p = popen(command.c_str(), "r");
  if (!p) return text;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) text.append(buffer, n);
  pclose(p);
  return text;
}

// GTK's printing waits for the CUPS scheduler without end when it is not
// there: check first, so a missing set-up fails at once with its reason.
bool CupsPdfPrinterReady(std::string* why) {
  if (CommandOutput("lpstat -r 2>&1").find("scheduler is running") == std::string::npos) {
    *why = "the CUPS scheduler is not running (scripts/start-cups starts it)";
    return false;
  }
  if (CommandOutput("lpstat -v PDF 2>&1").find("cups-pdf:") == std::string::npos) {
    *why = "there is no CUPS-PDF printer named PDF (scripts/start-cups adds it)";
    return false;
  }
  return true;
}

// Prints the job to the CUPS-PDF printer; the text of the PDF, or empty.
std::string PrintToPdf(PrintJob job, int* pages, long* measured = nullptr) {
  std::string why;
  if (!CupsPdfPrinterReady(&why)) {
    ADD_FAILURE() << why;
    return std::string();
  }
  CupsPdfLock one_print_at_a_time;
  const PdfFolder before = PdfsNow();
  wxPrintData data;
  data.SetPaperId(wxPAPER_A4);
  wxPrintDialogData dialog(data);
  wxPrinter printer(&dialog);
  job.plan = std::make_shared<TLMRPrintPlan>();
  TLMRPrintout out(job);
  if (!printer.Print(nullptr, &out, false)) {
    ADD_FAILURE() << "is the CUPS-PDF printer set up?";
    return std::string();
  }
  *pages = out.PageCount();
  if (measured != nullptr) *measured = out.Measured();
  const std::string pdf = WaitForPdf(before);
  if (pdf.empty()) {
    ADD_FAILURE() << "no PDF from the CUPS-PDF printer";
    return std::string();
  }
  const std::string text = CommandOutput("pdftotext -layout '" + pdf + "' -");
  if (const char* keep = std::getenv("TULMORA_KEEP_PDF")) {
    std::filesystem::copy_file(pdf, std::string(keep) + "/" + std::to_string(job.settings.layout) +
                                        ".pdf", std::filesystem::copy_options::overwrite_existing);
  }
  std::filesystem::remove(pdf);
  return text;
}

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST(PrintToPdfTest, ATablePrintCarriesItsHeaderFooterEveryTitleOnceAndPasswordsOnlyWhenAsked) {
  PrintJob job = MakeJob(40, Lines(4), kPrintLayoutTable);
  job.title = "Tulmora print test";
  job.settings.fields[2] = 1;
  for (int r = 0; r < 40; ++r) job.rows[r].fields[2] = wxString::Format("s3cr3t-%02d", r);
  job.info = "40 records, PASSWORDS ARE PRINTED";
  int pages = 0;
  const std::string text = PrintToPdf(job, &pages);
  ASSERT_GE(pages, 3) << text;
  EXPECT_NE(text.find("Tulmora print test"), std::string::npos);
  EXPECT_NE(text.find("2026-12-13 10:00"), std::string::npos);
  EXPECT_NE(text.find("PASSWORDS ARE PRINTED"), std::string::npos);
  // The header row on every page, the footer on each.
  EXPECT_EQ(Count(text, "Username"), static_cast<size_t>(pages)) << text;
  for (int p = 1; p <= pages; ++p) {
    EXPECT_EQ(Count(text, "Page " + std::to_string(p) + " of " + std::to_string(pages)), 1u)
        << "page " << p;
  }
  // Every record once (titles wrap in their narrow column: "Record" above
  // "title NN"), with its password.
  for (int r = 0; r < 40; ++r) {
    const std::string n = wxString::Format("%02d", r).ToStdString();
    EXPECT_EQ(Count(text, "title " + n), 1u) << "record " << r;
    EXPECT_EQ(Count(text, "s3cr3t-" + n), 1u) << "record " << r;
  }

  // The same records without the password field print no password.
  job.settings.fields[2] = 0;
  job.info = "40 records, passwords not printed";
  const std::string without = PrintToPdf(job, &pages);
  ASSERT_FALSE(without.empty());
  EXPECT_EQ(without.find("s3cr3t-"), std::string::npos);
  EXPECT_NE(without.find("user39@"), std::string::npos) << without;
}

TEST(PrintToPdfTest, ATableTooWideForThePagePrintsItsLabelsAndLinksWhole) {
  PrintJob job = WideTable();
  int pages = 0;
  const std::string text = PrintToPdf(job, &pages);
  ASSERT_FALSE(text.empty());
  // Every label and every link whole on the paper, once per page or row.
  for (const char* label : {"Username", "Website", "Notes"}) {
    EXPECT_EQ(Count(text, label), static_cast<size_t>(pages)) << label << "\n" << text;
  }
  EXPECT_EQ(Count(text, "https://mail.example"), job.rows.size()) << text;
}

TEST(PrintToPdfTest, EstimatedWidthsPrintWhatMeasuringEveryLinePrints) {
  // Texts whose lines end near the limit on the printer's own measuring:
  // kerning pairs, ligatures, runs of spaces, long words, other scripts.
  const char* const kTexts[] = {
      "Notes about this account with words that wrap near the end of a line, and more words "
      "after them so that a second line starts",
      "AVAVAVAVAVAV AVAVAV T.T.T.T. Yo Yo Yo Te Te LT LT P. P. Y. r, r. office affluent "
      "difficult fjord ffi ffl fi fl ff WWWW WWWW iiii iiii",
      "  leading and  double  spaces  and a veryveryveryveryveryveryveryveryveryverylongword "
      "in the middle",
      "Z\xC3\xBCrich M\xC3\xBCller \xC3\x85ngstr\xC3\xB6m \xE2\x82\xAC\xE2\x80\x94 "
      "\xE5\xAF\x86\xE7\xA0\x81 mixed with plain words to wrap",
      "https://www.example.com/login/some/rather/long/path?with=query&and=more and words",
  };
  for (int layout : {kPrintLayoutCards, kPrintLayoutTable}) {
    PrintJob job = MakeJob(30, "", layout);
    for (int f = 0; f < 8; ++f) job.settings.fields[f] = f != 2 && f != 3;
    for (int r = 0; r < 30; ++r) {
      for (int f = 4; f < 8; ++f) {
        job.rows[r].fields[f] = wxString::FromUTF8(kTexts[(r + f) % 5]).Mid(r % 7);
      }
    }
    int estimated_pages = 0, measured_pages = 0;
    long estimated_count = 0, measured_count = 0;
    const std::string estimated = PrintToPdf(job, &estimated_pages, &estimated_count);
    PrintTextMeter::UseEstimates(false);
    const std::string measured = PrintToPdf(job, &measured_pages, &measured_count);
    PrintTextMeter::UseEstimates(true);
    ASSERT_FALSE(estimated.empty());
    EXPECT_EQ(estimated_pages, measured_pages);
    EXPECT_EQ(estimated, measured) << "layout " << layout;
    // The printer's measuring was mostly spared.
    EXPECT_LT(estimated_count * 2, measured_count) << estimated_count << " of " << measured_count;
  }
}

TEST(PrintToPdfTest, CardsCarryEveryRecordWithItsLabelsAndNotesOnce) {
  PrintJob job = MakeJob(14, Lines(6), kPrintLayoutCards);
  job.title = "Tulmora card print";
  int pages = 0;
  const std::string text = PrintToPdf(job, &pages);
  ASSERT_GE(pages, 2) << text;
  EXPECT_NE(text.find("Tulmora card print"), std::string::npos);
  for (int p = 1; p <= pages; ++p) {
    EXPECT_EQ(Count(text, "Page " + std::to_string(p) + " of " + std::to_string(pages)), 1u)
        << "page " << p;
  }
  for (int r = 0; r < 14; ++r) {
    const std::string n = wxString::Format("%02d", r).ToStdString();
    EXPECT_EQ(Count(text, "Record title " + n), 1u) << "record " << r << "\n" << text;
    EXPECT_EQ(Count(text, "user" + std::to_string(r) + "@example.org"), 1u) << "record " << r;
  }
  // Each card shows its notes whole: six lines for each of the fourteen.
  EXPECT_EQ(Count(text, "note line 0"), 14u);
  EXPECT_EQ(Count(text, "note line 5"), 14u);
  // The card labels stand beside the values; the password was not chosen.
  EXPECT_GE(Count(text, "Username"), 14u);
  EXPECT_EQ(text.find("Previous Password"), std::string::npos);
}

}  // namespace

namespace {


// The shown preview window and its screen printout.
wxPreviewFrame* ShownPreview() {
  for (wxWindow* w : wxTopLevelWindows) {
    if (auto* frame = dynamic_cast<wxPreviewFrame*>(w)) {
      if (frame->IsShown() && !frame->IsBeingDeleted()) return frame;
    }
  }
  return nullptr;
}
TLMRPrintout* PreviewPrintout(wxPreviewFrame* frame) {
  if (frame == nullptr || frame->GetControlBar() == nullptr) return nullptr;
  wxPrintPreviewBase* preview = frame->GetControlBar()->GetPrintPreview();
  return preview ? dynamic_cast<TLMRPrintout*>(preview->GetPrintout()) : nullptr;
}

TEST(PrintPreviewTest, PreviewsCloseWithTheirDocument) {
  int first = 0, second = 0;  // stand-ins for two documents
  wxPrintData data;
  PrintJob a = MakeJob(3, "notes", kPrintLayoutCards);
  PrintJob b = MakeJob(3, "notes", kPrintLayoutTable);
  RunPrintJob(nullptr, data, a, true, &first);
  RunPrintJob(nullptr, data, b, true, &second);
  ASSERT_EQ(OpenPrintPreviews(&first), 1);
  ASSERT_EQ(OpenPrintPreviews(nullptr), 2);
  EXPECT_EQ(ClosePrintPreviews(&first), 1);
  EXPECT_TRUE(uitest::WaitUntil([&] { return OpenPrintPreviews(&first) == 0; }));
  EXPECT_EQ(OpenPrintPreviews(&second), 1);
  // Locking closes every preview.
  EXPECT_EQ(ClosePrintPreviews(nullptr), 1);
  EXPECT_TRUE(uitest::WaitUntil([&] { return OpenPrintPreviews(nullptr) == 0; }));
}

}  // namespace

#include "tests/support/modal_answer.h"
#include "tests/support/screenshot.h"

namespace {

TEST(PrintPreviewTest, AnEmptyJobSaysThereIsNothingToPrint) {
  ModalAnswerHook hook(wxID_OK);
  wxPrintData data;
  PrintJob job = MakeJob(0, "", kPrintLayoutCards);
  RunPrintJob(nullptr, data, job, true, nullptr);
  ASSERT_EQ(hook.Seen().size(), 1u);
  EXPECT_EQ(hook.Seen()[0].title, "Print");
  EXPECT_EQ(hook.Seen()[0].message, "There are no records to print.");
  EXPECT_EQ(OpenPrintPreviews(nullptr), 0);
}

}  // namespace

namespace {

// Writes the preview window's image for a person to look at when
// TULMORA_SCREENSHOTS names a folder.
TEST(PrintPreviewTest, Screenshot) {
  if (test_screenshot::Folder() == nullptr) GTEST_SKIP() << "TULMORA_SCREENSHOTS not set";
  wxPrintData data;
  data.SetPaperId(wxPAPER_A4);
  int document = 0;
  for (int layout : {kPrintLayoutCards, kPrintLayoutTable}) {
    PrintJob job = MakeJob(8, Lines(3), layout);
    job.title = "Tulmora preview";
    RunPrintJob(nullptr, data, job, true, &document);
    // Shown on screen with its first page drawn.
    ASSERT_TRUE(uitest::WaitUntil([] {
      wxPreviewFrame* frame = ShownPreview();
      TLMRPrintout* printout = PreviewPrintout(frame);
      return frame != nullptr && frame->IsShownOnScreen() && printout != nullptr &&
             printout->PagesDrawn() > 0;
    }));
    wxPreviewFrame* preview = ShownPreview();
    preview->Update();
    EXPECT_TRUE(test_screenshot::Save(
        test_screenshot::PathOf("preview_" + std::to_string(layout) + ".png"),
        preview->GetScreenRect()));
    ClosePrintPreviews(&document);
    ASSERT_TRUE(uitest::WaitUntil([&] { return OpenPrintPreviews(&document) == 0; }));
  }
}

}  // namespace
