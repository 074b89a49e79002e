#include "output/csv/csv_import.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "output/csv/csv_cell_fit.h"
#include "output/csv/csv_layout.h"
#include "output/csv/csv_reader.h"
#include "output/exchange/batch_change_scope.h"
#include "output/exchange/duplicate_title.h"
#include "securedb/format/cell_batch.h"
#include "securedb/format/current_key.h"
#include "securedb/format/record.h"
#include "securedb/format/record_fields.h"
#include "securedb/saving/commit/crash_safe_save.h"
#include "storage/folder_entry.h"
#include "storage/freed_memory.h"
#include "storage/file_utils.h"

namespace {

// Rows handled between two pairs of progress lines.
constexpr int kProgressEvery = 10;
// Rows of more fields than a record has that the status window names.
constexpr std::size_t kWideRowsListed = 20;
// Items of the closing report named in its message box.
constexpr std::size_t kReportInMessage = 5;
// Status and monitor lines held back at most between two runs of the events.
constexpr std::size_t kLinesPerYield = 256;
// The rows of the batch after one of n rows that took ms to seal.
std::size_t NextSealRows(std::size_t n, std::int64_t ms) {
  std::size_t next = n * 2;
  if (ms > 0) next = static_cast<std::size_t>(static_cast<double>(n) * kCsvImportSealMs / ms);
  next = std::min(next, n * 2);  // a fast batch may have been luck
  return std::clamp(next, static_cast<std::size_t>(kCsvImportLeastSealRows),
                    static_cast<std::size_t>(kCsvImportSealRows));
}

// The fields that are never cut: the title and the two passwords.
bool NeverCut(int field) { return field == 0 || field == 2 || field == 3; }

UString CountLine(const char* what, int n) {
  UString line(what);
  line << " " << n << (n == 1 ? " object" : " objects");
  return line;
}

UString Summary(const char* what, int n) {
  UString line(what);
  line << " " << n << " objects.";
  return line;
}

UString LinePrefix(std::uint32_t line) {
  UString text("Line ");
  text << static_cast<int>(line) << ": ";
  return text;
}

// One row that will import, between reading and writing.
struct PendingRow {
  PendingRow() {
    for (auto& f : fields) f.MakeSecret();
  }
  std::uint32_t line = 0;
  UString fields[kCsvRecordFields];  // the texts as they are stored
  bool refused = false;              // a field that is never cut does not fit
  void Wipe() {
    for (auto& f : fields) WipeString(f);
    refused = false;
  }
};

// A record changed by the import, for the grid.
struct ChangedRecord {
  std::unique_ptr<InfoHog<DBString>> record;
  bool added = false;
};

class CsvImport {
 public:
  CsvImport(const CsvImportTarget& target, ImportHost& host)
      : target_(target), host_(host), data_(target.db->DataFile()) {}

  CsvImportResult Run(const char* text, std::size_t length);

 private:
  // The database's key current and titles compared ignoring case: the event
  // loop may have activated another document in the meantime.
  void InstallKey() {
    SetCurrentDatabaseKey(*target_.key);
    SetCellCompareIgnoreCase(true);
  }
  // Lets the event loop run once, after writing the lines held back; false
  // when the host asks to stop.
  bool Yield() {
    FlushLines();
    host_.MonitorSetValue(gauge_);
    host_.RunPendingEvents();
    InstallKey();
    last_yield_ = host_.ClockMs();
    return !host_.StopRequested();
  }
  // Yield when kCsvImportYieldMs passed since the event loop last ran, or
  // when many monitor lines are held back: the toolkit lays out what was
  // appended to the shown monitor in one go once the events run, some 50
  // microseconds a line. (The status window, hidden, lays out nothing.)
  bool YieldWhenDue() {
    if (monitor_.size() < kLinesPerYield &&
        host_.ClockMs() - last_yield_ < kCsvImportYieldMs) {
      return true;
    }
    return Yield();
  }
  void Status(UString line) { status_.push_back(std::move(line)); }
  void Monitor(UString line) { monitor_.push_back(std::move(line)); }
  void FlushLines() {
    if (!status_.empty()) host_.StatusLines(status_.data(), status_.size());
    if (!monitor_.empty()) host_.MonitorLines(monitor_.data(), monitor_.size());
    for (auto& s : status_) WipeString(s);
    status_.clear();
    monitor_.clear();
  }
  void Report(UString line) {
    report_.push_back(std::move(line));
    ++result_.reported;
  }
  void Advance() { ++gauge_; }
  void ProgressLines();

  // The pre-pass: counts the rows that will import and notes what will not;
  // false when the import must end here (a damaged line, or a stop).
  bool Check(CsvTextReader& reader);
  // Reads the next batch of rows that will import, at most limit; false at
  // the end.
  bool ReadBatch(CsvTextReader& reader, std::vector<PendingRow>& rows, std::size_t limit,
                 std::size_t& n);
  // Seals the rows' fields into cells (8 per row), cutting or refusing what
  // does not fit. false on a cipher failure.
  bool SealBatch(std::vector<PendingRow>& rows, std::size_t n, SecureBuffer& cells);
  // One row: 1 go on, 0 the user quit, -1 the row could not be stored,
  // kRowStopped the host asked to stop in the row's question.
  static constexpr int kRowStopped = 2;
  int ImportRow(PendingRow& row, const unsigned char* cells);
  int Update(InfoHog<DBString>& stored, const InfoHog<DBString>& record, const UString& title,
             const PendingRow& row);
  void RememberChange(const InfoHog<DBString>& record, bool added);
  void UpdateGrid(bool committed);
  // Ends the import's save. The events run during its long end as they do
  // between rows, the host holding the document: first the change
  // callback's walk (the database MAC) while the save can still be rolled
  // back, then the commit and the write-back (crash_safe_save.h). A stop
  // asked for before the commit begins undoes the import whole (-2, the
  // save still open for Stopped); once the commit is under way the import
  // is saved, and a stop asked for meanwhile is told as such
  // (saved_at_stop). The result of BatchChangeScope::End otherwise.
  int EndSave(BatchChangeScope& batch) {
    auto run_events = [this] {
      host_.RunPendingEvents();
      InstallKey();
    };
    {
      SaveEventsScope events(data_, run_events);
      RunSaveChangeCallback(data_);
      run_events();
    }
    if (host_.StopRequested()) return -2;
    int saved = 0;
    {
      // The commit's flush and the write-back on a thread of their own:
      // the import's commands are fenced, its document held.
      SaveEventsScope events(data_, run_events, kSaveEventsMs, true);
      saved = batch.End();
    }
    // And once after the write-back, before the grid is filled.
    run_events();
    if (host_.StopRequested() && saved == 0) {
      result_.saved_at_stop = true;
      host_.StatusLine(UString("The import was saved before the database was closed."));
    }
    return saved;
  }
  // A stop asked for while the grid was filled again after the save (the
  // events run with its progress) finds the import saved whole: told as a
  // stop during the commit is.
  void NoteSavedWhileTheGridFilled(int saved) {
    if (saved != 0 || result_.saved_at_stop || !host_.StopRequested()) return;
    result_.saved_at_stop = true;
    host_.StatusLine(UString("The import was saved before the database was closed."));
  }
  // The closing report: its status lines, and a message box when there is
  // anything to say.
  void WriteReport();
  void ShowReport();
  CsvImportResult Fail(BatchChangeScope& batch);
  // The end of an import stopped by its host: undone whole.
  CsvImportResult Stopped(BatchChangeScope& batch);
  // Stopped once every row was read, before the commit began: undone whole
  // too, and the access log told.
  CsvImportResult StoppedAtTheEnd(BatchChangeScope& batch) {
    Stopped(batch);
    host_.LogImport(UString("undone whole: the database was closing"));
    return result_;
  }
  // Rolls the batch back whole and ends the import as `end` with nothing
  // added or updated; the batch's Cancel result.
  int UndoWhole(BatchChangeScope& batch, CsvImportEnd end);
  UString Detail() const {
    UString detail;
    detail << result_.added << " added, " << result_.updated << " updated";
    return detail;
  }
  const UString& Label(int field) const { return target_.labels.text[field]; }

  const CsvImportTarget& target_;
  ImportHost& host_;
  gxDatabase* data_;
  CsvImportResult result_;
  int gauge_ = 0;
  int handled_ = 0;
  bool update_all_ = false;
  std::int64_t last_yield_ = 0;
  // A first line that is this program's header but that the label tests of
  // CsvRowFields do not skip (fewer labels, other case, other labels).
  std::uint32_t skip_line_ = 0;
  std::vector<UString> status_;
  std::vector<UString> monitor_;
  std::vector<UString> report_;
  std::vector<ChangedRecord> changed_;
  int changes_ = 0;
};

void CsvImport::ProgressLines() {
  if (handled_ < kProgressEvery) return;
  if (result_.added > 0) Monitor(CountLine("Imported", result_.added));
  if (result_.updated > 0) Monitor(CountLine("Updated", result_.updated));
  handled_ = 0;
}

bool CsvImport::Check(CsvTextReader& reader) {
  CsvTextRow row;
  row.text.MakeSecret();
  UString fields[kCsvRecordFields];
  for (auto& f : fields) f.MakeSecret();
  std::vector<std::uint32_t> damaged;
  // The layout: a header of other columns first, rows of more fields.
  bool first_seen = false;
  std::uint32_t other_header = 0;
  int header_width = 0;
  CsvHeaderNames header_names;
  CsvHeaderNames names;
  int widest = 0;
  std::vector<std::pair<std::uint32_t, int>> wide;
  // The events run at the first row: reading the file took a while.
  last_yield_ = host_.ClockMs() - kCsvImportYieldMs;
  bool stopped = false;
  while (reader.Next(row)) {
    if (host_.ClockMs() - last_yield_ >= kCsvImportYieldMs) {
      host_.RunPendingEvents();
      InstallKey();
      last_yield_ = host_.ClockMs();
      if (host_.StopRequested()) {
        stopped = true;
        break;
      }
    }
    if (row.cut) {
      damaged.push_back(row.line);
      continue;
    }
    const std::uint32_t line = row.line;
    if (!first_seen && row.unclosed != kCsvJoined) first_seen = true;
    if (!first_seen) {
      int width = 0;
      CsvFirstRow first = ClassifyCsvFirstRow(row.text, target_.labels, width, &names);
      if (width > 0) first_seen = true;
      // The export's header line of a database whose labels are in
      // another order (the export writes record order); a first line that
      // is not all column names is a record, whatever the layout around it.
      if (line == 1 && first == kCsvFirstRowOtherHeader && reader.StartsAsExport() &&
          width <= kCsvRecordFields && CsvRowNamesLabels(row.text, target_.labels)) {
        first = kCsvFirstRowOwnHeader;
      }
      if (first == kCsvFirstRowOwnHeader) {
        skip_line_ = line;
        UString note = LinePrefix(line);
        note << "the column labels, not imported as a record";
        host_.StatusLine(note);
        WipeString(row.text);
        continue;
      }
      if (first == kCsvFirstRowOtherHeader) {
        other_header = line;
        header_width = width;
        header_names = names;
        WipeString(row.text);
        continue;
      }
    }
    const int unclosed = row.unclosed;
    const int join_fields = row.join_fields;
    int width = 0;
    const CsvRowKind kind = CsvRowFields(row.text, row.quoted, target_.labels, fields, &width);
    if (unclosed == kCsvJoinTooWide) width = join_fields;
    if ((unclosed == kCsvJoined || unclosed == kCsvJoinTooWide) && width > kCsvRecordFields) {
      wide.emplace_back(line, width);
    }
    if (kind != kCsvRowSkipped && width > widest && unclosed != kCsvOpenToTheEnd &&
        unclosed != kCsvOpenTooLong && unclosed != kCsvJoinLoneQuote) {
      widest = width;
    }
    if (unclosed != kCsvJoined && unclosed != kCsvJoinTooWide && kind != kCsvRowSkipped) {
      UString note = LinePrefix(line);
      if (unclosed == kCsvOpenTooLong) {
        note << "a quoted field is not closed within " << kCsvJoinMaxLines << " lines or "
             << static_cast<int>(kCsvJoinMaxLength) << " characters; the line was read on its own";
      } else if (unclosed == kCsvJoinLoneQuote) {
        note << "a quoted field holds a double quote that is not doubled, so it is not closed; "
                "the line was read on its own";
      } else {
        note << "a quoted field is not closed; the line was read on its own";
      }
      Report(note);
    }
    if (kind == kCsvRowRecord) {
      ++result_.expected;
    } else if (kind == kCsvRowNoTitle) {
      UString note = LinePrefix(line);
      note << "not imported: it has no " << Label(0);
      Report(note);
    }
  }
  for (auto& f : fields) WipeString(f);
  WipeString(row.text);
  reader.Rewind();
  if (stopped) {
    // Nothing was written yet; the window layer says that the import did
    // not happen.
    result_.end = kCsvImportStopped;
    report_.clear();
    result_.reported = 0;
    host_.StatusLine(UString("Import stopped: the database is closing."));
    return false;
  }
  if (!damaged.empty()) {
    // Nothing is imported from a file that cannot be read whole.
    for (const std::uint32_t line : damaged) {
      UString text = LinePrefix(line);
      text << "longer than " << 65535 << " characters or has a NUL character";
      host_.StatusLine(text);
    }
    UString message("The import file is damaged at line ");
    message << static_cast<int>(damaged.front()) << ": it is longer than " << 65535
            << " characters or has a NUL character.\n";
    if (damaged.size() > 1) {
      message << static_cast<int>(damaged.size() - 1)
              << " more damaged lines are listed in the status window.\n";
    }
    message << "Nothing was imported.";
    host_.StatusLine(UString("Import canceled."));
    host_.ShowMessage(message);
    result_.end = kCsvImportDamaged;
    report_.clear();
    result_.reported = 0;
    return false;
  }
  if (other_header != 0 || !wide.empty()) {
    // Imported as it stands, every field would land in the wrong field.
    if (other_header != 0) {
      UString text = LinePrefix(other_header);
      text << "a header of other columns than this program's";
      host_.StatusLine(text);
    }
    for (std::size_t i = 0; i < wide.size() && i < kWideRowsListed; ++i) {
      UString text = LinePrefix(wide[i].first);
      text << "the row has " << wide[i].second << " fields, more than the " << kCsvRecordFields
           << " this program reads";
      host_.StatusLine(text);
    }
    if (wide.size() > kWideRowsListed) {
      UString text("and ");
      text << static_cast<int>(wide.size() - kWideRowsListed) << " more rows of more than "
           << kCsvRecordFields << " fields";
      host_.StatusLine(text);
    }
    const int width = widest > 0 ? widest : header_width;
    host_.StatusLine(UString("Import canceled."));
    host_.ShowMessage(CsvLayoutMessage(other_header != 0 ? &header_names : nullptr, width,
                                       wide.empty() ? 0 : wide.front().first, target_.labels));
    result_.end = kCsvImportOtherLayout;
    result_.expected = 0;
    report_.clear();
    result_.reported = 0;
    return false;
  }
  return true;
}

bool CsvImport::ReadBatch(CsvTextReader& reader, std::vector<PendingRow>& rows, std::size_t limit,
                          std::size_t& n) {
  n = 0;
  CsvTextRow row;
  row.text.MakeSecret();
  while (n < rows.size() && n < limit && reader.Next(row)) {
    ++result_.rows;
    if (row.cut) continue;  // not met: the pre-pass stops at a damaged line
    if (row.line == skip_line_) continue;  // this program's labels as a header
    PendingRow& pending = rows[n];
    pending.Wipe();
    pending.line = row.line;
    if (CsvRowFields(row.text, row.quoted, target_.labels, pending.fields) == kCsvRowRecord) ++n;
  }
  WipeString(row.text);
  return n > 0;
}

bool CsvImport::SealBatch(std::vector<PendingRow>& rows, std::size_t n, SecureBuffer& cells) {
  const std::size_t count = n * kCsvRecordFields;
  std::vector<const char*> texts(count, nullptr);
  std::vector<std::uint32_t> lengths(count, 0);
  std::vector<int> whole(count, 0), errors(count, 0);
  for (std::size_t r = 0; r < n; ++r) {
    for (int i = 0; i < kCsvRecordFields; ++i) {
      const UString& f = rows[r].fields[i];
      if (f.IsEmpty()) continue;
      texts[r * kCsvRecordFields + i] = f.c_str();
      lengths[r * kCsvRecordFields + i] = f.length();
    }
  }
  if (cells.Alloc(static_cast<std::uint32_t>(count * kCellSize)) == nullptr) return false;
  SealCellBatch(texts.data(), lengths.data(), count, *target_.key, cells.data(), whole.data(),
                errors.data());
  for (std::size_t r = 0; r < n; ++r) {
    PendingRow& row = rows[r];
    // A title or password that does not fit refuses the row: they are never
    // cut. Other fields are cut, unless the row is refused anyway.
    for (int pass = 0; pass < 2; ++pass) {
      for (int i = 0; i < kCsvRecordFields; ++i) {
        const std::size_t k = r * kCsvRecordFields + i;
        if (texts[k] == nullptr || whole[k] == 1 || NeverCut(i) != (pass == 0)) continue;
        if (errors[k] != 0) return false;
        if (row.refused) continue;
        UString& f = row.fields[i];
        const std::uint32_t characters = CsvCharacterCount(f.c_str(), f.length());
        UString note = LinePrefix(row.line);
        if (pass == 0) {
          note << "not imported: its " << Label(i) << " is longer than a field holds ("
               << static_cast<int>(characters) << " characters)";
          Report(note);
          ++result_.refused;
          row.refused = true;
          continue;
        }
        const std::uint32_t fit = CsvCellFitLength(f.c_str(), f.length());
        f.Delete(fit, f.length() - fit);
        DBString cell;
        int error = 0;
        if (cell.Encrypt(*target_.key, error, f.c_str(), f.length()) != 1) return false;
        std::memcpy(cells.data() + k * kCellSize, cell.data(), kCellSize);
        note << "the " << Label(i) << " field was cut to "
             << static_cast<int>(CsvCharacterCount(f.c_str(), f.length())) << " of "
             << static_cast<int>(characters) << " characters";
        Report(note);
        ++result_.cut;
      }
    }
  }
  return true;
}

void CsvImport::RememberChange(const InfoHog<DBString>& record, bool added) {
  ++changes_;
  if (changes_ > kCsvImportGridRows) {
    changed_.clear();  // the grid is filled anew instead
    return;
  }
  ChangedRecord change;
  change.record.reset(new (std::nothrow) InfoHog<DBString>(target_.db, 1));
  if (!change.record || !change.record->CopyFrom(record)) {
    changes_ = kCsvImportGridRows + 1;
    changed_.clear();
    return;
  }
  change.added = added;
  changed_.push_back(std::move(change));
}

int CsvImport::ImportRow(PendingRow& row, const unsigned char* cells) {
  if (row.refused) return 1;
  const UString& title = row.fields[0];
  InfoHog<DBString> record(target_.db, kCsvImportRecordFields);
  for (int i = 0; i < kCsvRecordFields; ++i) {
    if (!row.fields[i].IsEmpty()) record.SetField(i, cells + i * kCellSize, kCellSize);
  }
  // A second record with the same title cell, for the lookup.
  InfoHog<DBString> stored(target_.db, 1);
  stored.SetField(0, record.Field(0)->data(), kCellSize);
  if (stored.Find() != 1) {
    Status(UString("Importing object: ", title));
    // Just looked up inside this save: the index itself still refuses a
    // title that is there.
    if (record.Write() != gxDBASE_NO_ERROR) {
      UString line("Could not add:");
      line << title << " to the database";
      Status(line);
      return -1;
    }
    // The undo step keeps the record's sealed title, not its texts.
    if (target_.history != nullptr &&
        target_.history->PushStored(UString("Import"), record.Field(0)->data(), nullptr,
                                    static_cast<std::size_t>(result_.expected)) != 0) {
      return -1;
    }
    ++result_.added;
    Advance();
    ++handled_;
    RememberChange(record, true);
    return 1;
  }

  // The question runs the event loop: what is held back is shown first.
  bool in_update_all = false;
  const bool asking = !update_all_;
  if (asking) {
    FlushLines();
    host_.MonitorSetValue(gauge_);
  }
  const DuplicateStep step = DecideDuplicateTitle(host_, title, update_all_, &in_update_all);
  if (asking) {
    InstallKey();
    // The question ran the event loop: the events run again before the
    // next row.
    last_yield_ = host_.ClockMs() - kCsvImportYieldMs;
  }
  // A stop asked while the question was open: whatever the answer, the
  // import is undone, at the last row as at the first.
  if (step == kDuplicateStop) return kRowStopped;
  if (step == kDuplicateUpdate) {
    if (in_update_all) ++handled_;
    return Update(stored, record, title, row);
  }
  return step == kDuplicateQuit ? 0 : 1;
}

int CsvImport::Update(InfoHog<DBString>& stored, const InfoHog<DBString>& record,
                      const UString& title, const PendingRow& row) {
  Advance();
  RecordFields before;
  UString error;
  // Without its before-image the change could not be undone.
  if (stored.ReadCurrent() != 1 ||
      DecryptRecordFields(stored, *target_.key, before, error) != 0) {
    Status(UString("Error reading object!"));
    Status(UString(title, " was not updated"));
    return 1;
  }
  Status(UString("Updating object: ", title));
  bool same = true;
  for (int i = 0; i < kCsvRecordFields && same; ++i) same = before.text[i] == row.fields[i];
  if (same) {
    ++result_.updated;
    return 1;
  }
  // The undo step keeps the record replaced as it is stored (sealed).
  if (target_.history != nullptr &&
      target_.history->PushStored(UString("Import"), record.Field(0)->data(), &stored,
                                  static_cast<std::size_t>(result_.expected)) != 0) {
    return -1;
  }
  if (stored.ChangeObject(record) != 1) {
    UString line("Could not update:");
    line << title << " in the database";
    Status(line);
    return -1;
  }
  ++result_.updated;
  RememberChange(record, false);
  return 1;
}

void CsvImport::UpdateGrid(bool committed) {
  if (changes_ == 0) return;
  // Not for a database that is going away: its window closes next.
  if (result_.saved_at_stop) {
    changed_.clear();
    return;
  }
  InstallKey();
  if (!committed || changes_ > kCsvImportGridRows) {
    host_.GridReload();
  } else {
    for (const ChangedRecord& change : changed_) {
      if (change.added) {
        host_.GridInsertRecord(*change.record);
      } else {
        host_.GridFillRecord(*change.record);
      }
    }
  }
  changed_.clear();
}

void CsvImport::WriteReport() {
  // One batch: the status window lays itself out again after every append.
  if (report_.empty()) return;
  std::vector<UString> lines;
  lines.reserve(report_.size());
  for (const UString& item : report_) lines.emplace_back("WARNING: ", item);
  host_.StatusLines(lines.data(), lines.size());
}

void CsvImport::ShowReport() {
  if (report_.empty()) return;
  UString message("Not everything in the import file was imported whole:");
  for (std::size_t i = 0; i < report_.size() && i < kReportInMessage; ++i) {
    message << "\n" << report_[i];
  }
  if (report_.size() > kReportInMessage) {
    message << "\nand " << static_cast<int>(report_.size() - kReportInMessage) << " more.";
  }
  message << "\nThe status window lists every one.";
  host_.ShowMessage(message);
  report_.clear();
}

CsvImportResult CsvImport::Stopped(BatchChangeScope& batch) {
  // Nobody asked for a part of the file: the import is undone whole, and
  // the database is left as it was before it.
  result_.undone = result_.added + result_.updated;
  result_.undo_failed = UndoWhole(batch, kCsvImportStopped) != 0;
  report_.clear();
  result_.reported = 0;
  host_.StatusLine(UString("Import stopped: the database is closing."));
  host_.StatusLine(StoppedOperationUndoneLine("import", "imported", result_.undone, "row",
                                              result_.undo_failed));
  host_.MonitorResetAndHide();
  return result_;
}

int CsvImport::UndoWhole(BatchChangeScope& batch, CsvImportEnd end) {
  FlushLines();
  const int cancelled = batch.Cancel();
  changed_.clear();
  changes_ = 0;
  host_.GridEndBatch();
  result_.end = end;
  result_.added = 0;
  result_.updated = 0;
  return cancelled;
}

CsvImportResult CsvImport::Fail(BatchChangeScope& batch) {
  UndoWhole(batch, kCsvImportFailed);
  const UString text("The import could not be stored and was undone: the database is as it was.");
  host_.StatusLine(UString("ERROR: ", text));
  host_.MonitorResetAndHide();
  host_.ShowMessage(text);
  return result_;
}

CsvImportResult CsvImport::Run(const char* text, std::size_t length) {
  CurrentKeyGuard key_scope(*target_.key);
  InstallKey();
  CsvTextReader reader(text, length);
  if (!Check(reader)) return result_;
  InstallKey();
  if (result_.expected == 0) {
    host_.ShowMessage(
        UString("The import file does not contain any entries!\n Exiting the import operation"));
    report_.clear();
    result_.reported = 0;
    return result_;
  }

  host_.MonitorReset();
  host_.MonitorSetRange(result_.expected);
  host_.MonitorShow();
  UString heading = CountLine("Importing", result_.expected);
  heading << "...";
  host_.MonitorLine(heading);
  host_.GridBeginBatch();
  BatchChangeScope batch(target_.history, data_, host_, "Import");

  std::vector<PendingRow> rows(kCsvImportSealRows);
  SecureBuffer cells;
  CsvImportEnd end = kCsvImportCompleted;
  bool failed = false;
  // The event loop runs before the first row, so the monitor shows.
  last_yield_ = host_.ClockMs() - kCsvImportYieldMs;
  std::size_t n = 0;
  std::size_t batch_rows = kCsvImportFirstSealRows;
  while (end == kCsvImportCompleted && !failed && ReadBatch(reader, rows, batch_rows, n)) {
    const std::int64_t sealing = host_.ClockMs();
    if (!SealBatch(rows, n, cells)) {
      failed = true;
      break;
    }
    batch_rows = NextSealRows(n, host_.ClockMs() - sealing);
    for (std::size_t r = 0; r < n; ++r) {
      ProgressLines();
      if (!YieldWhenDue()) {
        end = kCsvImportStopped;
        break;
      }
      const int go_on = ImportRow(rows[r], cells.data() + r * kCsvRecordFields * kCellSize);
      if (go_on == kRowStopped) {
        end = kCsvImportStopped;
        break;
      }
      if (go_on < 0) {
        failed = true;
        break;
      }
      if (go_on == 0) {
        end = kCsvImportQuit;
        break;
      }
    }
    for (std::size_t r = 0; r < n; ++r) rows[r].Wipe();
    cells.Clear(1);
  }
  for (auto& row : rows) row.Wipe();
  cells.Clear(1);
  if (failed) return Fail(batch);
  // A stop asked before the save (in the last row's question, or while the
  // events ran after the last row) undoes the import as one between rows
  // does: nothing of it is kept, logged or saved.
  if (host_.StopRequested()) end = kCsvImportStopped;
  result_.end = end;

  if (end == kCsvImportStopped) return Stopped(batch);

  FlushLines();
  host_.MonitorSetValue(gauge_);
  target_.db->Flush();
  if (end != kCsvImportCompleted) {
    host_.StatusLine(UString("Import cancled."));
    host_.StatusLine(Summary("Imported", result_.added));
    if (result_.updated > 0) host_.StatusLine(Summary("Updated", result_.updated));
    WriteReport();
    // What was kept is part of the database's history all the same.
    host_.LogImport(Detail());
    const int saved = EndSave(batch);
    if (saved == -2) return StoppedAtTheEnd(batch);
    UpdateGrid(saved == 0);
    NoteSavedWhileTheGridFilled(saved);
    host_.GridEndBatch();
    GiveFreedMemoryBack();
    ShowReport();
    return result_;
  }
  host_.StatusLine(Summary("Imported", result_.added));
  host_.LogImport(Detail());
  if (result_.updated > 0) host_.StatusLine(Summary("Updated", result_.updated));
  WriteReport();
  host_.PauseBeforeClosing();
  host_.MonitorLine(UString("Import complete"));
  host_.MonitorLine(UString("Closing event monitor..."));
  host_.MonitorResetAndHide();
  const int saved = EndSave(batch);
  if (saved == -2) return StoppedAtTheEnd(batch);
  UpdateGrid(saved == 0);
  NoteSavedWhileTheGridFilled(saved);
  host_.GridEndBatch();
  // What the import's rows and batches took in the middle of the heap goes
  // back to the system.
  GiveFreedMemoryBack();
  ShowReport();
  return result_;
}

enum ImportFileRead {
  kImportFileRead = 0,
  kImportFileUnreadable = 1,
  kImportFileTooLarge = 2,
  kImportFileNotAFile = 3,
};

// What is at the import's path, as the user picked it: the entry itself,
// reached through its folder; for a symbolic link (a name the user chose may
// lead elsewhere), what it leads to. Nothing is opened.
struct ImportEntry {
  gxFolder folder;
  std::string name;
  bool link = false;
  bool others_link = false;  // a link another user made: never followed
  gxEntry entry;             // the file itself, or what the link leads to
};

bool LookAtImportPath(const char* path, ImportEntry& at) {
  if (at.folder.OpenFolderOf(path, at.name) != 0) return false;
  at.entry = at.folder.Look(at.name);
  if (at.entry.kind == gxEntryKind::kLink) {
    at.link = true;
    at.others_link = !at.entry.owned;
    if (!at.others_link) at.entry = gxLookAtPath(path, true);
  }
  return true;
}

// What keeps what is at the path from being read as a file, in words ("is
// a named pipe", "is a symbolic link to a device", "is a symbolic link that
// leads to nothing", "is a symbolic link of another user's", ...); empty
// for a regular file.
std::string NotAFileWords(const ImportEntry& at) {
  if (at.others_link) return "is a symbolic link of another user's";
  if (at.entry.kind == gxEntryKind::kFile) return std::string();
  if (!at.link) return std::string("is ") + gxEntryKindText(at.entry.kind);
  if (at.entry.kind == gxEntryKind::kNone) return "is a symbolic link that leads to nothing";
  return std::string("is a symbolic link to ") + gxEntryKindText(at.entry.kind);
}

// Reads the whole file into wiped memory; kImportFileUnreadable when it
// cannot be read (a read error), kImportFileNotAFile when the path does not
// lead to a regular file (a named pipe, a device, a folder, a link another
// user made: refused before anything is opened or read, and never waited
// on; what it is goes to words), kImportFileTooLarge when it has more than kCsvImportMaxFileBytes
// (size gets its size).
ImportFileRead ReadImportFile(const char* path, SecureBuffer& text, std::uint64_t& file_size,
                              std::string& words) {
  file_size = 0;
  words.clear();
  if (path == nullptr) return kImportFileUnreadable;
  ImportEntry at;
  if (!LookAtImportPath(path, at)) return kImportFileUnreadable;
  if (at.entry.kind == gxEntryKind::kOther) return kImportFileUnreadable;
  words = NotAFileWords(at);
  if (!words.empty()) return at.entry.kind == gxEntryKind::kNone && !at.link
                                 ? kImportFileUnreadable
                                 : kImportFileNotAFile;
  // Opened without waiting, and checked again on the descriptor: the name
  // may have changed since it was looked at. Only a link the user picked is
  // followed.
  const int fd = openat(at.folder.Fd(), at.name.c_str(),
                        O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | (at.link ? 0 : O_NOFOLLOW));
  if (fd < 0) return kImportFileUnreadable;
  struct stat st;
  bool ok = fstat(fd, &st) == 0 && st.st_size >= 0;
  if (ok && !S_ISREG(st.st_mode)) {
    close(fd);
    words = S_ISFIFO(st.st_mode)                       ? "is a named pipe"
            : S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode) ? "is a device"
            : S_ISDIR(st.st_mode)                        ? "is a folder"
                                                         : "is not a file";
    return kImportFileNotAFile;
  }
  const int flags = ok ? fcntl(fd, F_GETFL) : -1;
  if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  if (ok && static_cast<std::uint64_t>(st.st_size) > kCsvImportMaxFileBytes) {
    close(fd);
    file_size = static_cast<std::uint64_t>(st.st_size);
    return kImportFileTooLarge;
  }
  std::uint32_t size = ok ? static_cast<std::uint32_t>(st.st_size) : 0;
  // One byte more than the file, so the text is never an empty allocation.
  if (ok && text.Alloc(size + 1) == nullptr) ok = false;
  std::uint32_t got = 0;
  while (ok && got < size) {
    const ssize_t r = read(fd, text.data() + got, size - got);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;  // the file became shorter: what was read is the file
    got += static_cast<std::uint32_t>(r);
  }
  close(fd);
  if (!ok) {
    text.Clear(1);
    return kImportFileUnreadable;
  }
  text.data()[got] = '\0';
  return text.Resize(got) != 0 || got == 0 ? kImportFileRead : kImportFileUnreadable;
}

}  // namespace

CsvImportResult ImportCsvText(const char* text, std::size_t length, const CsvImportTarget& target,
                              ImportHost& host) {
  if (target.db == nullptr || target.db->DataFile() == nullptr || target.key == nullptr) {
    host.ShowMessage(UString("No database is currently open\n"));
    return CsvImportResult();
  }
  CsvImport import(target, host);
  return import.Run(text, length);
}

CsvImportResult ImportCsvFile(const char* path, const CsvImportTarget& target, ImportHost& host) {
  if (target.db == nullptr || target.db->DataFile() == nullptr || target.key == nullptr) {
    host.ShowMessage(UString("No database is currently open\n"));
    return CsvImportResult();
  }
  host.StatusLine(UString("Importing database from: ", path != nullptr ? path : ""));
  SecureBuffer text;
  std::uint64_t size = 0;
  std::string words;
  const ImportFileRead read = ReadImportFile(path, text, size, words);
  if (read == kImportFileNotAFile) {
    UString message("The import text file ");
    message << path << " " << words.c_str()
            << ", not a file: nothing was read.\n Exiting the import operation";
    host.ShowMessage(message);
    return CsvImportResult();
  }
  if (read == kImportFileTooLarge) {
    UString message("The import text file is too large: it has ");
    message << static_cast<unsigned long long>(size) << " bytes, and the import reads files of up to "
            << static_cast<int>(kCsvImportMaxFileBytes >> 20) << " MiB ("
            << static_cast<unsigned long long>(kCsvImportMaxFileBytes)
            << " bytes).\n Exiting the import operation";
    host.ShowMessage(message);
    return CsvImportResult();
  }
  if (read != kImportFileRead) {
    host.ShowMessage(UString("Error opening the import text file!\n Exiting the import operation"));
    return CsvImportResult();
  }
  CsvImport import(target, host);
  return import.Run(text.chars(), text.length());
}
