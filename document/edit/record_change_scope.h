// RecordChangeScope: the on-stack scope of one record change. Begin opens a
// crash-safe save on the document's database and reads the record as it is
// before the change; End records the undo step inside the same save, wipes
// the before-image, logs the access event and ends the save, reporting a
// failed commit. The destructor wipes the before-image and ends a save still
// open, so every early exit closes its save.
//
// A change whose save was not committed is not shown as done: its undo
// step is dropped again and the document's grid is loaded anew from what
// the database holds; End then returns -1 and the caller leaves the grid
// alone.
#ifndef TULMORA_DOCUMENT_EDIT_RECORD_CHANGE_SCOPE_H
#define TULMORA_DOCUMENT_EDIT_RECORD_CHANGE_SCOPE_H

#include "securedb/format/record_fields.h"
#include "storage/ustring.h"

class CryptDBDocument;
class gxDatabase;

class RecordChangeScope {
 public:
  RecordChangeScope() = default;
  ~RecordChangeScope();
  RecordChangeScope(const RecordChangeScope&) = delete;
  RecordChangeScope& operator=(const RecordChangeScope&) = delete;

  void Begin(CryptDBDocument* document, const UString& title);
  // event_name is the access event of the change ("add-record",
  // "update-record"); recorded when an access-event writer is set. 0, or -1
  // when the save failed (reported, undo step dropped, grid reloaded).
  int End(const UString& title, const char* event_name);

  bool ExistedBefore() const { return existed_before_ != 0; }

 private:
  CryptDBDocument* document_ = nullptr;
  RecordFields before_;
  int existed_before_ = 0;
  gxDatabase* save_database_ = nullptr;
};

// Ends a crash-safe save; on failure writes "ERROR: The change could not be
// saved: " + reason to the status window and shows the text in a box. A
// save that is durable but could not be written into the database file is
// saved (0) and told as such (ReportSaveWriteBackFailure). A save refused
// because another program took the files of an open document's database
// first keeps what this program saved (KeepChangedDatabaseCopy), so that
// the note for the next start is written before the box. 0 or -1.
int EndSaveAndReport(gxDatabase* database);

// The writer of access events for record changes (set by the layer that
// owns the access log); none by default.
using RecordAccessEventWriter = void (*)(CryptDBDocument* document, const char* event_name,
                                         const UString& title);
void SetRecordAccessEventWriter(RecordAccessEventWriter writer);

#endif  // TULMORA_DOCUMENT_EDIT_RECORD_CHANGE_SCOPE_H
