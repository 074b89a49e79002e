/*
 * Lays out a PrintJob's rows into pages of positioned items and draws those pages on the
 * printout's DC. The items are either card blocks of labelled field lines or a table of wrapped
 * cells. OnPreparePrinting derives margins and fonts in logical units, then lays out with a
 * PrintTextMeter. It can instead reuse the TLMRPrintPlan that the preview's two printouts share,
 * when the paper size matches; OnPrintPage only replays the stored items. Layout calls KeepGoing
 * between rows, so job.run_events can stop it. RunPrintJob either opens a preview frame, tracked
 * in a weak list that OpenPrintPreviews and ClosePrintPreviews consult, or runs the printer dialog
 * directly.
 */
#include "output/print/tlmr_printout.h"

#include "appservices/command_hold.h"
#include "appservices/icons/icon_bundles.h"
#include "output/print/print_file_mode.h"
#include "output/print/print_text_meter.h"

#include <wx/dc.h>
#include <wx/msgdlg.h>
#include <wx/printdlg.h>
#include <wx/settings.h>
#include <wx/tokenzr.h>
#include <wx/weakref.h>

#include <algorithm>
#include <cmath>

namespace {

// Leaves font set on dc. The height of "Ag" covers both an ascender and a descender, which makes
// it a line height.
double TextHeight(wxDC& dc, const wxFont& font, const wxString& text = "Ag") {
  dc.SetFont(font);
  wxCoord w = 0, h = 0;
  dc.GetTextExtent(text, &w, &h);
  return h;
}

// The first line of a text (before its first LF).
wxString FirstLine(const wxString& text) { return text.BeforeFirst('\n'); }

// Drops the fraction toward zero rather than rounding, so 12.9 becomes 12.
int Truncate(double v) { return static_cast<int>(v); }

// The preview windows that are open, with the document each shows. A weak
// reference empties itself when its window is destroyed.
struct OpenPreview {
  // Only compared against other pointers here, never dereferenced.
  const void* document;
  wxWeakRef<wxPreviewFrame> frame;
};
std::vector<OpenPreview>& Previews() {
  static std::vector<OpenPreview> previews;
  return previews;
}
// Drops the entries whose weak reference has emptied because their frame was destroyed.
void ForgetClosedPreviews() {
  std::vector<OpenPreview>& list = Previews();
  list.erase(std::remove_if(list.begin(), list.end(),
                            [](const OpenPreview& p) { return p.frame.get() == nullptr; }),
             list.end());
}

// A preview whose Print button prints as RunPrintJob does: a file the print
// goes to is readable and writable by its owner only.
// The printer dialog runs a modal loop inside the preview's own button
// handler: the preview's document is held meanwhile, so that the lock (which
// closes the preview with its document) waits until printing is over.
class OwnerOnlyPrintPreview : public wxPrintPreview {
 public:
  OwnerOnlyPrintPreview(wxPrintout* printout, wxPrintout* printout_for_printing,
                        wxPrintDialogData* data, const void* document)
      : wxPrintPreview(printout, printout_for_printing, data), document_(document) {}

  // The hold lives to the end of the function, so restricting the output file also happens while
  // the document is held. The owner-only scope covers only the printer's own run.
  bool Print(bool interactive) override {
    wxPrintout* printout = GetPrintoutForPrinting();
    if (printout == nullptr) return false;
    CommandHold hold(document_);
    wxPrinter printer(&GetPrintDialogData());
    bool printed = false;
    {
      OwnerOnlyFiles owner_only;
      printed = printer.Print(GetFrame(), printout, interactive);
    }
    // Reads the data from the printer's copy, which holds the choices made in its dialog,
    // including any output file.
    if (printed) RestrictPrintOutputFile(printer.GetPrintDialogData().GetPrintData());
    return printed;
  }

 private:
  const void* document_;
};

}  // namespace

// Inverts the 0.97 factor of PrintTextMeter::Wrap, so a text of text_width fits a wrap of the
// returned width. The tiny extra absorbs floating rounding. For example, 97 gives 100 + 0.000097.
double WrapWidthFor(double text_width) {
  return text_width / 0.97 + 1e-6 * std::max(1.0, text_width);
}

// A meter made for this one call, so no measurements carry over between calls.
std::vector<wxString> WrapPrintText(wxDC& dc, const wxString& text, double width) {
  PrintTextMeter meter(dc);
  return meter.Wrap(text, width);
}

TLMRPrintout::TLMRPrintout(const PrintJob& job) : wxPrintout(job.title), job_(job) {}

TLMRPrintout::~TLMRPrintout() = default;

// Every stored cell line is wiped when the last owner of the shared lines lets go of them.
PrintCellLines::~PrintCellLines() {
  for (auto& row : rows) {
    for (auto& cell : row) {
      for (wxString& line : cell) WipeText(line);
    }
  }
}

// Returns an empty static when no table lines exist, as with cards or before preparing.
const PrintCellLines& TLMRPrintout::CellLines() const {
  static const PrintCellLines kNone;
  return cell_lines_ ? *cell_lines_ : kNone;
}

const std::vector<PrintPage>& TLMRPrintout::Pages() const {
  static const std::vector<PrintPage> kNone;
  return pages_ ? *pages_ : kNone;
}

// After MapScreenSizeToPaper, one logical unit is a screen pixel at paper scale, so a millimetre
// is ppi / 25.4 units: 3.78 at 96 ppi. Margins are measured from the paper edge and then clamped
// to the printable page rectangle. OnPrintPage repeats this before each page is drawn.
void TLMRPrintout::ComputePageMetrics() {
  MapScreenSizeToPaper();
  int ppi_x = 0, ppi_y = 0;
  GetPPIScreen(&ppi_x, &ppi_y);
  if (ppi_x < 1) ppi_x = 96;
  if (ppi_y < 1) ppi_y = 96;
  mm_x_ = ppi_x / 25.4;
  mm_y_ = ppi_y / 25.4;
  const PrintSettings& s = job_.settings;
  const wxRect paper = GetLogicalPaperRect();
  left_ = paper.x + s.margins[0] * mm_x_;
  top_ = paper.y + s.margins[1] * mm_y_;
  right_ = paper.x + paper.width - s.margins[2] * mm_x_;
  bottom_ = paper.y + paper.height - s.margins[3] * mm_y_;
  const wxRect page = GetLogicalPageRect();
  left_ = std::max(left_, static_cast<double>(page.x));
  top_ = std::max(top_, static_cast<double>(page.y));
  right_ = std::min(right_, static_cast<double>(page.x + page.width));
  bottom_ = std::min(bottom_, static_cast<double>(page.y + page.height));
  // Text is drawn without a filled background, over any row shading.
  if (wxDC* dc = GetDC()) dc->SetBackgroundMode(wxBRUSHSTYLE_TRANSPARENT);
}

// The body line height aims at 11.4 pt at screen resolution: 15.2 units at 96 ppi. Starting from
// 9.5 pt, at most two corrections scale the size by target / measured height, stopping within
// 0.8..1.25. For example, 12 units measured gives q 1.27 and a size of about 12.03. The other
// fonts keep their ratio to 9.5 through f.
void TLMRPrintout::SetupFonts() {
  wxDC* dc = GetDC();
  wxFont font = wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT);
  double size = 9.5;
  int ppi_x = 0, ppi_y = 0;
  GetPPIScreen(&ppi_x, &ppi_y);
  const double target = (ppi_y < 1 ? 96 : ppi_y) * 11.4 / 72.0;
  for (int attempt = 0; attempt < 2; ++attempt) {
    font.SetFractionalPointSize(size);
    const double h = TextHeight(*dc, font);
    // A zero height would make q infinite; the current size is kept instead.
    if (h < 1) break;
    const double q = target / h;
    if (q > 0.8 && q < 1.25) break;
    size *= q;
  }
  body_font_ = font;
  body_font_.SetFractionalPointSize(size);
  bold_font_ = body_font_;
  bold_font_.SetNumericWeight(700);
  const double f = size / 9.5;
  heading_font_ = bold_font_;
  heading_font_.SetFractionalPointSize(11 * f);
  title_font_ = bold_font_;
  title_font_.SetFractionalPointSize(12 * f);
  small_font_ = body_font_;
  small_font_.SetFractionalPointSize(8 * f);
  // Heights are measured only after every size is final.
  body_height_ = TextHeight(*dc, body_font_);
  heading_height_ = TextHeight(*dc, heading_font_);
  small_height_ = TextHeight(*dc, small_font_);
  title_height_ = TextHeight(*dc, title_font_);
}

void TLMRPrintout::OnPreparePrinting() {
  // Without a DC, prepared_ stays false and OnPrintPage draws nothing.
  if (GetDC() == nullptr) return;
  ComputePageMetrics();
  SetupFonts();
  const PrintSettings& s = job_.settings;
  body_top_ = top_;
  // The body band lies below the title, the info line and a 3 mm gap, and above the page-number
  // line and its 2 mm.
  if (s.header) body_top_ += title_height_;
  if (s.info) body_top_ += small_height_;
  if (s.header || s.info) body_top_ += MmY(3);
  body_bottom_ = bottom_;
  if (s.pages) body_bottom_ -= MmY(2) + small_height_;
  // The band always holds at least three body lines, even if its bottom then passes the lower
  // margin.
  if (body_bottom_ - body_top_ < 3 * body_height_) body_bottom_ = body_top_ + 3 * body_height_;

  if (!job_.plan) job_.plan = std::make_shared<TLMRPrintPlan>();
  TLMRPrintPlan& plan = *job_.plan;
  const wxRect paper = GetLogicalPaperRect();
  // Sizes within 1% count as equal. The two printouts RunPrintJob makes share one plan: the second
  // reuses the first's pages when the paper matches, and lays out again otherwise.
  const auto close = [](double a, double b) { return std::fabs(a - b) <= 0.01 * std::fabs(b); };
  if (plan.valid && close(paper.width, plan.paperWidth) && close(paper.height, plan.paperHeight)) {
    pages_ = plan.pages;
    columns_ = plan.columns;
    column_x_ = plan.columnX;
    column_width_ = plan.columnWidth;
    cell_lines_ = plan.cellLines;
    label_width_ = plan.labelWidth;
    prepared_ = true;
    return;
  }
  // Collects the pages ClosePage closes during this layout.
  laying_out_.clear();
  cell_lines_.reset();
  PrintTextMeter meter(*GetDC());
  if (s.layout == kPrintLayoutTable) {
    LayoutTable(meter);
  } else {
    LayoutCards(meter);
  }
  measured_ = meter.Measured();
  // At least one page exists, even when nothing was laid out.
  if (laying_out_.empty()) laying_out_.emplace_back();
  pages_ = std::make_shared<const std::vector<PrintPage>>(std::move(laying_out_));
  laying_out_.clear();
  prepared_ = true;
  // A layout cut short is not kept for the other printout.
  if (job_.stopped) return;
  plan.pages = pages_;
  plan.columns = columns_;
  plan.columnX = column_x_;
  plan.columnWidth = column_width_;
  plan.cellLines = cell_lines_;
  plan.labelWidth = label_width_;
  plan.paperWidth = paper.width;
  plan.paperHeight = paper.height;
  plan.valid = true;
}

// Moves the page into the list and clears it, so the caller keeps filling the same variable.
void TLMRPrintout::ClosePage(PrintPage& page) {
  laying_out_.push_back(std::move(page));
  page.clear();
}

// Once stopped, run_events is not called again. Without run_events, the layout always continues.
bool TLMRPrintout::KeepGoing() {
  if (!job_.stopped && job_.run_events && !job_.run_events()) job_.stopped = true;
  return !job_.stopped;
}

// The label column holds the widest checked label of fields 1..7 with its colon, plus 3 mm, capped
// at 40% of the content width. For example, a widest label of 120 at 96 ppi gives about 131.3.
void TLMRPrintout::LayoutCards(PrintTextMeter& meter) {
  const PrintSettings& s = job_.settings;
  const double content = right_ - left_;
  meter.SetFont(bold_font_);
  double widest = 0;
  for (int f = 1; f < 8; ++f) {
    if (s.fields[f]) widest = std::max(widest, meter.Width(job_.labels[f] + ":"));
  }
  label_width_ = std::min(widest + MmX(3), 0.4 * content);

  PrintPage page;
  double y = body_top_;
  const int count = static_cast<int>(job_.rows.size());
  for (int r = 0; r < count && KeepGoing(); ++r) {
    const PrintJobRow& row = job_.rows[r];
    std::vector<PrintLine> lines;
    // Field 0, when checked, is the heading; otherwise the heading is "Record n", counted from 1.
    // Headings use style 0 and field lines style 1, with firstLine marking the wrapped line that
    // carries the label.
    wxString heading = s.fields[0] ? row.fields[0] : wxString::Format("Record %d", r + 1);
    meter.SetFont(heading_font_);
    bool first = true;
    for (wxString& text : meter.Wrap(heading, content)) {
      lines.push_back(PrintLine{r, 0, 0, first ? 1 : 0, text});
      // Each wrapped string is wiped once copied into its line.
      WipeText(text);
      first = false;
    }
    WipeText(heading);
    meter.SetFont(body_font_);
    for (int f = 1; f < 8; ++f) {
      if (!s.fields[f] || row.fields[f].empty()) continue;
      first = true;
      for (wxString& text : meter.Wrap(row.fields[f], content - label_width_)) {
        lines.push_back(PrintLine{r, 1, f, first ? 1 : 0, text});
        WipeText(text);
        first = false;
      }
    }
    const auto height_of = [this](const PrintLine& l) {
      return l.style == 1 ? body_height_ : heading_height_;
    };
    double block = 0;
    for (const PrintLine& l : lines) block += height_of(l);
    // A block that would overflow, but fits an empty page, starts a new page unless this one is
    // still empty. A longer block starts here and is split line by line below.
    if (y > body_top_ && y + block > body_bottom_ && block <= body_bottom_ - body_top_) {
      ClosePage(page);
      y = body_top_;
    }
    for (PrintLine& line : lines) {
      const double h = height_of(line);
      // A split continues under a style 2 heading: the record's first heading line plus "
      // (continued)". Setting firstLine on a field line redraws its label on the new page.
      if (y + h > body_bottom_ && y > body_top_) {
        ClosePage(page);
        y = body_top_;
        PrintItem cont;
        cont.kind = kPrintCardLine;
        cont.index = r;
        cont.y = y;
        cont.height = heading_height_;
        wxString text = s.fields[0] ? FirstLine(row.fields[0])
                                    : wxString::Format("Record %d", r + 1);
        text += " (continued)";
        cont.line = PrintLine{r, 2, 0, 0, text};
        WipeText(text);
        page.push_back(std::move(cont));
        y += heading_height_;
        if (line.style == 1) line.firstLine = 1;
      }
      PrintItem item;
      item.kind = kPrintCardLine;
      item.index = r;
      item.y = y;
      item.height = h;
      item.line = std::move(line);
      page.push_back(std::move(item));
      y += h;
    }
    // The rule sits in the middle of the 3 mm gap. The gap is added only between records, not
    // after the last one.
    PrintItem rule;
    rule.kind = kPrintCardRule;
    rule.index = r;
    rule.y = y + MmY(1.5);
    rule.height = MmY(3);
    page.push_back(rule);
    if (r + 1 < count) y += MmY(3);
  }
  if (!page.empty()) ClosePage(page);
}

void TLMRPrintout::LayoutTable(PrintTextMeter& meter) {
  const PrintSettings& s = job_.settings;
  // The columns are the checked fields in field order, or field 0 alone when none is checked.
  columns_.clear();
  for (int f = 0; f < 8; ++f) {
    if (s.fields[f]) columns_.push_back(f);
  }
  if (columns_.empty()) columns_.push_back(0);
  const size_t n = columns_.size();
  const double gap = MmX(3);

  // A column is wide enough for a text when the wrap's width (0.97 of the
  // column less the gap) holds it: the minimum holds the column's longest
  // word, of its label or of any row, so that the wrap cuts no word the
  // column's minimum was made for; the natural width holds its widest line.
  std::vector<double> minimum(n, 0), natural(n, 0);
  for (size_t c = 0; c < n; ++c) {
    const int f = columns_[c];
    meter.SetFont(bold_font_);
    // Label words split at spaces, with empty tokens skipped, so runs of spaces give no empty
    // words.
    wxStringTokenizer words(job_.labels[f], " ", wxTOKEN_STRTOK);
    while (words.HasMoreTokens()) minimum[c] = std::max(minimum[c], meter.Width(words.GetNextToken()));
    natural[c] = meter.Width(job_.labels[f]);
    // The widest line (split at LF) and the widest word (split at spaces
    // too) of the field in every row.
    meter.SetFont(body_font_);
    // The first pass offers every LF-separated line of the field and the second every word. Each
    // pass offers the same pieces in two rounds, as BeginWidest requires; empty pieces are never
    // offered.
    for (const bool by_word : {false, true}) {
      meter.BeginWidest();
      for (int round = 0; round < 2; ++round) {
        for (const PrintJobRow& row : job_.rows) {
          if (!KeepGoing()) break;
          const wxString& text = row.fields[f];
          const size_t length = text.length();
          size_t begin = 0;
          for (size_t i = 0; i <= length; ++i) {
            if (i < length && text[i] != '\n' && !(by_word && text[i] == ' ')) continue;
            if (i > begin) meter.OfferWidest(round, text, begin, i);
            begin = i + 1;
          }
        }
      }
      double& width = by_word ? minimum[c] : natural[c];
      width = std::max(width, meter.Widest());
    }
    // Both widths become column widths: the wrap width that holds the text, plus the gap between
    // columns.
    minimum[c] = WrapWidthFor(minimum[c]) + gap;
    natural[c] = WrapWidthFor(natural[c]) + gap;
  }
  // When the natural widths fit, the surplus is shared in proportion to them: naturals 100 and 300
  // with W 600 give 150 and 450. Otherwise each column gets min(minimum, W / n, natural), so the
  // bases never exceed W. What remains is shared in proportion to natural - base.
  const double W = right_ - left_;
  double N = 0;
  for (double v : natural) N += v;
  // Keeps the divisor below positive.
  if (!(N > 0)) N = 1;
  column_width_.assign(n, 0);
  if (W >= N) {
    for (size_t c = 0; c < n; ++c) column_width_[c] = natural[c] + (W - N) * natural[c] / N;
  } else {
    std::vector<double> base(n);
    double base_sum = 0, extra_sum = 0;
    for (size_t c = 0; c < n; ++c) {
      base[c] = std::min({minimum[c], W / static_cast<double>(n), natural[c]});
      base_sum += base[c];
      extra_sum += natural[c] - base[c];
    }
    // For example, W 300 with minimums 60 and 80 and naturals 100 and 300 gives bases 60 and 80.
    // The remaining 160 is split 40 : 220, giving about 84.6 and 215.4.
    for (size_t c = 0; c < n; ++c) {
      column_width_[c] = extra_sum == 0
                             ? base[c]
                             : base[c] + (natural[c] - base[c]) * (W - base_sum) / extra_sum;
    }
  }
  column_x_.assign(n, left_);
  for (size_t c = 1; c < n; ++c) column_x_[c] = column_x_[c - 1] + column_width_[c - 1];

  auto cell_lines = std::make_shared<PrintCellLines>();
  std::vector<std::vector<std::vector<wxString>>>& cell_rows = cell_lines->rows;
  // Entry 0 holds the header labels and entry 1 + k holds row k, matching the index of the row's
  // PrintItems used when drawing.
  cell_rows.assign(1 + job_.rows.size(), {});
  meter.SetFont(bold_font_);
  size_t header_lines = 1;
  cell_rows[0].resize(n);
  for (size_t c = 0; c < n; ++c) {
    cell_rows[0][c] = meter.Wrap(job_.labels[columns_[c]], column_width_[c] - gap);
    header_lines = std::max(header_lines, cell_rows[0][c].size());
  }
  // The header height is its line count times the body height plus 1.5 mm. new_page repeats the
  // header at the top of every page.
  const double header_height = header_lines * body_height_ + MmY(1.5);
  PrintItem header;
  header.kind = kPrintTableHeader;
  header.index = -1;
  header.lineCount = static_cast<int>(header_lines);
  header.y = body_top_;
  header.height = header_height;

  PrintPage page;
  page.push_back(header);
  double y = body_top_ + header_height;
  const auto new_page = [&]() {
    ClosePage(page);
    page.push_back(header);
    y = body_top_ + header_height;
  };
  meter.SetFont(body_font_);
  for (size_t k = 0; k < job_.rows.size() && KeepGoing(); ++k) {
    std::vector<std::vector<wxString>>& cells = cell_rows[1 + k];
    cells.resize(n);
    size_t lines = 1;
    for (size_t c = 0; c < n; ++c) {
      cells[c] = meter.Wrap(job_.rows[k].fields[columns_[c]], column_width_[c] - gap);
      lines = std::max(lines, cells[c].size());
    }
    const double row_height = lines * body_height_ + MmY(1.2);
    // A row that would overflow, but fits an empty page below the header, moves whole to a new
    // page.
    if (y + row_height > body_bottom_ &&
        row_height <= body_bottom_ - (body_top_ + header_height)) {
      new_page();
    }
    size_t placed = 0;
    double last = 0;
    // A taller row is split: each part takes as many lines as fit above the bottom (at least one),
    // and the rest goes to a new page. For example, 50 units left, a 15-unit line and 4.5 units of
    // padding give 3 lines. y then advances by the last part's height.
    while (placed < lines) {
      double fit = std::floor((body_bottom_ - y - MmY(1.2)) / body_height_);
      size_t take = fit < 1 ? 1 : static_cast<size_t>(fit);
      take = std::min(take, lines - placed);
      PrintItem part;
      part.kind = kPrintTableRow;
      part.index = static_cast<int>(1 + k);
      part.firstLine = static_cast<int>(placed);
      part.lineCount = static_cast<int>(take);
      part.y = y;
      part.height = take * body_height_ + MmY(1.2);
      part.line.record = static_cast<int>(k);
      page.push_back(part);
      placed += take;
      last = part.height;
      if (placed < lines) new_page();
    }
    y += last;
  }
  // The last page is always closed, even when it holds only the header.
  ClosePage(page);
  cell_lines_ = std::move(cell_lines);
}

bool TLMRPrintout::HasPage(int page) { return page >= 1 && page <= PageCount(); }

// Offers every page; when no page exists, the range still reports page 1.
void TLMRPrintout::GetPageInfo(int* minPage, int* maxPage, int* selPageFrom, int* selPageTo) {
  const int last = std::max(1, PageCount());
  *minPage = 1;
  *maxPage = last;
  *selPageFrom = 1;
  *selPageTo = last;
}

bool TLMRPrintout::OnPrintPage(int page) {
  wxDC* dc = GetDC();
  // False for an unprepared printout or a page outside 1..PageCount.
  if (dc == nullptr || !prepared_ || page < 1 || page > PageCount()) return false;
  ComputePageMetrics();
  const PrintSettings& s = job_.settings;
  const std::vector<std::vector<std::vector<wxString>>>* cell_rows =
      cell_lines_ ? &cell_lines_->rows : nullptr;
  for (const PrintItem& item : Pages()[page - 1]) {
    dc->SetTextForeground(*wxBLACK);
    switch (item.kind) {
      case kPrintCardLine:
        // A field's grey bold label is drawn only on its first line, at the left margin. The value
        // goes at label_width_ from the margin.
        if (item.line.style == 1) {
          if (item.line.firstLine) {
            dc->SetFont(bold_font_);
            dc->SetTextForeground(wxColour(85, 85, 85));
            dc->DrawText(job_.labels[item.line.field] + ":", Truncate(left_), Truncate(item.y));
            dc->SetTextForeground(*wxBLACK);
          }
          dc->SetFont(body_font_);
          dc->DrawText(item.line.text, Truncate(left_ + label_width_), Truncate(item.y));
        } else {
          dc->SetFont(heading_font_);
          dc->DrawText(item.line.text, Truncate(left_), Truncate(item.y));
        }
        break;
      case kPrintCardRule:
        dc->SetPen(wxPen(wxColour(190, 190, 190), 1, wxPENSTYLE_SOLID));
        dc->DrawLine(Truncate(left_), Truncate(item.y), Truncate(right_), Truncate(item.y));
        break;
      case kPrintTableHeader:
      case kPrintTableRow: {
        const bool header = item.kind == kPrintTableHeader;
        // Shades every second record by its zero-based number. The header gets a darker fill.
        const bool shaded = !header && s.shading && (item.line.record % 2) == 1;
        if (header || shaded) {
          dc->SetPen(*wxTRANSPARENT_PEN);
          dc->SetBrush(wxBrush(header ? wxColour(225, 225, 225) : wxColour(242, 242, 242)));
          dc->DrawRectangle(Truncate(left_), Truncate(item.y), Truncate(right_ - left_),
                            Truncate(item.height));
        }
        dc->SetFont(header ? bold_font_ : body_font_);
        const size_t entry = header ? 0 : static_cast<size_t>(item.index);
        // Each offset is half of the row's padding: 1.5 mm for the header and 1.2 mm for rows.
        const double dy = header ? MmY(0.75) : MmY(0.6);
        if (cell_rows != nullptr && entry < cell_rows->size()) {
          for (size_t c = 0; c < (*cell_rows)[entry].size() && c < column_x_.size(); ++c) {
            const std::vector<wxString>& lines = (*cell_rows)[entry][c];
            // Draws this part's lines firstLine onward in every column, stopping in a column whose
            // cell has fewer lines.
            for (int j = 0; j < item.lineCount; ++j) {
              const size_t at = static_cast<size_t>(item.firstLine + j);
              if (at >= lines.size()) break;
              dc->DrawText(lines[at], Truncate(column_x_[c] + MmX(1.5)),
                           Truncate(item.y + dy + j * body_height_));
            }
          }
        }
        // The line under the header is darker than the lines between rows.
        const int grey = header ? 110 : 190;
        dc->SetPen(wxPen(wxColour(grey, grey, grey), 1, wxPENSTYLE_SOLID));
        dc->DrawLine(Truncate(left_), Truncate(item.y + item.height), Truncate(right_),
                     Truncate(item.y + item.height));
        break;
      }
      default:
        break;
    }
  }
  DrawHeaderFooter(page);
  ++pages_drawn_;
  return true;
}

// Draws in the margins' box rather than the body band. The date is right-aligned at the baseline
// area of the title line and appears only with the header. The info line turns red when the
// settings print passwords. A rule follows 1 mm below, and the page number is centred at the
// bottom margin.
void TLMRPrintout::DrawHeaderFooter(int page) {
  wxDC* dc = GetDC();
  const PrintSettings& s = job_.settings;
  double y = top_;
  dc->SetTextForeground(*wxBLACK);
  if (s.header) {
    dc->SetFont(title_font_);
    dc->DrawText(job_.title, Truncate(left_), Truncate(y));
    if (s.date) {
      dc->SetFont(small_font_);
      wxCoord w = 0, h = 0;
      dc->GetTextExtent(job_.date, &w, &h);
      dc->DrawText(job_.date, Truncate(right_ - w), Truncate(y + title_height_ - h));
    }
    y += title_height_;
  }
  if (s.info) {
    dc->SetFont(small_font_);
    dc->SetTextForeground(s.PrintsPasswords() ? wxColour(160, 0, 0) : wxColour(80, 80, 80));
    dc->DrawText(job_.info, Truncate(left_), Truncate(y));
    dc->SetTextForeground(*wxBLACK);
    y += small_height_;
  }
  if (s.header || s.info) {
    dc->SetPen(wxPen(wxColour(150, 150, 150), 1, wxPENSTYLE_SOLID));
    dc->DrawLine(Truncate(left_), Truncate(y + MmY(1)), Truncate(right_), Truncate(y + MmY(1)));
  }
  if (s.pages) {
    dc->SetFont(small_font_);
    const wxString text = wxString::Format("Page %d of %d", page, PageCount());
    wxCoord w = 0, h = 0;
    dc->GetTextExtent(text, &w, &h);
    dc->DrawText(text, Truncate(left_ + (right_ - left_ - w) / 2), Truncate(bottom_ - h));
  }
}

// A null document counts every open preview.
int OpenPrintPreviews(const void* document) {
  ForgetClosedPreviews();
  int n = 0;
  for (const OpenPreview& p : Previews()) {
    if (document == nullptr || p.document == document) ++n;
  }
  return n;
}

int ClosePrintPreviews(const void* document) {
  ForgetClosedPreviews();
  int closed = 0;
  for (const OpenPreview& p : Previews()) {
    // A null document closes every preview. Otherwise only the previews of that document are
    // closed.
    if (document != nullptr && p.document != document) continue;
    if (wxPreviewFrame* frame = p.frame.get()) {
      // Closed as the user would close it: that ends its modality (other
      // windows are enabled again) and destroys it with its printouts and
      // their texts when the event loop next runs idle.
      frame->Close(true);
      ++closed;
    }
  }
  ForgetClosedPreviews();
  return closed;
}

void RunPrintJob(wxWindow* parent, wxPrintData& print_data, PrintJob& job, bool preview,
                 const void* document) {
  // Nothing is printed or previewed without rows; a message says so instead.
  if (job.rows.empty()) {
    wxMessageBox("There are no records to print.", "Print", wxOK | wxICON_INFORMATION, parent);
    return;
  }
  // Paper and orientation go into print_data before it is copied into the dialog data that both
  // paths use.
  print_data.SetPaperId(static_cast<wxPaperSize>(job.settings.paper));
  print_data.SetOrientation(job.settings.landscape ? wxLANDSCAPE : wxPORTRAIT);
  wxPrintDialogData dialog_data(print_data);
  // A fresh plan per run, so a layout from an earlier run is never reused.
  job.plan = std::make_shared<TLMRPrintPlan>();
  if (preview) {
    // Runs the events whether due or not; false when the work is to stop.
    const auto run_events_now = [&job] {
      if (job.run_events_now) return job.run_events_now();
      return !job.run_events || job.run_events();
    };
    // The preview owns both printouts; the second is the one its Print button prints.
    auto* print_preview =
        new OwnerOnlyPrintPreview(new TLMRPrintout(job), new TLMRPrintout(job), &dialog_data,
                                  document);
    // The layout let the events run: a lock or close asked meanwhile ends
    // the preview before it shows. The steps that make the window below
    // each take long at once (the frame disables the other windows, which
    // then draw themselves again): the events run before and after them.
    if (!run_events_now()) {
      // No frame exists yet, so deleting the preview is the whole cleanup.
      delete print_preview;
      return;
    }
    if (!print_preview->IsOk()) {
      delete print_preview;
      wxMessageBox("The print preview could not be made. Check the printer setup.",
                   "Print Preview", wxOK | wxICON_ERROR, parent);
      return;
    }
    // The frame takes over the preview.
    auto* frame = new wxPreviewFrame(print_preview, parent, "Print Preview - " + job.title,
                                     wxDefaultPosition, wxDefaultSize,
                                     wxDEFAULT_FRAME_STYLE | wxFRAME_FLOAT_ON_PARENT);
    frame->SetIcons(GetAppIconBundle());
    frame->Initialize();
    // Closed, not destroyed, once made: the close ends the modality that
    // Initialize began (the other windows are enabled again).
    if (!run_events_now()) {
      frame->Close(true);
      return;
    }
    if (job.run_events) {
      // The first page is laid out and drawn now, while the command holds
      // the document and the events run (not in the preview's first idle
      // time, after the command); a lock or close asked meanwhile ends the
      // preview before it shows.
      print_preview->UpdatePageRendering();
      if (!job.run_events()) {
        frame->Close(true);
        return;
      }
    }
    frame->Maximize();
    frame->Show();
    ForgetClosedPreviews();
    // Registered only once shown, so ClosePrintPreviews can find it later.
    Previews().push_back(OpenPreview{document, frame});
    return;
  }
  // The printer dialog runs a modal loop; print_data belongs to the
  // document, which is held until the job has been handed over.
  CommandHold hold(document);
  wxPrinter printer(&dialog_data);
  // Without events, KeepGoing never stops the layout, so the printout is laid out in full.
  job.run_events = nullptr;  // printing runs to its end
  job.run_events_now = nullptr;
  TLMRPrintout printout(job);
  bool printed = false;
  {
    // A file printed to holds the records in clear text.
    OwnerOnlyFiles owner_only;
    printed = printer.Print(parent, &printout, true);
  }
  if (printed) {
    // Only a completed print copies the user's printer choices back into the document's print
    // data.
    print_data = printer.GetPrintDialogData().GetPrintData();
    RestrictPrintOutputFile(print_data);
  } else if (wxPrinter::GetLastError() == wxPRINTER_ERROR) {
    wxMessageBox("There was a problem printing. Check the printer setup.", "Print",
                 wxOK | wxICON_ERROR, parent);
  }
}
