/*
 * Merges another database's records into the open one under the open database's key. Run checks
 * the other database's format, settings and key on its bare data file, opens its data and index
 * pair and checks the whole block chain before anything changes. WalkStep moves a byte cursor
 * through the other data file block by block, handing each normal InfoHog block to MergeRecord,
 * which adds a new title or passes a stored one to Duplicate and Update. One BatchChangeScope
 * holds every change: a quit or an error stop keeps them, a stop asked by the host cancels the
 * scope.
 */
#include "output/exchange/merge_database.h"

#include <memory>
#include <string>

#include "output/exchange/batch_change_scope.h"
#include "output/exchange/database_pair_errors.h"
#include "output/exchange/duplicate_title.h"
#include "output/exchange/record_title.h"
#include "securedb/crypto/crypto_codes.h"
#include "securedb/format/current_key.h"
#include "securedb/format/db_config_header.h"
#include "securedb/format/key_blob.h"
#include "securedb/format/record.h"
#include "securedb/format/record_fields.h"
#include "securedb/format/v2_header.h"
#include "securedb/saving/commit/crash_safe_save.h"
#include "securedb/saving/integrity/object_database_open.h"
#include "securedb/users/credential_check.h"
#include "storage/file_utils.h"

namespace {

// ProgressLines writes the merged and updated counts to the monitor only once 10 records have been
// added or updated since its last lines; the check runs at the start of each WalkStep.
constexpr int kProgressEvery = 10;
// A header whose check word differs is not taken as a block start: both walks step forward one
// byte and read again.
constexpr std::uint32_t kBlockCheckWord = 0xFEFE;
constexpr char kExiting[] = "Exiting the merge operation";
constexpr char kDamaged[] = "The merge database is damaged: a block length is out of range\n";
constexpr char kEmptyTitle[] =
    "A record of the merge database has an empty title and cannot be merged\n";

UString Text(const std::string& s) { return UString(s.c_str()); }

class Merge {
 public:
  Merge(const MergeTarget& target, ImportHost& host)
      : target_(target), host_(host), data_(target.db->DataFile()) {}

  MergeResult Run(const char* path);

 private:
  // kClosing: the host asked to stop.
  enum Step { kNext, kQuit, kStop, kClosing };

  // Called after each event run and each question, after the key check and when the batch scope
  // begins, so this database's key is the current one again; cell comparison is set to ignore case
  // with it.
  void InstallKey() {
    SetCurrentDatabaseKey(*target_.key);
    SetCellCompareIgnoreCase(true);
  }
  // Before anything is changed: the format and key checks. True to go on.
  bool CheckOther(const UString& data_path);
  // Follows the block chain from the first block to the end of file,
  // reading block headers only: true when every length is sound.
  bool BlockChainIsSound();
  // One block at the cursor; advances it.
  Step WalkStep();
  Step MergeRecord(std::int64_t object_address);
  Step Duplicate(InfoHog<DBString>& stored, const InfoHog<DBString>& copy, const UString& title,
                 bool existed, RecordFields& before);
  void Update(InfoHog<DBString>& stored, const InfoHog<DBString>& copy, const UString& title,
              bool existed, RecordFields& before);
  // A stop in the walk: the other pair's error lines and the exit line now;
  // its message box (ShowStop) once what the merge kept is saved.
  Step StopWith(const char* message, bool exit_line = true) {
    stop_message_ = message;
    ReportDatabasePairErrors(other_.get(), host_);
    if (exit_line) host_.StatusLine(UString(kExiting));
    return kStop;
  }
  // The stop's box: what stopped the merge, then what it kept and that
  // Undo takes that out.
  void ShowStop() {
    UString text(stop_message_.c_str());
    text << "\n" << KeptBeforeTheStop().c_str();
    host_.ShowMessage(text);
  }
  // What a stop in the walk keeps: the records added and updated before
  // it, which one Undo takes out again.
  std::string KeptBeforeTheStop() const {
    const int added = result_.merged;
    const int updated = result_.updated;
    if (added == 0 && updated == 0) return "Nothing was merged.";
    const auto records = [](int n) {
      return std::to_string(n) + (n == 1 ? " record" : " records");
    };
    std::string kept = "The merge stopped there. ";
    if (added > 0) kept += records(added) + (updated > 0 ? " added and " : " added");
    if (updated > 0) kept += records(updated) + " updated";
    kept += " before it ";
    kept += added + updated == 1 ? "is" : "are";
    kept += " kept in the database; Edit > Undo takes the whole merge out again.";
    return kept;
  }
  void ProgressLines() {
    if (handled_ < kProgressEvery) return;
    if (result_.merged > 0) host_.MonitorLine(Text("Merged " + std::to_string(result_.merged) + " objects"));
    if (result_.updated > 0) host_.MonitorLine(Text("Updated " + std::to_string(result_.updated) + " objects"));
    handled_ = 0;
  }
  // The gauge counts added records and every update attempt, since Update advances before its
  // checks; skipped and quit duplicates leave it where it is.
  void Advance() { host_.MonitorSetValue(++gauge_); }
  // The end of a merge stopped by its host: undone whole, the grid shown
  // as the database is.
  void Closed(BatchChangeScope& scope);
  void EndInnerSave() { EndDatabaseSave(data_); }

  const MergeTarget& target_;
  ImportHost& host_;
  gxDatabase* data_;
  std::unique_ptr<gxObjectDatabase> other_;
  MergeResult result_;
  // Byte offset of the next block header in the other data file; eof_ and header_size_ are fixed
  // before the walk and bound every step.
  std::int64_t cursor_ = 0;
  std::int64_t eof_ = 0;
  std::int64_t header_size_ = 0;
  int gauge_ = 0;
  int handled_ = 0;
  // Lives across records: once "update all" is chosen, no later duplicate is asked about.
  bool update_all_ = false;
  std::string stop_message_;
};

// Opens only the data file, without its index; every failure shows its box and returns before the
// pair is opened, so nothing has changed yet.
bool Merge::CheckOther(const UString& data_path) {
  gxDatabase bare;
  if (bare.Open(data_path.c_str(), 0) != 0) {
    host_.ShowMessage(UString("Error opening the merge database copy!\n Exiting the merge operation"));
    return false;
  }
  if (IsV2Database(&bare) || IsV2KeyBlob(*target_.key)) {
    bare.Close();
    host_.ShowMessage(UString(
        "Merge does not support database format v2 yet.\n Export the other database to CSV and "
        "import it instead."));
    return false;
  }
  {
    std::unique_ptr<DBConfigHeader> settings(new DBConfigHeader);
    if (!settings->Read(&bare)) {
      bare.Close();
      host_.ShowMessage(
          UString("Error reading database merge database config!\n Exiting the merge operation"));
      return false;
    }
  }
  // The check cell must open under this database's key: records are copied
  // sealed, so a database with another key would bring in cells that never
  // open.
  UString message;
  int failure = 0;
  const int verified = VerifyV1Key(&bare, *target_.key, message, failure);
  bare.Close();
  InstallKey();
  if (verified != 0) {
    host_.ShowMessage(UString(
        failure == AES_ERROR_AUTH_FAILED
            ? "The database password does not match the merge database!\n Exiting the merge operation"
            : "Error decrypting password hash in the merge database!\n Exiting the merge operation"));
    return false;
  }
  return true;
}

// Applies WalkStep's length rules without merging, so damage that would stop the walk part way is
// found before the first change; with eof_ 1000, a block at 900 whose length is 150 claims more
// than the 100 bytes left and fails.
bool Merge::BlockChainIsSound() {
  gxDatabase* f = other_->DataFile();
  for (std::int64_t at = cursor_; at + header_size_ < eof_;) {
    gxBlockHeader header;
    if (f->Read(&header, sizeof(header), at) != 0) return false;
    if (header.check_word.Get() != kBlockCheckWord) {
      ++at;
      continue;
    }
    const std::uint64_t length = header.block_length.Get();
    // A zero length would keep at in place and loop forever; a length past eof_ would carry the
    // walk beyond the file.
    if (length < static_cast<std::uint64_t>(header_size_) ||
        length > static_cast<std::uint64_t>(eof_ - at)) {
      return false;
    }
    at += static_cast<std::int64_t>(length);
  }
  return true;
}

// Runs events and checks for a stop before each block, so the host can end the merge between any
// two records; the key goes back in place before the block is read.
Merge::Step Merge::WalkStep() {
  ProgressLines();
  host_.RunPendingEvents();
  InstallKey();
  if (host_.StopRequested()) return kClosing;
  gxDatabase* f = other_->DataFile();
  gxBlockHeader header;
  if (f->Read(&header, sizeof(header), cursor_) != 0) return StopWith("Error reading block header\n");
  if (header.check_word.Get() != kBlockCheckWord) {
    ++cursor_;
    return kNext;
  }
  // Read unsigned: a length that would move the cursor back or leave it
  // in place, or carry it past the file, is damage.
  const std::uint64_t length = header.block_length.Get();
  if (length < static_cast<std::uint64_t>(header_size_) ||
      length > static_cast<std::uint64_t>(eof_ - cursor_)) {
    return StopWith(kDamaged);
  }
  const std::int64_t block = cursor_;
  cursor_ += static_cast<std::int64_t>(length);
  // Only the low byte of the status is compared, and only normal blocks are merged; a block too
  // short to hold an object header is passed over.
  if ((header.status.Get() & 0xFF) != static_cast<std::uint32_t>(gxNormalBlock)) return kNext;
  if (length < static_cast<std::uint64_t>(header_size_) + sizeof(gxObjectHeader)) return kNext;
  gxObjectHeader object;
  if (f->Read(&object, sizeof(object), block + header_size_) != 0) {
    return StopWith("Error reading object header\n");
  }
  // Objects of other classes are passed over; the address handed on is that of the object header,
  // just past the block header.
  if (object.class_id.Get() != kInfoHogClassId) return kNext;
  return MergeRecord(block + header_size_);
}

// The record is read from the other pair, copied into a record of this database and checked before
// anything is written: field 0 must have DBString's full size and every cell must open under this
// database's key.
Merge::Step Merge::MergeRecord(std::int64_t object_address) {
  InfoHog<DBString> other_record(other_.get(), 1);
  if (other_record.ReadAt(object_address) != 1) return StopWith("Error reading database object\n");
  InfoHog<DBString> copy(target_.db, 1);
  if (!copy.CopyFrom(other_record) || copy.FieldCount() == 0 ||
      copy.Field(0)->length() != DBString::size()) {
    return StopWith("Error reading cast copy of database object\n", false);
  }
  other_record.ClearFields();
  const UString title = RecordTitleText(copy);
  // Every cell must open under this database's key: the lookup and the
  // undo step read the record's texts, so a record with a damaged cell would
  // come in for good (its undo step could not be made), and nobody could
  // open it.
  {
    RecordFields texts;
    UString unreadable;
    if (DecryptRecordFields(copy, *target_.key, texts, unreadable) != 0) {
      return StopWith("Error reading cast copy of database object\n", false);
    }
    if (title.IsEmpty()) return StopWith(kEmptyTitle, false);
  }

  InfoHog<DBString> stored(target_.db, 1);
  stored.SetField(0, copy.Field(0)->data(), copy.Field(0)->length());
  // The save begun here is ended exactly once on every later path, by EndInnerSave when nothing is
  // written or by EndSaveAndReport after a write, whether in this method, Duplicate or Update.
  BeginDatabaseSave(data_);
  RecordFields before;
  const bool found = stored.Find() == 1;
  // existed holds only when the title's before-image could be read; Update refuses to change a
  // record without it.
  const bool existed = found && LookUpRecord(target_.db, *target_.key, title, before);
  InstallKey();
  if (found) return Duplicate(stored, copy, title, existed, before);

  host_.StatusLine(UString("Merging object: ", title));
  // A failed add stops the walk; records merged before it stay, and the stop box names this title.
  if (copy.Save(0) != 1) {
    UString line("Could not add:");
    line << title << " to the database";
    host_.StatusLine(line);
    ReportDatabasePairErrors(target_.db, host_);
    EndInnerSave();
    stop_message_ = std::string("Could not add ") + title.c_str() + " to the database\n";
    return kStop;
  }
  if (target_.history != nullptr) {
    target_.history->RecordChange(target_.db, *target_.key, 0, before, title);
  }
  before.Clear();
  EndSaveAndReport(data_, host_);
  host_.GridInsertRecord(copy);
  ++result_.merged;
  ++handled_;
  Advance();
  return kNext;
}

Merge::Step Merge::Duplicate(InfoHog<DBString>& stored, const InfoHog<DBString>& copy,
                             const UString& title, bool existed, RecordFields& before) {
  // Read before the call, since DecideDuplicateTitle may switch update_all_ on; the key is
  // installed again only when the question actually ran.
  const bool asking = !update_all_;
  const DuplicateStep step = DecideDuplicateTitle(host_, title, update_all_);
  if (asking) InstallKey();
  if (step == kDuplicateUpdate) {
    Update(stored, copy, title, existed, before);
    return kNext;
  }
  EndInnerSave();
  // A stop becomes kClosing, so Run cancels the scope and the whole merge is undone; a skip goes
  // on and a quit ends the walk keeping what was merged.
  if (step == kDuplicateStop) return kClosing;
  return step == kDuplicateQuit ? kQuit : kNext;
}

void Merge::Update(InfoHog<DBString>& stored, const InfoHog<DBString>& copy, const UString& title,
                   bool existed, RecordFields& before) {
  Advance();
  // Without its before-image the change could not be undone.
  if (!existed || stored.ReadCurrent() != 1) {
    host_.StatusLine(UString("Error reading object!"));
    host_.StatusLine(UString(title, " was not updated"));
    EndInnerSave();
    return;
  }
  host_.StatusLine(UString("Updating object: ", title));
  ++result_.updated;
  ++handled_;
  // A record equal to the stored one counts as updated, but nothing is written and no undo step is
  // recorded.
  if (stored == copy) {
    EndInnerSave();
    return;
  }
  if (stored.ChangeObject(copy) != 1) {
    UString line("Could not update:");
    line << title << " in the database";
    host_.StatusLine(line);
    EndInnerSave();
    return;
  }
  if (target_.history != nullptr) {
    target_.history->RecordChange(target_.db, *target_.key, 1, before, title);
  }
  before.Clear();
  EndSaveAndReport(data_, host_);
  host_.GridFillRecord(copy);
}

// The counts become the undone total before they are zeroed: with 3 added and 2 updated, undone is
// 5 and merged and updated read 0; undo_failed holds when Cancel returns nonzero.
void Merge::Closed(BatchChangeScope& scope) {
  result_.end = kMergeClosed;
  result_.undone = result_.merged + result_.updated;
  result_.undo_failed = scope.Cancel() != 0;
  result_.merged = 0;
  result_.updated = 0;
  host_.GridEndBatch();
  // The rows the walk put into the grid go with what was undone.
  if (result_.undone > 0) host_.GridReload();
  host_.StatusLine(UString("Merge stopped: the database is closing."));
  host_.StatusLine(StoppedOperationUndoneLine("merge", "merged", result_.undone, "record",
                                              result_.undo_failed));
  host_.MonitorResetAndHide();
}

// Both paths come from path with the .ehd and .ehx extensions; a null or empty path returns the
// default result with no message.
MergeResult Merge::Run(const char* path) {
  if (path == nullptr || *path == '\0') return result_;
  const UString data_path = ReplaceExtension(UString(path), ".ehd");
  const UString index_path = ReplaceExtension(UString(path), ".ehx");
  CurrentKeyGuard key_scope(*target_.key);
  InstallKey();
  if (!CheckOther(data_path)) return result_;

  UString error;
  other_.reset(OpenObjectDatabase(data_path.c_str(), index_path.c_str(), 0, error));
  if (!other_) {
    host_.ShowMessage(UString("Error opening the merge database copy!\n Exiting the merge operation"));
    host_.StatusLine(UString("(1) ", error));
    return result_;
  }
  gxDatabase* f = other_->DataFile();
  cursor_ = f->FindNextBlock(0);
  if (cursor_ <= 0) {
    host_.ShowMessage(UString("Merge file does not contain any entries!\n Exiting the merge operation"));
    host_.StatusLine(UString("No database blocks found in file: ", data_path));
    host_.StatusLine(UString(kExiting));
    return result_;
  }
  std::int64_t deleted = 0, removed = 0;
  // Live blocks are all blocks less the deleted ones; this count is the gauge's range, and zero or
  // less ends the merge with a box.
  const std::int64_t live = f->CountBlocks() - f->DeletedBlocks(&deleted, &removed);
  if (live <= 0) {
    host_.ShowMessage(UString("Merge file does not contain any entries!\n Exiting the merge operation"));
    return result_;
  }
  eof_ = f->GetEOF();
  header_size_ = f->BlockHeaderSize();
  // A damaged block chain is found before anything changes.
  if (!BlockChainIsSound()) {
    StopWith(kDamaged);
    ShowStop();
    other_->Close();
    other_.reset();
    return result_;
  }

  host_.StatusLine(UString("Merging..."));
  host_.MonitorReset();
  host_.MonitorShow();
  host_.MonitorSetRange(static_cast<int>(live));
  host_.MonitorLine(Text("Merging " + std::to_string(live) + (live == 1 ? " object..." : " objects...")));
  host_.GridBeginBatch();
  BatchChangeScope scope(target_.history, data_, host_, "Merge");
  InstallKey();

  Step step = kNext;
  while (step == kNext && cursor_ + header_size_ < eof_) step = WalkStep();
  // A stop asked before the save is heard as one between records.
  if (step != kStop && host_.StopRequested()) step = kClosing;
  if (step == kClosing) {
    Closed(scope);
    other_->Close();
    other_.reset();
    return result_;
  }

  host_.GridEndBatch();
  const std::string merged = "Merged " + std::to_string(result_.merged) + " objects.";
  const std::string updated = "Updated " + std::to_string(result_.updated) + " objects.";
  // Quit and an error stop both keep the changes made so far; only a normal end flushes the
  // database, calls log_merge when one is set and pauses before closing the monitor.
  if (step == kQuit) {
    host_.StatusLine(UString("Merge cancled."));
    host_.StatusLine(Text(merged));
    if (result_.updated > 0) host_.StatusLine(Text(updated));
    scope.End();
    result_.end = kMergeQuit;
  } else if (step == kStop) {
    scope.End();
    result_.end = kMergeStopped;
    host_.MonitorResetAndHide();
    ShowStop();
  } else {
    host_.MonitorSetValue(gauge_);
    target_.db->Flush();
    host_.StatusLine(Text(merged));
    if (target_.log_merge) target_.log_merge();
    if (result_.updated > 0) host_.StatusLine(Text(updated));
    host_.PauseBeforeClosing();
    host_.MonitorLine(UString("Merge complete"));
    host_.MonitorLine(UString("Closing event monitor..."));
    host_.MonitorResetAndHide();
    scope.End();
    result_.end = kMergeCompleted;
  }
  other_->Close();
  other_.reset();
  return result_;
}

}  // namespace

// Refuses with a message when no database, key or data file is open; otherwise one Merge object
// runs once for the path.
MergeResult MergeDatabaseFrom(const char* path, const MergeTarget& target, ImportHost& host) {
  MergeResult none;
  if (target.db == nullptr || target.key == nullptr || target.db->DataFile() == nullptr) {
    host.ShowMessage(UString("No database is currently open\n"));
    return none;
  }
  Merge merge(target, host);
  return merge.Run(path);
}
