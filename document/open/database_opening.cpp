#include "document/open/database_opening.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include <wx/app.h>
#include <wx/msgdlg.h>

#include "appservices/main_window_services.h"
#include "document/grid/crypt_db_grid.h"
#include "document/open/changed_database_files.h"
#include "document/open/chosen_database_name.h"
#include "document/open/file_pass_progress.h"
#include "document/open/open_database_file.h"
#include "document/window/crypt_db_document.h"
#include "document/window/open_documents.h"
#include "securedb/format/current_key.h"
#include "securedb/format/db_definition.h"
#include "securedb/format/key_blob.h"
#include "securedb/repair/index_rebuild.h"
#include "securedb/saving/commit/crash_safe_save.h"
#include "securedb/saving/files/kept_copy.h"
#include "securedb/saving/files/lock_file.h"
#include "securedb/saving/integrity/database_mac.h"
#include "securedb/saving/integrity/object_database_open.h"
#include "securedb/saving/integrity/open_records_pass.h"
#include "securedb/saving/recovery/pending_save_message.h"
#include "storage/gx_btree.h"
#include "storage/gx_database.h"
#include "storage/io_cause.h"
#include "storage/program_message.h"
#include "storage/stored_text.h"

namespace {

void Box(int show, const char* text) {
  if (show) ProgramMessage(nullptr, text);
}

// Why saved changes waiting in the journal cannot be written in: the first
// of the data file, the index file and the journal that cannot be opened
// for writing, and the cause. Empty when all can.
UString WhyNotWritable(const UString& data_path, const UString& index_path) {
  const UString journal = JournalPath(data_path.c_str());
  for (const UString* path : {&data_path, &index_path, &journal}) {
    const int refused = WriteRefusal(*path);
    if (refused == 0) continue;
    UString why;
    why << *path << " cannot be written: " << gxIoCauseText(refused).c_str();
    return why;
  }
  return UString();
}

// What the index file at path is to the opening: used as it is, or made
// again from the records because it is missing, empty or not whole. Only
// the user's own regular file of a single name is judged not whole: one
// whose tree headers were cut short or never written, as a kill while it
// was made leaves it; anything else at the name is the open's to refuse
// and say. held and expected receive the bytes it holds and those its
// headers say.
IndexFault LookAtIndex(const UString& path, std::int64_t* held, std::int64_t* expected) {
  *held = 0;
  *expected = -1;
  gxFolder folder;
  std::string name;
  if (folder.OpenFolderOf(path.c_str(), name) != 0) return IndexFault::kNone;
  const gxEntry entry = folder.Look(name);
  if (entry.kind == gxEntryKind::kNone) return IndexFault::kMissing;
  if (entry.kind != gxEntryKind::kFile || !entry.Ours() || entry.links != 1) {
    return IndexFault::kNone;
  }
  *held = entry.size;
  if (entry.size == 0) return IndexFault::kEmpty;
  gxFd fd;
  if (folder.OpenFile(name, false, fd) != 0) return IndexFault::kNone;
  // The file, lock and count headers, then the first tree's header.
  unsigned char head[gxCountHeaderOffset + sizeof(gxBlockCountHeader) + gxBtreeHeaderSize] = {};
  const ssize_t got = ::pread(fd.Get(), head, sizeof(head), 0);
  if (got < 0) return IndexFault::kNone;  // the open says what the disk does
  gxFileHeader header;
  std::memcpy(&header, head, sizeof(header));
  if (got < static_cast<ssize_t>(sizeof(header))) return IndexFault::kCut;
  // Another kind of file is not this opening's to judge.
  if (std::memcmp(header.signature, gxSignature, gxSignatureLength) != 0) return IndexFault::kNone;
  // Cut short before its tree headers end (what a kill while it was made
  // leaves); one cut later, or damaged, opens and is found not to match
  // the records, and is made again from them with a backup kept.
  *expected = header.heap_start.Get();
  if (*expected > entry.size || got < static_cast<ssize_t>(sizeof(head))) return IndexFault::kCut;
  const unsigned char* tree = head + gxCountHeaderOffset + sizeof(gxBlockCountHeader);
  for (int i = 0; i < gxBtreeHeaderSize; ++i) {
    if (tree[i] != 0) return IndexFault::kNone;
  }
  return IndexFault::kCut;
}

// Whether an integrity check failed on the index alone: the MAC over the
// records matched.
bool IndexOnlyMismatch(const UString& reason) {
  const std::string text(reason.c_str());
  return text.rfind("The database integrity check failed: the index file", 0) == 0;
}

}  // namespace

DatabaseOpening::DatabaseOpening(CryptDBDocument* document, const UString& data_path,
                                 const UString& index_path, int show_errors)
    : document_(document), watch_(document), data_path_(data_path), index_path_(index_path),
      show_errors_(show_errors) {}

DatabaseOpening::~DatabaseOpening() {
  if (!kept_) Undo();
}

DBDefinition& DatabaseOpening::Definition() const { return document_->grid_frame->definition; }

void DatabaseOpening::Undo() {
  if (registered_) {
    // A document window that went meanwhile took its database with it.
    if (watch_.Get() != nullptr) {
      document_->grid_frame->open_pass.reset();
      DBDefinition& d = Definition();
      if (d.Database() != nullptr) {
        UnregisterOpenDatabase(d.Database());
        d.CloseDatabase();
      }
    }
    registered_ = false;
    db_ = nullptr;
  }
  delete db_;
  db_ = nullptr;
  // The new index that was not made whole, at the rebuild file's name: the
  // index keeps its name as the opening found it.
  ClearRebuildName();
  making_index_ = false;
  lock_.Release();
  kept_ = true;
}

OpenOutcome DatabaseOpening::CheckTheName() {
  int unreachable = 0;
  const gxEntry entry = gxLookInFolderOf(data_path_.c_str(), &unreachable);
  if (unreachable != 0) {
    return OpenOutcome::Of(OpenCause::kUnreachable, data_path_, UString(), unreachable);
  }
  // Nothing, a folder, a named pipe, a device or a link at the name: said,
  // never opened.
  if (entry.kind != gxEntryKind::kFile) return OpenOutcome::Of(OpenCause::kNotAFile, data_path_);
  if (entry.size == 0) return OpenOutcome::Of(OpenCause::kEmptyFile, data_path_);
  return OpenOutcome();
}

OpenOutcome DatabaseOpening::FinishPendingSave() {
  // The pair opens writable only while this program holds the lock.
  // A waiting journal is proved against the files, which may take long.
  {
    FilePassProgress progress(document_, kCheckingJournalHeading, "The check of an interrupted save");
    recovery_ = lock_.Prepare(data_path_.c_str(), &progress.Callback());
    if (progress.Stopped()) {
      // Nothing was written, nothing stays locked.
      OpenOutcome outcome = OpenOutcome::Of(OpenCause::kStopped, data_path_);
      outcome.stopped_by = progress.StoppedBy();
      outcome.what_stays = kOpeningStoppedStays;
      return outcome;
    }
    progress.Finish(kCheckingJournalDone);
  }
  if (lock_.LockResult() == kLockHeldElsewhere) {
    StatusOut() << "WARNING: " << lock_.LockText() << ", it is opened read-only" << "\n";
  }
  const bool journal_set_aside = !lock_.SetAsideJournalPath().IsEmpty();
  if (!lock_.RecoveryText().IsEmpty()) {
    StatusOut() << (recovery_ == 0 && !journal_set_aside ? "NOTE: " : "WARNING: ")
                << lock_.RecoveryText() << "\n";
  }
  if (recovery_ == 0 && journal_set_aside) Box(show_errors_, lock_.RecoveryText().c_str());
  if (recovery_ < 0) return OpenOutcome::Of(OpenCause::kRefused, data_path_, lock_.RecoveryText());
  // A journal that is not this database's could not be set aside: it holds
  // no save of this database (its files lack nothing), but it keeps the
  // journal's name, so that no save can be made safely until it is moved.
  foreign_journal_ = recovery_ == 1 && lock_.ForeignJournalStays();
  // Saved changes wait in a journal that cannot be written in now: the
  // files lack them, and the MAC written with them need not match what the
  // files hold. The user is told so, and is not asked about tampering.
  changes_waiting_ = recovery_ == 1 && !foreign_journal_ &&
                     IsJournalFile(JournalPath(data_path_.c_str()).c_str());
  // Said once the open shows whether the files open without them: then
  // read-only as the text says, else not at all.
  waiting_text_ = lock_.RecoveryText();
  not_writable_ = changes_waiting_ ? WhyNotWritable(data_path_, index_path_) : UString();
  if (changes_waiting_ &&
      (!lock_.Held() || waiting_text_ == PendingSaveMessage(data_path_.c_str(),
                                                            PendingSaveCause::kCannotWrite,
                                                            UString()))) {
    waiting_text_ =
        PendingSaveMessage(data_path_.c_str(), PendingSaveCause::kCannotWrite, not_writable_);
  }
  return OpenOutcome();
}

OpenOutcome DatabaseOpening::OpenThePair() {
  DBDefinition& d = Definition();
  UString error;
  int write_error = 0;
  const bool show_first = ShowWindowBeforeOpening(data_path_.c_str());
  // An index that is missing, empty or not whole is made again from the
  // records (MakeTheIndex). The pair is opened with a new empty index at the
  // rebuild file's name, so that nothing is made at the index's own name
  // before the new index is whole: a stop or a kill meanwhile leaves the
  // index as it was found. One that may be another program's work in hand
  // (the lock is not this program's) is left to the open.
  index_fault_ = LookAtIndex(index_path_, &index_held_, &index_expected_);
  if (!lock_.Held()) index_fault_ = IndexFault::kNone;
  UString index_to_open = index_path_;
  if (index_fault_ != IndexFault::kNone) {
    const OpenOutcome chosen = ChooseRebuildName();
    if (!chosen.GoesOn()) return chosen;
    if (!rebuild_name_.empty()) index_to_open = rebuild_path_.c_str();
  }
  if (lock_.MayOpenWritable()) {
    if (show_first) wxYield();
    db_ = OpenObjectDatabase(data_path_.c_str(), index_to_open.c_str(), 2, error, nullptr,
                             &write_error);
  }
  if (db_ != nullptr) return OpenOutcome();
  if (show_first) wxYield();
  // Why it cannot be written: the failed read-write open's cause, else
  // what the system says of writing the file (its lock file could not
  // be made, as on a read-only medium), else the open's text.
  UString write_reason;
  if (write_error == 0) write_error = WriteRefusal(data_path_);
  if (write_error != 0) {
    write_reason = gxIoCauseText(write_error).c_str();
  } else if (!error.IsEmpty()) {
    write_reason = error;
  } else {
    write_reason = lock_.LockText();
  }
  if (!lock_.ReadOnlyReason().IsEmpty()) write_reason = lock_.ReadOnlyReason();
  db_ = OpenObjectDatabase(data_path_.c_str(), index_to_open.c_str(), 0, error);
  if (db_ == nullptr) return OpenOutcome::Of(OpenCause::kRefused, data_path_, error);
  d.writable = 0;
  ReadOnlyCause cause = ReadOnlyCause::kWritable;
  UString detail;
  if (lock_.LockResult() == kLockHeldElsewhere) {
    cause = ReadOnlyCause::kLockedElsewhere;
  } else if (!lock_.ReadOnlyReason().IsEmpty()) {
    cause = ReadOnlyCause::kFilesSayWhy;
    detail = lock_.ReadOnlyReason();
  } else if (foreign_journal_) {
    cause = ReadOnlyCause::kForeignJournal;
  } else if (changes_waiting_) {
    cause = ReadOnlyCause::kChangesWaiting;
    detail = not_writable_;
  } else if (!lock_.RecoveryText().IsEmpty()) {
    cause = ReadOnlyCause::kSaveWaiting;
  } else if (!write_reason.IsEmpty()) {
    cause = ReadOnlyCause::kCannotWrite;
    detail = write_reason;
  }
  document_->read_only_reason = ReadOnlyReason(cause, data_path_, detail);
  // Said unless the lock or the recovery already told why (another
  // program has the database, a save waits to be finished).
  if (lock_.LockResult() != kLockHeldElsewhere && lock_.RecoveryText().IsEmpty()) {
    StatusOut() << "WARNING: The database " << data_path_ << " cannot be written (" << write_reason
                << "), it is opened read-only" << "\n";
  }
  return OpenOutcome();
}

OpenOutcome DatabaseOpening::ChooseRebuildName() {
  gxFolder folder;
  std::string index_name;
  if (folder.OpenFolderOf(index_path_.c_str(), index_name) != 0) return OpenOutcome();
  std::string name;
  gxEntry made;
  std::string passed_over;
  if (MakeRebuildFile(folder, index_name, name, made, &passed_over) != 0) {
    UString text("The index file was not rebuilt!\n");
    if (!passed_over.empty()) text << "\n" << passed_over << ", it was left as it was";
    return OpenOutcome::Of(OpenCause::kIndexNotMade, index_path_, text);
  }
  // Made free again for the pair's open, which makes the new index there.
  folder.RemoveFileIfSame(name, made.device, made.inode);
  rebuild_name_ = name;
  rebuild_path_ = folder.PathOf(name);
  return OpenOutcome();
}

void DatabaseOpening::ClearRebuildName() {
  if (rebuild_name_.empty()) return;
  gxFolder folder;
  std::string index_name;
  if (folder.OpenFolderOf(index_path_.c_str(), index_name) != 0) return;
  RemoveRebuildLeftover(folder, rebuild_name_);
}

OpenOutcome DatabaseOpening::MakeTheIndex() {
  if (!db_->IndexCreated(0)) return OpenOutcome();
  // The index file was missing, empty or not whole: it is made again from
  // the records.
  const UString note = IndexRemadeNote(index_fault_, index_path_, index_held_, index_expected_);
  if (!note.IsEmpty()) StatusOut() << note;
  making_index_ = true;
  wxYield();
  CurrentKeyGuard key_scope(Definition().key);
  FilePassProgress progress(document_, kRebuildingIndexHeading, "The index rebuild");
  UString failure;
  const bool rebuilt =
      RebuildIndexFile(index_path_.c_str(), db_, show_errors_, &progress.Callback(), &failure);
  if (progress.Stopped()) {
    OpenOutcome outcome = OpenOutcome::Of(OpenCause::kStopped, data_path_);
    outcome.stopped_by = progress.StoppedBy();
    outcome.what_stays = kIndexBuildStoppedStays;
    return outcome;
  }
  if (!rebuilt) return OpenOutcome::Of(OpenCause::kIndexNotMade, index_path_, failure);
  making_index_ = false;
  progress.Finish(kRebuildingIndexDone);
  return OpenOutcome();
}

OpenOutcome DatabaseOpening::Register() {
  DBDefinition& d = Definition();
  d.SetDatabase(db_);
  registered_ = true;
  if (d.writable) RegisterOpenDatabase(db_, data_path_.c_str(), &NotifyDatabaseChanged, document_);
  // What a copy this program was keeping beside it left when it ended, and
  // what a rebuild of its index left when it was stopped or killed.
  if (d.writable) {
    gxFolder folder;
    std::string index_name;
    if (lock_.Held() && folder.OpenFolderOf(index_path_.c_str(), index_name) == 0) {
      RemoveRebuildLeftovers(folder, index_name);
    }
    std::vector<std::string> finished;
    RemoveUnfinishedKeptCopies(std::string(), data_path_.c_str(), &finished);
    for (const std::string& kept : finished) {
      StatusOut() << "NOTE: " << FinishedKeptCopyText(kept).c_str() << "\n";
      Box(show_errors_, FinishedKeptCopyText(kept).c_str());
    }
  }
  lock_.Release();
  return OpenOutcome();
}

int DatabaseOpening::RebuildMismatchedIndex(const UString& reason, std::string* stopped_by) {
  DBDefinition& d = Definition();
  UString backup;
  UString message;
  int rebuilt = 0;
  {
    FilePassProgress progress(document_, kRebuildingIndexHeading, "The index rebuild");
    rebuilt = RebuildIndex(data_path_.c_str(), d.key, d.Database(), backup, message,
                           &progress.Callback());
    if (progress.Stopped()) {
      *stopped_by = progress.StoppedBy();
      return kPassStopped;
    }
    if (rebuilt == 0) progress.Finish(kRebuildingIndexDone);
  }
  if (rebuilt != 0) {
    StatusOut() << "ERROR: The index of " << data_path_ << " could not be rebuilt: " << message
                << "\n";
    return 0;
  }
  StatusOut() << "Rebuilt the index of " << data_path_ << " from its records, the old index is "
              << backup << "\n";
  if (show_errors_) {
    wxMessageDialog done(
        nullptr,
        wxString::FromUTF8(reason.c_str()) + "\n\n" +
            wxString::Format("The records of the database are intact (their MAC matches), so the "
                             "index was rebuilt from them. The old index is kept as\n%s",
                             DecodeStoredText(backup.c_str())),
        "Database index", wxOK | wxICON_INFORMATION);
    done.ShowModal();
  }
  return 1;
}

OpenOutcome DatabaseOpening::CheckTheRecords() {
  DBDefinition& d = Definition();
  if (!IsV2KeyBlob(d.key)) return OpenOutcome();
  UString reason;
  // One walk gives the integrity check's answer and reads every record
  // for the grid and the index check that follow.
  CryptDBGrid* frame = document_->grid_frame;
  frame->open_pass.reset(new OpenRecordsPass);
  // What the files say after the pass is of the pass's own reads.
  gxDatabase* data = db_->DataFile();
  gxDatabase* index = db_->Index(0) != nullptr ? db_->Index(0)->IndexFile() : nullptr;
  data->ResetDatabaseError();
  if (index != nullptr) index->ResetDatabaseError();
  int checked = 0;
  {
    FilePassProgress progress(document_, kCheckingDatabaseHeading, "The opening of the database");
    checked = frame->open_pass->Run(db_, d.key, reason, &progress.Callback());
    if (progress.Stopped()) {
      // Undone whole: nothing stays open or locked, and nothing was
      // written.
      OpenOutcome outcome = OpenOutcome::Of(OpenCause::kStopped, data_path_);
      outcome.stopped_by = progress.StoppedBy();
      outcome.what_stays = kOpeningStoppedStays;
      return outcome;
    }
    progress.Finish(kCheckingDatabaseDone);
  }
  if (checked == 0) return OpenOutcome();
  frame->open_pass.reset();
  if (checked < 0) {
    // Not every byte could be read, so no MAC was compared: a failing disk
    // or a cut file is said for what it is, and nothing is asked. Files
    // that lack the changes waiting in the journal may end early or
    // disagree: that is said as those changes.
    const OpenOutcome fault = ReadFaultOf(data, data_path_, reason);
    if (fault.cause == OpenCause::kDiskError || !changes_waiting_) return fault;
  } else if (IndexOnlyMismatch(reason) && index != nullptr && index->SystemError() != 0) {
    // The index could not be read because its disk failed.
    return ReadFaultOf(index, index_path_, reason);
  }
  StatusOut() << "WARNING: Integrity check failed for " << data_path_ << ": " << reason << "\n";
  if (changes_waiting_) {
    // Not a sign of tampering: the saved changes are missing, and the
    // files cannot be opened without them.
    return OpenOutcome::Of(OpenCause::kChangesWaiting, data_path_,
                           PendingSaveMessage(data_path_.c_str(),
                                              PendingSaveCause::kCannotOpenUntilWritable,
                                              not_writable_));
  }
  // The records and their MAC are intact and only the index, made from
  // them, does not match (a data file replaced by an older copy beside
  // a newer index): it is made again from the records.
  if (d.writable && IndexOnlyMismatch(reason)) {
    std::string stopped_by;
    const int rebuilt = RebuildMismatchedIndex(reason, &stopped_by);
    if (rebuilt == kPassStopped) {
      OpenOutcome outcome = OpenOutcome::Of(OpenCause::kStopped, data_path_);
      outcome.stopped_by = stopped_by;
      outcome.what_stays = kOpeningStoppedStays;
      return outcome;
    }
    if (rebuilt == 1) return OpenOutcome();
  }
  wxMessageDialog ask(nullptr, wxString::FromUTF8(IntegrityQuestionText(reason).c_str()),
                      "Database Integrity Warning", wxYES_NO | wxNO_DEFAULT | wxICON_WARNING);
  if (ask.ShowModal() != wxID_YES || !d.writable) return OpenOutcome::Of(OpenCause::kNotAccepted);
  UString message;
  if (WriteDatabaseMAC(db_->DataFile(), d.key, message) != 0) {
    return OpenOutcome::Of(OpenCause::kResealFailed, data_path_, message);
  }
  StatusOut() << "WARNING: The user accepted the current contents of " << data_path_
              << " after an integrity warning and the database was re-sealed" << "\n";
  return OpenOutcome();
}

gxObjectDatabase* DatabaseOpening::Finish(const wxString& base_name) {
  DBDefinition& d = Definition();
  // Opened read-only without the changes that wait, or beside a journal
  // that is not its own: as the text says.
  if (changes_waiting_ || foreign_journal_) {
    Box(show_errors_, (changes_waiting_ ? waiting_text_ : lock_.RecoveryText()).c_str());
    read_only_said_ = show_errors_ != 0;
  }
  db_->DataFile()->SetChangeCallback(&OnDatabaseWritten, &d);
  CurrentKeyGuard key_scope(d.key);
  const wxScopedCharBuffer base_utf8 = base_name.utf8_str();
  if (!d.config.Read(db_->DataFile())) {
    d.config.SetDefaults();
    d.config.SetCheckText(base_utf8.data());
    d.config.SetDocumentName(base_utf8.data());
  } else {
    d.config.Sanitize();
    if (d.config.print_document_name.IsNull()) d.config.SetDocumentName(base_utf8.data());
  }
  TellBytesPastEndAtOpen(document_, show_errors_);
  kept_ = true;
  return db_;
}

void DatabaseOpening::Stop(const OpenOutcome& outcome) {
  Undo();
  const OpenWords words = OpenOutcomeWords(outcome, data_path_);
  if (!words.status.IsEmpty()) StatusOut() << words.status;
  if (!words.stop_note.IsEmpty()) {
    FilePassProgress::TellStopped(words.stop_note);
    failure_said_ = true;
  }
  if (!words.box.IsEmpty() && show_errors_) {
    ProgramMessage(nullptr, words.box.c_str());
    failure_said_ = true;
  }
}
