// Telling the user of a change that is saved but not yet in its database
// file.
//
// A save whose commit reached the journal is saved even when its pages
// could not then be written into the database file (crash_safe_save.h,
// TakeSaveWriteBackFailure): the user is told so, with the file and the
// cause, and that the change is written in at the next open; never that the
// change was lost.
#ifndef TULMORA_APPSERVICES_SAVE_WRITE_BACK_REPORT_H
#define TULMORA_APPSERVICES_SAVE_WRITE_BACK_REPORT_H

// Takes the last write-back failure and tells it: an "ERROR: " line in the
// status window and the same text in a ProgramMessage box. True when there
// was one to tell. First tells, the same way with "WARNING: ", each journal
// that a save set aside as not made for its database's files
// (TakeSetAsideJournalNote), after a "NOTE: " line in the status window for
// each journal carried in that a save wrote into its database
// (TakeSaveFinishedNote).
bool ReportSaveWriteBackFailure();

// At the program's end, once its databases are closed: what
// ReportSaveWriteBackFailure would still have told (a journal set aside or
// written in as a database closed, a change not yet in its file) is kept
// as a note for the next start (database_notes.h), after "When this
// program last ended, it had the database <path> open. ". The number kept.
int KeepSaveNotesForNextStart();

#endif  // TULMORA_APPSERVICES_SAVE_WRITE_BACK_REPORT_H
