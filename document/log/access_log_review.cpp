/*
 * The review text is built in a fixed order: ReviewDatabaseAccessLogs first appends the ring part
 * through ReviewRing, then, when the log file exists, either the database's raw lines (show) or
 * the verdict on their tag chain (verify). Each helper only appends to the shared AccessLogReview
 * and sets found_tampering on a failed check, and neither part stops the other. Both file helpers
 * find the database's lines by the hex form of the database id taken from the key blob.
 */
#include "document/log/access_log_review.h"

#include <openssl/crypto.h>

#include <cstdio>
#include <ctime>
#include <fstream>

#include "securedb/format/key_blob.h"
#include "securedb/format/static_area.h"
#include "securedb/format/v2_header.h"
#include "securedb/logs/access_log.h"
#include "securedb/logs/access_log_file.h"
#include "securedb/logs/access_log_line.h"
#include "securedb/logs/in_file_log_ring.h"
#include "storage/gx_dlist.h"
#include "storage/path_helpers.h"

namespace {

std::string UtcTime(std::int64_t seconds) {
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  char text[32] = "";
  // When gmtime_r fails the text stays empty, so the entry line is still written, with a blank
  // time.
  if (gmtime_r(&t, &tm) != nullptr) std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return text;
}

// The ring part of the review.
void ReviewRing(gxDatabase* data_file, const SecureBuffer& key_blob, int mode,
                AccessLogReview& review) {
  V2Options options;
  // A failed read of the options counts as the log being off, so no entries and no verdict appear.
  if (ReadV2Options(data_file, options) != 1 || (options.flags & kV2OptionInFileLog) == 0) {
    review.text += "The in-file access log is off for this database\n";
    return;
  }
  gxDList<InFileLogEntry> entries;
  std::uint64_t last_sequence = 0;
  UString message;
  const int result = ReadInFileLog(data_file, key_blob, entries, last_sequence, message);
  review.text += "In-file access log: " + std::to_string(last_sequence) +
                 " entries written, the last " + std::to_string(kLogRingSlotCount) +
                 " are kept\n";
  // The entries list is printed whatever the read returned, before its verdict line.
  for (gxDListNode<InFileLogEntry>* node = entries.head; node != nullptr; node = node->next) {
    const InFileLogEntry& e = node->data;
    review.text += std::to_string(e.sequence) + "  " + UtcTime(e.time) + "  " +
                   AccessEventName(static_cast<int>(e.event_code)) + "  " +
                   AuthKindName(static_cast<int>(e.unlock_method)) + "  " +
                   (e.result != 0 ? "ok" : "fail") + "\n";
  }
  // A ring that verifies prints its OK line only in verify mode; show mode lists just the entries.
  if (result != 0) {
    review.text += std::string("TAMPERED: ") + message.c_str() + "\n";
    review.found_tampering = true;
  } else if (mode == kAccessLogVerify) {
    review.text += "OK: in-file access log verified\n";
  }
}

// Show: every line of the file that carries the database's id, as stored.
void ShowFileLines(const UString& path, const SecureBuffer& key_blob, AccessLogReview& review) {
  const UString id = ToHexString(KeyBlobDatabaseId(key_blob), kDatabaseIdSize);
  // With a tab on both sides, only a whole id= field holding exactly this id matches, not an id
  // buried in a longer value.
  const std::string filter = std::string("\tid=") + id.c_str() + "\t";
  review.text += std::string("Per-user access log ") + path.c_str() + ":\n";
  std::ifstream in(path.c_str(), std::ios::binary);
  // A file that exists but cannot be opened leaves just the heading, with no error line.
  if (!in) return;
  std::string line;
  // Whole lines, however long: a line is never cut into pieces that are
  // tested on their own.
  while (std::getline(in, line)) {
    // Only a last line without a line feed reaches end of file inside getline, so eof tells
    // whether the stored line had one and the shown text keeps the file's bytes.
    const bool had_line_feed = !in.eof();
    if (line.find(filter) == std::string::npos) continue;
    review.text += line;
    if (had_line_feed) review.text += "\n";
  }
}

// Verify: the chain of tags of the database's lines.
void VerifyFile(const UString& path, const SecureBuffer& key_blob, AccessLogReview& review) {
  unsigned char log_key[kAccessLogKeySize];
  const unsigned char* master = KeyBlobSubKey(key_blob, 0);
  const unsigned char* database_id = KeyBlobDatabaseId(key_blob);
  // The master sub-key is taken as 32 bytes, and a missing sub-key or id is passed with length 0;
  // when derivation fails, the file is read with a null key.
  const int derived = DeriveAccessLogKey(master, master != nullptr ? 32 : 0, database_id,
                                         database_id != nullptr ? kDatabaseIdSize : 0, log_key);
  const UString id = ToHexString(database_id, kDatabaseIdSize);
  AccessLogReadResult result;
  UString error;
  const int status =
      ReadAccessLogFile(path.c_str(), id.c_str(), derived == 1 ? log_key : nullptr, result, error);
  OPENSSL_cleanse(log_key, sizeof log_key);
  // A negative status is a read error, 1 is a problem found, and anything else passes.
  if (status < 0) {
    review.text += std::string("ERROR: ") + error.c_str() + "\n";
    return;
  }
  review.text += std::string("Per-user access log ") + path.c_str() + ": " +
                 std::to_string(result.entries) + " entries, " +
                 std::to_string(result.tags_verified) + " tags verified\n";
  if (status == 1) {
    review.text += "TAMPERED: first problem at line " + std::to_string(result.first_problem_line) +
                   ": " + result.first_problem_text.c_str() + "\n";
    review.found_tampering = true;
  } else {
    review.text += "OK: per-user access log verified\n";
  }
}

}  // namespace

UString AccessLogReviewPath(const UString& log_file_setting) {
  if (log_file_setting.length() > 0) return log_file_setting;
  return AccessLogFilePath(kAccessLogUserFolder);
}

AccessLogReview ReviewDatabaseAccessLogs(gxDatabase* data_file, const SecureBuffer& key_blob,
                                         const UString& log_file_setting, int mode) {
  AccessLogReview review;
  ReviewRing(data_file, key_blob, mode, review);
  const UString path = AccessLogReviewPath(log_file_setting);
  // The ring part is already in the text here, so a missing file still leaves the ring review in
  // place.
  if (!FileExists(path.c_str())) {
    review.text += std::string("No per-user access log at ") + path.c_str() + "\n";
    return review;
  }
  if (mode == kAccessLogVerify) VerifyFile(path, key_blob, review);
  else ShowFileLines(path, key_blob, review);
  return review;
}
