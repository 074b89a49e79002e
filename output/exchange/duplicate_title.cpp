#include "output/exchange/duplicate_title.h"

DuplicateStep DecideDuplicateTitle(ImportHost& host, const UString& title, bool& update_all,
                                   bool* in_update_all) {
  if (in_update_all != nullptr) *in_update_all = false;
  if (update_all) {
    if (in_update_all != nullptr) *in_update_all = true;
    return kDuplicateUpdate;
  }
  const int answer = host.AskDuplicate(title);
  // A question the lock or a close ended, or answered as they came, is
  // never taken for the user's word.
  if (host.StopRequested()) return kDuplicateStop;
  switch (answer) {
    case kImportAnswerUpdateAll:
      update_all = true;
      if (in_update_all != nullptr) *in_update_all = true;
      return kDuplicateUpdate;
    case kImportAnswerUpdate:
      return kDuplicateUpdate;
    case kImportAnswerSkip:
      host.StatusLine(UString("Skipping update for object: ", title));
      return kDuplicateSkip;
    case kImportAnswerQuit:
      return kDuplicateQuit;
    default:  // the question was closed: skip without a line
      return kDuplicateSkip;
  }
}
