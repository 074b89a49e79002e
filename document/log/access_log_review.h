// Reading back the access records of an open v2 database for the Show
// Access Log and Verify Access Log commands: the encrypted in-file ring
// (when the database has it switched on) and the lines of the per-user
// access log file that belong to the database.
//
// The review only builds the text for the status window and says whether
// anything did not verify; the main window clears and shows the status
// window, writes the text and, when something was found, shows the summary
// box.
//
// Text, line by line (each line ends with "\n"):
//   in-file ring, when the options say it is on:
//     "In-file access log: " N " entries written, the last 160 are kept"
//     one line per entry, oldest first: sequence, time as UTC
//       "%Y-%m-%dT%H:%M:%SZ", event name, unlock method name, "ok" or
//       "fail", separated by two blanks
//     "TAMPERED: " + reason when the ring did not verify; else, when
//       verifying, "OK: in-file access log verified"
//   otherwise "The in-file access log is off for this database"
//   the log file (the AccessLogFile setting, else the default file):
//     missing: "No per-user access log at " + path
//     show: "Per-user access log " + path + ":" and every line of the file
//       that carries this database's id, exactly as stored
//     verify: "Per-user access log " + path + ": " E " entries, " T " tags
//       verified", then "TAMPERED: first problem at line " L ": " + problem
//       or "OK: per-user access log verified"; a file that cannot be read
//       gives "ERROR: " + reason
// The log key is derived on the stack for the check and wiped right after.
#ifndef TULMORA_DOCUMENT_LOG_ACCESS_LOG_REVIEW_H
#define TULMORA_DOCUMENT_LOG_ACCESS_LOG_REVIEW_H

#include <string>

#include "storage/secure_buffer.h"
#include "storage/ustring.h"

class gxDatabase;

enum AccessLogReviewMode : int {
  kAccessLogShow = 0,
  kAccessLogVerify = 1,
};

struct AccessLogReview {
  std::string text;          // the lines for the status window (UTF-8)
  bool found_tampering = false;  // the ring or the file did not verify
};

// The log file the review reads: log_file_setting when it is not empty,
// else the default per-user file.
UString AccessLogReviewPath(const UString& log_file_setting);

// Reviews the database of data_file, whose v2 key blob is key_blob.
AccessLogReview ReviewDatabaseAccessLogs(gxDatabase* data_file, const SecureBuffer& key_blob,
                                         const UString& log_file_setting, int mode);

#endif  // TULMORA_DOCUMENT_LOG_ACCESS_LOG_REVIEW_H
