// What ended the opening of a database, and the words the user reads for
// it.
//
// Each step of an opening (database_opening.h) ends with an OpenOutcome:
// the opening goes on, or the cause the step met, carried from the call
// that met it: a read that failed with the system's error number, a file
// shorter than its headers say with both sizes, a close that stopped a
// pass, a text a layer below composed whole. The words are chosen here and
// nowhere else, from those causes, so that a failing disk is never called
// tampering, a cut file never a wrong password, and a stopped opening
// always says what stays.
//
// Why a database opens read-only is chosen here as well (ReadOnlyReason).
#ifndef TULMORA_DOCUMENT_OPEN_OPEN_OUTCOME_H
#define TULMORA_DOCUMENT_OPEN_OPEN_OUTCOME_H

#include <cstdint>
#include <string>

#include "storage/ustring.h"

class gxDatabase;

enum class OpenCause {
  kGoesOn,          // nothing stopped the opening
  kUnreachable,     // the name of the data file cannot be looked at (system_error)
  kNotAFile,        // nothing, or no regular file, has the data file's name
  kEmptyFile,       // the data file holds no byte
  kRefused,         // refused with a text a layer below composed whole (detail)
  kIndexNotMade,    // the index could not be made from the records (detail)
  kStopped,         // a close stopped a pass (stopped_by, what_stays)
  kDiskError,       // a read of file failed (system_error; detail: what was read)
  kCutFile,         // file is shorter than its headers say (held of expected bytes)
  kDamaged,         // the records' structure does not hold (detail)
  kChangesWaiting,  // saved changes wait, and the files without them disagree (detail)
  kNotAccepted,     // the integrity question was not answered yes
  kResealFailed,    // the answer was yes, but the MAC could not be written (detail)
};

struct OpenOutcome {
  OpenCause cause = OpenCause::kGoesOn;
  UString file;           // the file the cause was met on
  UString detail;         // see the causes
  int system_error = 0;   // the system's error number behind the cause
  std::int64_t held = -1;      // a cut file: the bytes it holds
  std::int64_t expected = -1;  // a cut file: the bytes its headers say
  std::string stopped_by;      // a stop: the close that asked for it
  const char* what_stays = nullptr;  // a stop: what stays of the files

  bool GoesOn() const { return cause == OpenCause::kGoesOn; }

  static OpenOutcome Of(OpenCause cause, const UString& file = UString(),
                        const UString& detail = UString(), int system_error = 0);
};

// What the user reads of an opening that did not go on: the box (empty when
// none is shown) and the lines of the status window (each ending "\n";
// empty when none). A stop's line is the note told after the close that
// stopped it (box empty).
struct OpenWords {
  UString box;
  UString status;
  UString stop_note;
};
OpenWords OpenOutcomeWords(const OpenOutcome& outcome, const UString& data_path);

// The cause of a failed read of an open data file, from what the file
// tells: a system error is a disk error (with its number), a file shorter
// than its headers say is a cut file (with both sizes), anything else is
// damage, told by detail (the reading layer's text). file: the path shown.
OpenOutcome ReadFaultOf(gxDatabase* data, const UString& file, const UString& detail);

// What makes the data file at path no database to try a credential on, in
// the opening's words: it holds no byte, its disk fails to read its
// headers, or it is shorter than they say (a cut file). Empty when none of
// these holds (anything else is the unlock's own to say). For a database
// whose saved changes wait in its journal, the file may end early without
// being cut: not asked then.
UString DataFileFaultText(const UString& path);

// What is wrong with an index the opening makes again from the records.
enum class IndexFault {
  kNone,     // the index is used as it is
  kMissing,  // nothing has its name
  kEmpty,    // it holds no byte
  kCut,      // it is shorter than its headers say, or they were never written whole
};
// The status line that says why the index is made again ("NOTE: ..."),
// empty for kNone and kMissing (the rebuild's own lines say those). held
// and expected: the bytes of a cut index (expected -1 when its headers
// cannot tell).
UString IndexRemadeNote(IndexFault fault, const UString& index_path, std::int64_t held,
                        std::int64_t expected);

// The integrity question, asked only when every byte was read and the MAC
// still does not match: reason + the tampering warning + the question.
UString IntegrityQuestionText(const UString& reason);

// Why a database opened read-only.
enum class ReadOnlyCause {
  kWritable,         // not read-only
  kLockedElsewhere,  // another program has it open
  kFilesSayWhy,      // the files' owner or an entry in the way (detail: the reason)
  kForeignJournal,   // its journal's name holds another database's journal
  kChangesWaiting,   // saved changes wait in its journal (detail: which file cannot be written)
  kSaveWaiting,      // an interrupted save waits to be finished
  kCannotWrite,      // its files cannot be written here (detail: why)
};
// The reason as it follows "is opened read-only, because "; empty for
// kWritable.
UString ReadOnlyReason(ReadOnlyCause cause, const UString& data_path, const UString& detail);

#endif  // TULMORA_DOCUMENT_OPEN_OPEN_OUTCOME_H
