// Page layout and printing of a print job: cards (one block per record,
// every field in full) or a table (one row per record), each page with its
// header and footer.
//
// Page units: the printout maps its device context with
// MapScreenSizeToPaper, so one unit is one screen pixel at the screen's
// resolution and the origin is the paper's top-left corner; millimetres
// become units through the screen resolution / 25.4 (96 dpi when the
// resolution reads below 1).
//
// A preview makes two printouts (screen and print-from-preview) that share
// one TLMRPrintPlan: the first to lay out stores its pages there, and the
// other takes them when its paper size is within 1%, so both paginate alike.
#ifndef TULMORA_OUTPUT_PRINT_TLMR_PRINTOUT_H
#define TULMORA_OUTPUT_PRINT_TLMR_PRINTOUT_H

#include <wx/font.h>
#include <wx/print.h>

#include <memory>
#include <vector>

#include "output/print/print_job.h"

class wxDC;
class wxWindow;
class wxPrintData;

class PrintTextMeter;

// A table's wrapped cell texts: rows[0] holds per column the wrapped label
// lines, rows[1 + k] per column the wrapped lines of row k. The texts are
// overwritten when it is destroyed.
struct PrintCellLines {
  PrintCellLines() = default;
  PrintCellLines(const PrintCellLines&) = delete;
  PrintCellLines& operator=(const PrintCellLines&) = delete;
  ~PrintCellLines();
  std::vector<std::vector<std::vector<wxString>>> rows;
};

// The pagination shared by the printouts of one run. The pages and cell
// texts are laid out once and shared, never copied.
struct TLMRPrintPlan {
  std::shared_ptr<const std::vector<PrintPage>> pages;
  // Table layout: the record field of each printed column, its left edge
  // and width in units, and the wrapped cell texts.
  std::vector<int> columns;
  std::vector<double> columnX;
  std::vector<double> columnWidth;
  std::shared_ptr<const PrintCellLines> cellLines;
  // Card layout: width of the label column.
  double labelWidth = 0;
  double paperWidth = 0;
  double paperHeight = 0;
  bool valid = false;
};

// Wraps text to width with the font currently set on dc: paragraphs at LF,
// words at single spaces (runs of spaces survive inside a line), words
// longer than the line cut by characters. The limit is 0.97 x width, at
// least 10 units. Every paragraph gives at least one line. The same wrap as
// PrintTextMeter::Wrap (print_text_meter.h), which the layout uses.
std::vector<wxString> WrapPrintText(wxDC& dc, const wxString& text, double width);

// The width WrapPrintText needs to keep a text of text_width on one line:
// text_width / 0.97, a hair more against rounding.
double WrapWidthFor(double text_width);


class TLMRPrintout : public wxPrintout {
 public:
  explicit TLMRPrintout(const PrintJob& job);
  ~TLMRPrintout() override;

  void OnPreparePrinting() override;
  bool HasPage(int page) override;
  bool OnPrintPage(int page) override;
  void GetPageInfo(int* minPage, int* maxPage, int* selPageFrom, int* selPageTo) override;

  // For tests: the pages laid out, and the content rectangle.
  const std::vector<PrintPage>& Pages() const;
  int PageCount() const { return pages_ ? static_cast<int>(pages_->size()) : 0; }
  double BodyTop() const { return body_top_; }
  double BodyBottom() const { return body_bottom_; }
  double BodyLineHeight() const { return body_height_; }
  const std::vector<double>& ColumnWidths() const { return column_width_; }
  // The table's wrapped cell texts (empty for cards).
  const PrintCellLines& CellLines() const;
  double ContentWidth() const { return right_ - left_; }
  // The pages drawn so far (OnPrintPage calls that drew one), and the texts
  // the last layout measured on the device context.
  int PagesDrawn() const { return pages_drawn_; }
  long Measured() const { return measured_; }

 private:
  void ComputePageMetrics();
  void SetupFonts();
  // Between records of the layout: the job's run_events; false once it
  // stopped the work.
  bool KeepGoing();
  void LayoutCards(PrintTextMeter& meter);
  void LayoutTable(PrintTextMeter& meter);
  void ClosePage(PrintPage& page);
  void DrawHeaderFooter(int page);
  double MmX(double mm) const { return mm * mm_x_; }
  double MmY(double mm) const { return mm * mm_y_; }

  PrintJob job_;
  std::shared_ptr<const std::vector<PrintPage>> pages_;
  std::vector<PrintPage> laying_out_;  // the pages while the layout makes them
  std::vector<int> columns_;
  std::vector<double> column_x_;
  std::vector<double> column_width_;
  std::shared_ptr<const PrintCellLines> cell_lines_;
  double label_width_ = 0;

  wxFont body_font_, bold_font_, heading_font_, small_font_, title_font_;
  bool prepared_ = false;
  int pages_drawn_ = 0;
  long measured_ = 0;
  double left_ = 0, top_ = 0, right_ = 0, bottom_ = 0;
  double body_top_ = 0, body_bottom_ = 0;
  double mm_x_ = 1.0, mm_y_ = 1.0;
  double body_height_ = 0, heading_height_ = 0, small_height_ = 0, title_height_ = 0;
};

// Prints or previews the job for a document whose print data is print_data
// (the paper and orientation of the job are stored into it; after a
// successful print it becomes the printer's data; a file the print went to
// is readable and writable by its owner only). A job without rows
// shows "There are no records to print." and prints nothing. A preview
// window is kept by document (any value that names it) until it is
// closed, so ClosePrintPreviews can close it with its document.
void RunPrintJob(wxWindow* parent, wxPrintData& print_data, PrintJob& job, bool preview,
                 const void* document = nullptr);

// Closes the open preview windows of a document (null: of every document),
// so no decrypted text stays on screen after the document closes or the
// program locks. Returns the number closed.
int ClosePrintPreviews(const void* document);

// The number of preview windows open for a document (null: for any).
int OpenPrintPreviews(const void* document);

#endif  // TULMORA_OUTPUT_PRINT_TLMR_PRINTOUT_H
