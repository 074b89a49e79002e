/*
 * Implements ImportHost for the running window. Each callback forwards to the main window's status
 * output, the event monitor panel, a message box, a question dialog, or an optional hook from
 * ImportDocumentHooks. The constructor takes the CommandHold and the LongOperationScope for the
 * document, so both last exactly as long as the host object. The monitor is held by a weak
 * reference, and every monitor call checks it before use. closing_ links PauseBeforeClosing to the
 * next MonitorResetAndHide.
 */
#include "output/window/window_exchange_host.h"

#include <wx/app.h>
#include <wx/gauge.h>

#include "appservices/main_window_services.h"
#include "output/window/csv_prompts.h"
#include "storage/program_message.h"
#include "storage/file_utils.h"
#include "storage/stored_text.h"

namespace {

// Stored text is decoded by its explicit length before it reaches a wx control.
wxString Wide(const UString& text) { return DecodeStoredText(text.c_str(), text.length()); }

// The lines joined by LF into text, its room taken once.
void JoinLines(const UString* lines, std::size_t n, UString& text) {
  // The count starts at n, one per line, which covers the n−1 LFs with one to spare. For example,
  // "ab" and "cde" give 2 + 2 + 3 = 7 for the six characters "ab\ncde". The sum is kept in 64
  // bits; when it reaches kMaxLength or Resize fails, nothing is reserved and the appends grow the
  // text.
  std::uint64_t total = n;
  for (std::size_t i = 0; i < n; ++i) total += lines[i].length();
  if (total < UString::kMaxLength && text.Resize(static_cast<std::uint32_t>(total))) text.Clear(0);
  for (std::size_t i = 0; i < n; ++i) {
    if (i > 0) text.AppendChar('\n');
    text.Append(lines[i]);
  }
}

// Null when there is no main window or it has no monitor; the constructor stores the result in the
// weak reference.
StatusPanel* RegisteredMonitor() {
  MainWindowServices* window = MainWindow();
  return window != nullptr ? window->EventMonitor() : nullptr;
}

}  // namespace

// Members are built in declaration order, so the hold is taken before the document is marked busy.
// On destruction, busy_ ends before hold_ is released.
WindowExchangeHost::WindowExchangeHost(wxWindow* parent, const void* document,
                                       ImportDocumentHooks hooks, const char* operation)
    : parent_(parent),
      hold_(document),
      busy_(document, operation),
      monitor_(RegisteredMonitor()),
      hooks_(std::move(hooks)) {}

WindowExchangeHost::~WindowExchangeHost() = default;

void WindowExchangeHost::StatusLine(const UString& line) { StatusOut() << line << "\n"; }

void WindowExchangeHost::StatusLines(const UString* lines, std::size_t n) {
  // One append for the whole batch: the text control lays itself out again
  // after every append.
  UString text;
  JoinLines(lines, n, text);
  // With no lines nothing is written, not even an empty line.
  if (n > 0) StatusLine(text);
  // The joined copy is wiped before it is freed.
  WipeString(text);
}

void WindowExchangeHost::StatusBarText(const UString& text) { SetStatusField0(Wide(text)); }

void WindowExchangeHost::MonitorReset() {
  if (StatusPanel* panel = monitor_.get()) panel->Reset();
}

void WindowExchangeHost::MonitorSetRange(int range) {
  StatusPanel* panel = monitor_.get();
  if (panel != nullptr && panel->Gauge() != nullptr) panel->Gauge()->SetRange(range);
}

void WindowExchangeHost::MonitorSetValue(int value) {
  StatusPanel* panel = monitor_.get();
  if (panel == nullptr || panel->Gauge() == nullptr) return;
  // Values above the range are clamped; for example, with a range of 100, 130 sets 100.
  if (value > panel->Gauge()->GetRange()) value = panel->Gauge()->GetRange();
  panel->Gauge()->SetValue(value);
}

void WindowExchangeHost::MonitorShow() {
  StatusPanel* panel = monitor_.get();
  if (panel == nullptr) return;
  // An earlier operation's closing pause ends before this one shows.
  panel->FinishClosing();
  panel->Show(true);
}

void WindowExchangeHost::MonitorLine(const UString& line) {
  if (StatusPanel* panel = monitor_.get()) panel->AppendLine(Wide(line));
}

void WindowExchangeHost::MonitorLines(const UString* lines, std::size_t n) {
  UString text;
  JoinLines(lines, n, text);
  if (n > 0) MonitorLine(text);
}

void WindowExchangeHost::MonitorResetAndHide() {
  // closing_ is read and cleared at once, so one PauseBeforeClosing affects only the next close.
  const bool after_pause = closing_;
  closing_ = false;
  StatusPanel* panel = monitor_.get();
  if (panel == nullptr) return;
  // After a normal end the completion lines stay for the closing pause,
  // on the panel's timer; after a failure the panel goes at once.
  if (after_pause) panel->CloseAfterPause();
  else panel->ResetAndHide();
}

void WindowExchangeHost::RunPendingEvents() {
  // Processes pending events so the monitor repaints and a close request can register, which
  // StopRequested then sees. It is skipped when no wxApp exists.
  if (wxTheApp != nullptr) wxYield();
}

void WindowExchangeHost::PauseBeforeClosing() { closing_ = true; }

void WindowExchangeHost::ShowMessage(const UString& text) {
  ProgramMessage(parent_, text.c_str(), " ", " ");
}

// The operation polls this. It turns true once a close is pending on the held document.
bool WindowExchangeHost::StopRequested() { return hold_.ClosePending(); }

int WindowExchangeHost::AskDuplicate(const UString& title) {
  // MergeWindowHost overrides this with the merge's own question.
  return AskImportDuplicate(parent_, title);
}

void WindowExchangeHost::LogImport(const UString& detail) {
  // Each hook call is skipped when the hook is empty, so a host built with default hooks leaves
  // the grid and the log alone.
  if (hooks_.log_import) hooks_.log_import(detail);
}

void WindowExchangeHost::GridBeginBatch() {
  if (hooks_.grid_begin_batch) hooks_.grid_begin_batch();
}

void WindowExchangeHost::GridEndBatch() {
  if (hooks_.grid_end_batch) hooks_.grid_end_batch();
}

void WindowExchangeHost::GridInsertRecord(const InfoHog<DBString>& record) {
  if (hooks_.grid_insert_row) hooks_.grid_insert_row(record);
}

void WindowExchangeHost::GridFillRecord(const InfoHog<DBString>& record) {
  if (hooks_.grid_fill_row) hooks_.grid_fill_row(record);
}

void WindowExchangeHost::GridReload() {
  if (hooks_.grid_reload) hooks_.grid_reload();
}
