#include "appservices/save_write_back_report.h"

#include "appservices/command_hold.h"
#include "appservices/database_notes.h"
#include "appservices/main_window_services.h"
#include "securedb/saving/commit/crash_safe_save.h"
#include "storage/program_message.h"

bool ReportSaveWriteBackFailure() {
  UString note;
  // A journal carried in that a save wrote into the database: said as the
  // open says a finished save.
  while (TakeSaveFinishedNote(&note)) StatusOut() << "NOTE: " << note << "\n";
  while (TakeSetAsideJournalNote(&note)) {
    StatusOut() << "WARNING: " << note << "\n";
    CommandHold hold;
    ProgramMessage(nullptr, note.c_str(), " ", " ");
  }
  UString path;
  UString reason;
  if (!TakeSaveWriteBackFailure(&path, &reason)) return false;
  const UString text = SaveWriteBackFailureText(path, reason);
  StatusOut() << "ERROR: " << text << "\n";
  // The box lets events run: a lock asked meanwhile waits until it is
  // answered.
  CommandHold hold;
  ProgramMessage(nullptr, text.c_str(), " ", " ");
  return true;
}

int KeepSaveNotesForNextStart() {
  int kept = 0;
  auto keep = [&kept](const UString& path, const UString& note) {
    UString text("When this program last ended, it had the database ");
    text << path << " open. " << note;
    KeepStartNote(path.c_str(), text.c_str());
    ++kept;
  };
  UString note;
  UString path;
  while (TakeSaveFinishedNote(&note, &path)) keep(path, note);
  while (TakeSetAsideJournalNote(&note, &path)) keep(path, note);
  UString reason;
  if (TakeSaveWriteBackFailure(&path, &reason)) keep(path, SaveWriteBackFailureText(path, reason));
  return kept;
}
