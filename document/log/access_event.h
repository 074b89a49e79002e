// The access-event writer of the documents layer: every event of an open
// database (open, record changes, import, merge, ...) goes through
// LogAccessEvent, which sets up the process-wide access logger from the
// settings (AccessLog, AccessLogFile) and the way the database was
// unlocked, then records the event in the access log file and, for a v2
// database with its in-file log on, in the database's ring. A failure of
// the log never fails the operation that logged it: it is shown once.
//
// An event logged while a crash-safe save of its database is open (a record
// change, an undo, an import, a merge) cannot yet know whether its change
// will be kept: its ring entry joins the save (and goes with it when the
// save fails), while its file line is held until the outermost save ends.
// The line then says "ok" only when the save committed; otherwise "fail",
// with "not saved: " and the save's reason after the event's own detail
// (an event that failed by itself keeps its own reason).
// Held lines are written in the order of their events.
#ifndef TULMORA_DOCUMENT_LOG_ACCESS_EVENT_H
#define TULMORA_DOCUMENT_LOG_ACCESS_EVENT_H

#include <wx/string.h>

#include "storage/secure_buffer.h"
#include "storage/ustring.h"

class CryptDBDocument;

// The method word of the most recent unlock attempt that reached the
// credential check ("password", "key-file", "rsa-key" or "smartcard"), set
// whether or not it succeeded; empty before the first one.
UString& LastUnlockMethod();
// The user name of the most recent RSA-key or smart-card attempt; emptied
// by a password or key-file attempt.
UString& LastUnlockUser();

// Records one event for the database at database_path. detail and key may
// be null.
void LogAccessEvent(const char* database_path, const char* event_name, const UString& record,
                    int success, const char* detail, const SecureBuffer* key);
// The same with the document's data file path and key; nothing for null.
void LogDocumentEvent(CryptDBDocument* document, const char* event_name, const UString& record,
                      int success, const char* detail);
// Caption of the box that says the access log cannot be written.
constexpr char kAccessLogWarningCaption[] = "Access Log";
// What that box says for the logger's error text.
wxString AccessLogWarningText(const UString& error_text);

// When the access logger holds an error text (its first failed append of
// the run): a "WARNING: " line of AccessLogWarningText in the status window
// and the same text in a box captioned "Access Log" (no parent); the error
// text is emptied. So a run warns once, whichever event failed first.
// When the logger kept a line because another program holds the log file
// (its held text): a "WARNING: Access log: " line of that text in the
// status window, no box; the held text is emptied.
void WarnAccessLogFailure();

// Makes LogDocumentEvent the writer of the record changes' access events.
void InstallRecordAccessEventWriter();

#endif  // TULMORA_DOCUMENT_LOG_ACCESS_EVENT_H
