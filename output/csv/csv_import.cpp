#include "output/csv/csv_import.h"

#include <memory>
#include <new>

#include "output/csv/csv_reader.h"
#include "output/exchange/batch_change_scope.h"
#include "output/exchange/duplicate_title.h"
#include "output/exchange/record_title.h"
#include "securedb/format/current_key.h"
#include "securedb/format/record.h"
#include "securedb/format/record_fields.h"
#include "securedb/saving/crash_safe_save.h"
#include "storage/disk_file.h"
#include "storage/file_utils.h"
#include "storage/path_helpers.h"

namespace {

// Rows handled between two pairs of progress lines.
constexpr int kProgressEvery = 10;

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

class CsvImport {
 public:
  CsvImport(const CsvImportTarget& target, ImportHost& host)
      : target_(target), host_(host), data_(target.db->DataFile()) {}

  CsvImportResult Run(const char* path);

 private:
  // The database's key current and titles compared ignoring case: the event
  // loop may have activated another document in the meantime.
  void InstallKey() {
    SetCurrentDatabaseKey(*target_.key);
    SetCellCompareIgnoreCase(true);
  }
  // Lets the event loop run once; false when the host asks to stop.
  bool Yield() {
    host_.RunPendingEvents();
    InstallKey();
    return !host_.StopRequested();
  }
  void Advance() { host_.MonitorSetValue(++gauge_); }
  void ProgressLines();
  // One row with a title; false when the user quit.
  bool ImportRow(UString fields[kCsvRecordFields]);
  // The row's record, built from the fields.
  bool BuildRecord(UString fields[kCsvRecordFields], InfoHog<DBString>& record);
  // Replaces the stored record (found at stored's address) by the row's.
  void Update(InfoHog<DBString>& stored, const InfoHog<DBString>& record, const UString& title,
              bool existed, const RecordFields& before, UString fields[kCsvRecordFields]);
  UString Detail() const {
    UString detail;
    detail << result_.added << " added, " << result_.updated << " updated";
    return detail;
  }
  void EndInnerSave() { EndDatabaseSave(data_); }

  const CsvImportTarget& target_;
  ImportHost& host_;
  gxDatabase* data_;
  CsvImportResult result_;
  int gauge_ = 0;
  int handled_ = 0;
  bool update_all_ = false;
};

void CsvImport::ProgressLines() {
  if (handled_ < kProgressEvery) return;
  if (result_.added > 0) host_.MonitorLine(CountLine("Imported", result_.added));
  if (result_.updated > 0) host_.MonitorLine(CountLine("Updated", result_.updated));
  handled_ = 0;
}

bool CsvImport::BuildRecord(UString fields[kCsvRecordFields], InfoHog<DBString>& record) {
  bool whole = true;
  for (unsigned i = 0; i < static_cast<unsigned>(kCsvRecordFields); ++i) {
    if (fields[i].IsEmpty()) continue;
    if (SetRecordFieldText(record, i, fields[i].c_str(), fields[i].length()) != 1) whole = false;
  }
  return whole;
}

bool CsvImport::ImportRow(UString fields[kCsvRecordFields]) {
  UString title = fields[0];
  InfoHog<DBString> record(target_.db, kCsvImportRecordFields);
  if (!BuildRecord(fields, record)) {
    UString warning("WARNING: ");
    warning << title << ": a field is longer than the database holds and was cut";
    host_.StatusLine(warning);
    // The record is looked up and its undo step made under the title its
    // cell holds.
    title = RecordTitleText(record);
    fields[0] = title;
  }
  // A second record with the same title cell, for the lookup.
  InfoHog<DBString> stored(target_.db, 1);
  stored.SetField(0, record.Field(0)->data(), record.Field(0)->length());

  BeginDatabaseSave(data_);
  RecordFields before;
  const bool found = stored.Find() == 1;
  const bool existed = found && LookUpRecord(target_.db, *target_.key, title, before);
  InstallKey();
  if (!found) {
    host_.StatusLine(UString("Importing object: ", title));
    // Just looked up inside this save: the index itself still refuses a
    // title that is there.
    if (record.Save(0) == 1) {
      if (target_.history != nullptr) {
        target_.history->RecordChange(target_.db, *target_.key, 0, before, title);
      }
      before.Clear();
      EndSaveAndReport(data_, host_);
      host_.GridInsertRecord(record);
      ++result_.added;
      Advance();
      ++handled_;
    } else {
      UString line("Could not add:");
      line << title << " to the database";
      host_.StatusLine(line);
      EndInnerSave();
    }
    return true;
  }

  bool in_update_all = false;
  const bool asking = !update_all_;
  const DuplicateStep step = DecideDuplicateTitle(host_, title, update_all_, &in_update_all);
  if (asking) InstallKey();
  if (step == kDuplicateUpdate) {
    if (in_update_all) ++handled_;
    Update(stored, record, title, existed, before, fields);
    return true;
  }
  EndInnerSave();
  return step != kDuplicateQuit;
}

void CsvImport::Update(InfoHog<DBString>& stored, const InfoHog<DBString>& record,
                       const UString& title, bool existed, const RecordFields& before,
                       UString fields[kCsvRecordFields]) {
  Advance();
  // Without its before-image the change could not be undone (an undo step
  // would take the stored record for a new one and delete it).
  if (!existed || stored.ReadCurrent() != 1) {
    host_.StatusLine(UString("Error reading object!"));
    host_.StatusLine(UString(title, " was not updated"));
    EndInnerSave();
    return;
  }
  host_.StatusLine(UString("Updating object: ", title));
  bool same = true;
  for (unsigned i = 0; i < kRecordFieldCount && same; ++i) same = before.text[i] == fields[i];
  if (same) {
    ++result_.updated;
    EndInnerSave();
    return;
  }
  if (stored.ChangeObject(record) != 1) {
    UString line("Could not update:");
    line << title << " in the database";
    host_.StatusLine(line);
    EndInnerSave();
    return;
  }
  ++result_.updated;
  if (target_.history != nullptr) {
    target_.history->RecordChange(target_.db, *target_.key, 1, before, title);
  }
  EndSaveAndReport(data_, host_);
  host_.GridFillRecord(record);
}

CsvImportResult CsvImport::Run(const char* path) {
  host_.StatusLine(UString("Importing database from: ", path));
  DiskFileB file;
  // Only a regular file: a pipe or a device would never end.
  if (path == nullptr || !IsRegularFile(path) ||
      file.Open(path, DiskFileReadOnly) != DiskFileNoError) {
    host_.ShowMessage(UString("Error opening the import text file!\n Exiting the import operation"));
    return result_;
  }
  CurrentKeyGuard key_scope(*target_.key);
  result_.expected = CountCsvImportLines(file, target_.labels, host_);
  InstallKey();
  if (result_.expected == 0) {
    host_.ShowMessage(
        UString("The import file does not contain any entires!\n Exiting the import operation"));
    file.Close();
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

  std::unique_ptr<char[]> buffer(new (std::nothrow) char[kCsvLineBufferSize]);
  UString row;
  UString fields[kCsvRecordFields];
  CsvImportEnd end = kCsvImportCompleted;
  while (buffer) {
    ProgressLines();
    if (!Yield()) {
      end = kCsvImportStopped;
      break;
    }
    int cut = 0, quoted = 0;
    if (!ReadCsvRecord(file, buffer.get(), kCsvLineBufferSize, cut, row, quoted)) break;
    ++result_.rows;
    if (cut) {
      UString line("Skipped line ");
      line << result_.rows << ": longer than " << 65535 << " characters or has a NUL character";
      host_.StatusLine(line);
      continue;
    }
    if (CsvRowFields(row, quoted, target_.labels, fields) != kCsvRowRecord) continue;
    const bool go_on = ImportRow(fields);
    for (auto& f : fields) WipeString(f);
    if (!go_on) {
      end = kCsvImportQuit;
      break;
    }
  }
  WipeString(row);
  result_.end = end;

  host_.MonitorSetValue(gauge_);
  target_.db->Flush();
  file.Close();
  host_.GridEndBatch();
  if (end != kCsvImportCompleted) {
    host_.StatusLine(UString(end == kCsvImportQuit ? "Import cancled."
                                                   : "Import stopped: the database is closing."));
    host_.StatusLine(Summary("Imported", result_.added));
    if (result_.updated > 0) host_.StatusLine(Summary("Updated", result_.updated));
    // What was kept is part of the database's history all the same.
    host_.LogImport(Detail());
    batch.End();
    return result_;
  }
  host_.StatusLine(Summary("Imported", result_.added));
  host_.LogImport(Detail());
  if (result_.updated > 0) host_.StatusLine(Summary("Updated", result_.updated));
  host_.PauseBeforeClosing();
  host_.MonitorLine(UString("Import complete"));
  host_.MonitorLine(UString("Closing event monitor..."));
  host_.MonitorResetAndHide();
  batch.End();
  return result_;
}

}  // namespace

CsvImportResult ImportCsvFile(const char* path, const CsvImportTarget& target, ImportHost& host) {
  if (target.db == nullptr || target.db->DataFile() == nullptr || target.key == nullptr) {
    host.ShowMessage(UString("No database is currently open\n"));
    return CsvImportResult();
  }
  CsvImport import(target, host);
  return import.Run(path);
}
