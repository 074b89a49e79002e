// Ending the modal dialogs and message boxes that nobody answers.
//
// A command that shows a modal dialog or box on a document holds that
// document (appservices/command_hold.h), and the automatic lock waits for
// the hold. When the lock comes due, nobody has touched the program for the
// whole lock time: nobody is there to answer. The lock then ends the open
// dialogs itself with their cancelling answer, lets the command finish as a
// cancel finishes it, and runs once the hold is gone:
//
//   - one dialog at a time, the innermost first (a file chooser opened from
//     the Unlock dialog ends before the Unlock dialog): a nested modal loop
//     only returns after the ones inside it did;
//   - the program's own dialogs end as their Cancel button ends them (No
//     where there is no Cancel), or as their close box does where there is
//     neither;
//   - the toolkit's dialogs (message boxes, file choosers, colour, font,
//     print and page setup dialogs) get their Cancel, No or Close response; a
//     box whose only button is OK gets OK, its only answer;
//   - a dialog or box that a command opens while this goes on (the next
//     question of a cancelled command) is not shown at all: it answers at
//     once with its cancelling answer.
//
// It goes on every kUnansweredDialogStepMs while the caller's condition
// holds (the lock still waits), and stops by itself once it no longer does.
// Everything runs on the GUI thread.
#ifndef TULMORA_APPSERVICES_LOCK_UNANSWERED_DIALOGS_H
#define TULMORA_APPSERVICES_LOCK_UNANSWERED_DIALOGS_H

#include <functional>

class wxDialog;

// How often the next dialog is ended while the condition holds.
constexpr int kUnansweredDialogStepMs = 100;

// The answer a modal dialog that is about to be shown gets instead: for a
// message box, wxID_CANCEL when it has Cancel, else wxID_NO when it has No,
// else wxID_OK; for every other dialog wxID_CANCEL.
int CancellingAnswer(const wxDialog& dialog);

// Ends the innermost modal dialog or box that is open on the screen with
// its cancelling answer. False when none is open.
bool EndInnermostModalDialog();

// Starts ending the open modal dialogs, one a step, and answering the ones
// opened meanwhile, for as long as wanted() is true (asked before every
// step). A second call replaces the condition.
void EndModalDialogsWhile(std::function<bool()> wanted);

// Stops at once (also when wanted() would still be true).
void StopEndingModalDialogs();

// True between EndModalDialogsWhile and the stop.
bool EndingModalDialogs();

// True while a modal dialog or box is open on the screen (the program's or
// the toolkit's).
bool ModalDialogOpen();

// Runs then once no dialogs are being ended (at once when none are): a box
// shown while they are would be answered unseen. then runs from the event
// loop after the stop.
void WhenModalDialogsEnded(std::function<void()> then);

#endif  // TULMORA_APPSERVICES_LOCK_UNANSWERED_DIALOGS_H
