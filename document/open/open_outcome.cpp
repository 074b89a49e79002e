/*
 * Turns the outcome of a failed or stopped opening into what the user is told, and writes the
 * other texts that an opening shows. OpenOutcome::Of builds an outcome from its cause, file,
 * detail and system error; ReadFaultOf sorts a read fault into a disk error, a cut file or damage;
 * and OpenOutcomeWords maps each cause to a box text, a status line and a stop note.
 * DataFileFaultText looks at a data file on its own and reports only an empty file, a failing disk
 * or a cut file. IndexRemadeNote, IntegrityQuestionText and ReadOnlyReason give the note for an
 * index that is made again, the integrity question and the read-only reason.
 */
#include "document/open/open_outcome.h"

#include <cstring>

#include "document/open/chosen_database_name.h"
#include "document/open/file_pass_progress.h"
#include "document/open/open_database_file.h"
#include "securedb/saving/commit/crash_safe_save.h"
#include "storage/gx_database.h"
#include "storage/io_cause.h"

namespace {

constexpr char kNotOpened[] = "The database was not opened\n";
constexpr char kNothingWritten[] = " It was not opened, and nothing was written to it.";

// The cause of a system error in the user's words, with the system's own
// text behind it: "the disk could not be read or written (Input/output
// error)".
UString CauseWithSystemText(int system_error) {
  UString text(gxIoCauseText(system_error).c_str());
  const char* system = std::strerror(system_error);
  // An error whose cause is kOther gets only the cause text, with no system text after it.
  if (gxIoCauseOf(system_error) != gxIoCause::kOther && system != nullptr) {
    text << " (" << system << ")";
  }
  return text;
}

UString DiskErrorText(const OpenOutcome& outcome) {
  UString text("The database could not be read from ");
  text << outcome.file << ": " << CauseWithSystemText(outcome.system_error) << "."
       << kNothingWritten;
  return text;
}

UString CutFileText(const OpenOutcome& outcome) {
  UString text("The database file ");
  text << outcome.file << " is shorter than its headers say: it holds " << outcome.held << " of "
       << outcome.expected
       << " bytes. Another program, a full disk or a copy that did not finish cut it short."
       << kNothingWritten << " Open a backup copy of it instead.";
  return text;
}

}  // namespace

// held and expected keep their defaults; only ReadFaultOf sets them, for a cut file.
OpenOutcome OpenOutcome::Of(OpenCause cause, const UString& file, const UString& detail,
                            int system_error) {
  OpenOutcome outcome;
  outcome.cause = cause;
  outcome.file = file;
  outcome.detail = detail;
  outcome.system_error = system_error;
  return outcome;
}

OpenWords OpenOutcomeWords(const OpenOutcome& outcome, const UString& data_path) {
  OpenWords words;
  switch (outcome.cause) {
    // kGoesOn leaves every text empty. kRefused gives a box only. kStopped and kNotAccepted give
    // no box; kStopped also gets the stop note, with kOpeningStoppedStays unless the outcome names
    // what stays.
    case OpenCause::kGoesOn:
      break;
    case OpenCause::kUnreachable:
      words.box = "The database file ";
      words.box << outcome.file << " cannot be reached: "
                << gxIoCauseText(outcome.system_error).c_str();
      break;
    case OpenCause::kNotAFile:
      words.box = DatabaseNotAFileText(outcome.file.c_str()).c_str();
      break;
    case OpenCause::kEmptyFile:
      words.box = "The database file ";
      words.box << outcome.file
                << " is empty: it holds no byte, so it holds no database. It was left as it is; "
                   "open a backup copy of the database instead.";
      break;
    case OpenCause::kRefused:
      words.box = outcome.detail;
      break;
    case OpenCause::kIndexNotMade:
    case OpenCause::kChangesWaiting:
    case OpenCause::kResealFailed:
      words.box = outcome.detail;
      words.status = kNotOpened;
      break;
    case OpenCause::kStopped:
      words.status = kNotOpened;
      words.stop_note = PassStoppedText("opening", data_path, outcome.stopped_by.c_str(),
                                        outcome.what_stays != nullptr ? outcome.what_stays
                                                                      : kOpeningStoppedStays);
      break;
    case OpenCause::kDiskError:
      words.box = DiskErrorText(outcome);
      break;
    case OpenCause::kCutFile:
      words.box = CutFileText(outcome);
      break;
    case OpenCause::kDamaged:
      words.box = "The database file ";
      words.box << outcome.file << " is damaged: " << outcome.detail << "." << kNothingWritten;
      break;
    case OpenCause::kNotAccepted:
      words.status = kNotOpened;
      break;
  }
  // A file that failed is also said in the status window.
  if (outcome.cause == OpenCause::kDiskError || outcome.cause == OpenCause::kCutFile ||
      outcome.cause == OpenCause::kDamaged) {
    words.status = "ERROR: ";
    words.status << words.box << "\n";
  }
  return words;
}

OpenOutcome ReadFaultOf(gxDatabase* data, const UString& file, const UString& detail) {
  // A system error takes precedence: it is a disk error even when the file is also short.
  if (data != nullptr && data->SystemError() != 0) {
    return OpenOutcome::Of(OpenCause::kDiskError, file, detail, data->SystemError());
  }
  if (data != nullptr && data->IsOpen()) {
    const std::int64_t held = data->ContentSize();
    const std::int64_t expected = data->FileHeader().end_of_file.Get();
    // A negative size is never taken for a cut. For example, 4096 bytes held of 8192 expected
    // gives kCutFile, said as "holds 4096 of 8192 bytes".
    if (held >= 0 && held < expected) {
      OpenOutcome outcome = OpenOutcome::Of(OpenCause::kCutFile, file, detail);
      outcome.held = held;
      outcome.expected = expected;
      return outcome;
    }
  }
  return OpenOutcome::Of(OpenCause::kDamaged, file, detail);
}

UString DataFileFaultText(const UString& path) {
  const gxEntry entry = gxLookInFolderOf(path.c_str());
  // Anything that is not a regular file yields an empty text here; other checks say what it is.
  if (entry.kind != gxEntryKind::kFile) return UString();
  if (entry.size == 0) return OpenOutcomeWords(OpenOutcome::Of(OpenCause::kEmptyFile, path), path).box;
  gxDatabase data;
  OpenOutcome outcome;
  if (data.Open(path.c_str(), 0) != 0) {
    // Only a disk that fails is this check's to say.
    const gxIoCause cause = gxIoCauseOf(data.SystemError());
    // Failures to open that are not a failing disk or a vanished file leave the outcome as it was
    // built, and the check below turns that into an empty text.
    if (cause == gxIoCause::kDiskError || cause == gxIoCause::kFileGone) {
      outcome = OpenOutcome::Of(OpenCause::kDiskError, path, UString(), data.SystemError());
    }
  } else {
    outcome = ReadFaultOf(&data, path, UString());
    data.Close();
  }
  // Damage found by ReadFaultOf is also left unsaid by this check.
  if (outcome.cause != OpenCause::kDiskError && outcome.cause != OpenCause::kCutFile) {
    return UString();
  }
  return OpenOutcomeWords(outcome, path).box;
}

UString IndexRemadeNote(IndexFault fault, const UString& index_path, std::int64_t held,
                        std::int64_t expected) {
  UString text;
  // Any other fault yields an empty text, so there is no note.
  if (fault == IndexFault::kEmpty) {
    text << "NOTE: The index file " << index_path
         << " is empty; it is made again from the records\n";
  } else if (fault == IndexFault::kCut) {
    text << "NOTE: The index file " << index_path << " is not whole: it holds " << held;
    // An index of 0 expected bytes, or no more than it holds, is said to have headers that were
    // never written.
    if (expected > held) {
      text << " of the " << expected << " bytes its headers say";
    } else {
      text << " bytes, and its headers were never written";
    }
    text << "; it is made again from the records\n";
  }
  return text;
}

UString IntegrityQuestionText(const UString& reason) {
  UString text(reason);
  text << "\n\n"
       << "The database may have been tampered with. Do not accept it unless you know "
          "why it changed, for example this program stopped while saving a change.\n\n"
          "Accept the current contents and re-seal the database?";
  return text;
}

UString ReadOnlyReason(ReadOnlyCause cause, const UString& data_path, const UString& detail) {
  UString reason;
  switch (cause) {
    // kWritable gives an empty reason.
    case ReadOnlyCause::kWritable:
      break;
    case ReadOnlyCause::kLockedElsewhere:
      reason = "another program has it open";
      break;
    case ReadOnlyCause::kFilesSayWhy:
      reason = detail;
      break;
    case ReadOnlyCause::kForeignJournal:
      reason = "its journal's name ";
      reason << JournalPath(data_path.c_str())
             << " holds a journal that was not written for it and could not be set aside, so no "
                "change can be saved safely (move that file elsewhere and open the database again)";
      break;
    case ReadOnlyCause::kChangesWaiting:
      reason = "changes saved in it earlier wait in its journal and cannot be written into it now";
      if (!detail.IsEmpty()) reason << " (" << detail << ")";
      break;
    case ReadOnlyCause::kSaveWaiting:
      reason = "a save of it that was interrupted waits to be finished";
      break;
    case ReadOnlyCause::kCannotWrite:
      reason = "its files cannot be written here";
      if (!detail.IsEmpty()) reason << ": " << detail;
      break;
  }
  return reason;
}
