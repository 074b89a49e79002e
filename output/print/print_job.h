// A print job: everything one print or preview run prints, fixed before any
// page is laid out: the chosen records' field texts in plain text, the eight
// column labels, the title, the information line and the date; and the
// page elements the layout makes of it.
//
// The plain text of every printed field stays in the job and its copies
// until they are destroyed; a job lives for one run only.
#ifndef TULMORA_OUTPUT_PRINT_PRINT_JOB_H
#define TULMORA_OUTPUT_PRINT_PRINT_JOB_H

#include <wx/string.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "output/print/print_settings.h"

class DBConfigHeader;
class SecureBuffer;
class gxObjectDatabase;
struct TLMRPrintPlan;

// The plain text of record fields 0..7, CR LF pairs turned into LF. Only the
// fields the settings print are decrypted; the others stay empty. The texts
// are overwritten when the row is destroyed.
struct PrintJobRow {
  PrintJobRow() = default;
  PrintJobRow(const PrintJobRow&) = default;
  PrintJobRow(PrintJobRow&&) = default;
  PrintJobRow& operator=(const PrintJobRow&) = default;
  PrintJobRow& operator=(PrintJobRow&&) = default;
  ~PrintJobRow();
  wxString fields[8];
};

// Overwrites a text's characters in place, then empties it.
void WipeText(wxString& text);

// The text part of a page element; its text is overwritten when it is
// destroyed.
struct PrintLine {
  PrintLine() = default;
  PrintLine(int record_, int style_, int field_, int first_line, const wxString& text_)
      : record(record_), style(style_), field(field_), firstLine(first_line), text(text_) {}
  PrintLine(const PrintLine&) = default;
  PrintLine(PrintLine&&) = default;
  PrintLine& operator=(const PrintLine&) = default;
  PrintLine& operator=(PrintLine&&) = default;
  ~PrintLine();
  int record = 0;     // position of the record in the job's rows
  int style = 0;      // 0 heading line, 1 body line, 2 continued heading
  int field = 0;      // record field the line belongs to (0 for headings)
  int firstLine = 0;  // 1 on the first line of a field's text (carries the label)
  wxString text;
};

// Element kinds of a page.
constexpr int kPrintCardLine = 0;
constexpr int kPrintTableHeader = 1;
constexpr int kPrintTableRow = 2;
constexpr int kPrintCardRule = 3;

// One element drawn on a page; a page is a list of them in drawing order.
struct PrintItem {
  int kind = 0;
  // Card line and rule: the record position; header: -1; table row part:
  // the entry of the table's cell lines that holds the row.
  int index = 0;
  int firstLine = 0;  // table row part: first wrapped line drawn here
  int lineCount = 0;  // header and row part: wrapped lines drawn here
  double y = 0;       // top, in page units
  double height = 0;  // in page units
  PrintLine line;     // card line: the text; row part: record = row position
};

using PrintPage = std::vector<PrintItem>;

// Copyable: a copy shares the plan and copies everything else.
struct PrintJob {
  // Called between records while the job is built and laid out, so that a
  // long job lets the events run (the caller's function runs them when
  // due); false stops the work, which then leaves the job unfinished. Empty:
  // the work runs to its end without events.
  std::function<bool()> run_events;
  // The same, but the events run whether due or not: around the steps
  // that make the preview window, each of which takes long at once. Empty
  // when run_events is.
  std::function<bool()> run_events_now;
  // Set when run_events stopped the work.
  bool stopped = false;
  std::shared_ptr<TLMRPrintPlan> plan;
  PrintSettings settings;
  std::vector<PrintJobRow> rows;
  wxString labels[8];
  wxString title;
  wxString info;
  wxString date;
};

// What a document supplies to build a job from.
struct PrintJobSource {
  // The open store and the record addresses in index (title) order, as the
  // document's address walk made them.
  gxObjectDatabase* store = nullptr;
  std::vector<std::int64_t> addresses;
  // The database's key; null: the current key.
  const SecureBuffer* key = nullptr;
  // Print label of fields 0..7.
  wxString labels[8];
  // The titles of the chosen grid rows (records choice 1 or 2).
  std::vector<wxString> chosen_titles;
  // The document's search box text, as it stands.
  wxString search_text;
  // The full path of the data file.
  wxString database_path;
  // The database's settings record (title, custom header); may be null.
  const DBConfigHeader* config = nullptr;
};

// Fills job from source with the settings: rows in address order (records
// that cannot be read, or whose title cell is not a full cell, are left
// out; a field that does not open prints as empty; with a records choice
// only records whose title equals a chosen title exactly), labels, title,
// information line and the current local date. The records are read in
// file order and their cells opened in batches spread over threads
// (record_texts.h); only the printed fields are opened (the title also for
// the records choice, then wiped when it is not printed). The title line's
// cells open with the current key. Returns the number of rows.
int BuildPrintJobFromSource(const PrintJobSource& source, PrintJob& job,
                            const PrintSettings& settings);

// The title line: the print document name of the settings record, else its
// database name, else the data file's name; then the custom header with
// "$NAME" and "$name" replaced by that title, when it is not empty.
wxString PrintJobTitle(const DBConfigHeader* config, const wxString& database_path);

// The information line for n rows with the settings and search text.
wxString PrintJobInfo(int n, const PrintSettings& settings, const wxString& search_text);

// Every CR LF pair of text as a single LF (a lone CR stays).
wxString FoldCrLf(const wxString& text);
// The same in the text's own buffer; the characters freed at its end are
// overwritten.
void FoldCrLfInPlace(wxString& text);

#endif  // TULMORA_OUTPUT_PRINT_PRINT_JOB_H
