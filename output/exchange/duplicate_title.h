// What the import and the merge do with a record whose title is already
// stored: the four answers of the question (update this entry, skip this
// entry, update all without prompting, quit) turned into one step.
#ifndef TULMORA_OUTPUT_EXCHANGE_DUPLICATE_TITLE_H
#define TULMORA_OUTPUT_EXCHANGE_DUPLICATE_TITLE_H

#include "output/exchange/exchange_host.h"
#include "storage/ustring.h"

enum DuplicateStep {
  kDuplicateUpdate = 0,  // replace the stored record
  kDuplicateSkip = 1,    // leave it and go on
  kDuplicateQuit = 2,    // leave it and end the operation
  kDuplicateStop = 3,    // the database is going away: the operation is undone
};

// Decides the step for the stored title: in the update-all mode without
// asking, otherwise by the host's question. "Update all entries without
// prompting" turns update_all on for the rest of the operation; "Skip this
// entry" writes the status line "Skipping update for object: " + title; a
// question closed without a choice skips without a line. in_update_all (may
// be null) tells whether an update was taken in the update-all mode, the
// answer that switched it on included. The question runs the event loop:
// a caller that was asked installs its key again afterwards. When the host
// asks to stop once the question is over (the lock, closing the database or
// the program's end came while it was open, and may have closed it with its
// cancelling answer), the answer is no answer: kDuplicateStop, whatever was
// chosen, and nothing is written to the status window.
DuplicateStep DecideDuplicateTitle(ImportHost& host, const UString& title, bool& update_all,
                                   bool* in_update_all = nullptr);

#endif  // TULMORA_OUTPUT_EXCHANGE_DUPLICATE_TITLE_H
