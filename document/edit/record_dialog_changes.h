// The record changes that the Add Record and Edit Record dialogs ask for.
// The dialogs gather the eight texts of their form and show the results;
// the work is here: sealing the texts into cells with the document's key,
// the checks, and each change as one crash-safe save with its undo step and
// access event (RecordChangeScope), then the grid.
//
// Every message box is ProgramMessage; status lines go to the main window's
// status window. Each function takes a CommandHold on the document while it
// works, so a lock asked while a message box is open waits for it.
#ifndef TULMORA_DOCUMENT_EDIT_RECORD_DIALOG_CHANGES_H
#define TULMORA_DOCUMENT_EDIT_RECORD_DIALOG_CHANGES_H

#include <array>
#include <memory>

#include <wx/string.h>

#include "securedb/format/db_string.h"
#include "storage/info_hog.h"

class CryptDBDocument;

// The texts of a record's eight fields, as a form holds them.
using RecordTexts = std::array<wxString, 8>;

// Adds a record typed into the Add Record dialog. The title (field 0) must
// hold more than white space ("You must enter a valid name for this
// entry\n") and must not be stored already ("Item: " + title + "\nalready
// exists in the database"); empty fields are stored as empty cells. On
// success the status window says "Added entry " + title + " to the
// database" and the grid gains the row at its index position. 1 when the
// record was added and committed, else 0 (nothing changed, or a change
// that could not be committed: the grid then shows the database again).
int AddRecordFromTexts(CryptDBDocument* document, const RecordTexts& texts);

// Whether every text fits its field whole (cell_text_limit.h); otherwise
// says so for the first that does not, in a message box, and returns false:
// a text is refused whole, never stored cut or as an empty field.
bool RecordTextsFit(CryptDBDocument* document, const RecordTexts& texts);

// Seals each text into a fresh cell (fresh IV) with the current key and
// puts it into the record's field of the same number when the record has
// that field; an empty text gives an empty cell.
void SealRecordTexts(InfoHog<DBString>& record, const RecordTexts& texts);

// True when every text equals the text of the same field of the record,
// both opened (the current key; a missing, empty or unreadable field counts
// as the empty text; a stored CR LF counts as the LF a form shows). Cells
// are never compared as bytes: every seal uses a fresh IV.
bool RecordHoldsTexts(const InfoHog<DBString>& record, const RecordTexts& texts);

// The outcome of UpdateRecordFromDialog.
enum class RecordUpdate {
  kNothing,       // a record without a full title cell: nothing done
  kSaved,         // changed, committed, grid row refreshed
  kTitleTaken,    // the new title belongs to another record: nothing written
  kFailed,        // the rewrite failed: nothing written
  kNotCommitted,  // written but not committed: reported, grid reloaded
  // Another program replaced or cut short the database files: nothing
  // written; the user was told and may have reloaded the database, in
  // which the loaded record's place is not known (FindStoredRecord).
  kFilesChanged,
};

// The record stored under the title of record in the document's database
// as it is now, read with its address (current key); null when there is
// none.
std::unique_ptr<InfoHog<DBString>> FindStoredRecord(CryptDBDocument* document,
                                                    const InfoHog<DBString>& record);

// Saves the Edit Record dialog: makes the stored record (unchanged, as it
// was loaded, with its address) equal to edited, re-keying it when its title
// changed other than in letter case. title_text is the Title field's text
// for the status lines. unchanged is left as it was.
RecordUpdate UpdateRecordFromDialog(CryptDBDocument* document, InfoHog<DBString>& edited,
                                    const InfoHog<DBString>& unchanged, const wxString& title_text);

#endif  // TULMORA_DOCUMENT_EDIT_RECORD_DIALOG_CHANGES_H
