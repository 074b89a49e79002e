/*
 * Reads and rewrites an open database's v2 options record and control block to switch its in-file
 * access log and self-destruct, and builds the texts the handlers show. Options writes take the
 * key blob; the control block write does not.
 */
#include "app/security/database_security.h"

#include "securedb/format/static_area.h"
#include "securedb/format/v2_header.h"
#include "securedb/logs/control_block.h"
#include "securedb/logs/in_file_log_ring.h"
#include "securedb/users/key_creation.h"
#include "storage/gx_dlist.h"

bool InFileAccessLogOn(gxDatabase* db) {
  V2Options options;
  // A failed read counts as off: only a result of 1 with the flag set means on.
  return ReadV2Options(db, options) == 1 && (options.flags & kV2OptionInFileLog) != 0;
}

std::string InFileAccessLogQuestion(bool now_on) {
  return std::string("The in-file access log is ") + (now_on ? "on" : "off") +
         " for this database. It keeps the last " + std::to_string(kLogRingSlotCount) +
         " opens and changes, encrypted, in the database file.\n\nTurn it " +
         (now_on ? "off" : "on") + "?";
}

int SetInFileAccessLog(gxDatabase* db, const SecureBuffer& key_blob, bool on, UString& error) {
  error.Clear();
  V2Options options;
  ReadV2Options(db, options);
  if (!on) {
    options.flags &= ~kV2OptionInFileLog;
    return WriteV2Options(db, options, key_blob, error);
  }
  gxDList<InFileLogEntry> entries;
  std::uint64_t last_sequence = 0;
  // A non-zero read result means the ring is missing or fails to verify; that error is dropped and
  // a new, empty ring is set up instead.
  if (ReadInFileLog(db, key_blob, entries, last_sequence, error) != 0) {
    error.Clear();
    if (SetUpInFileLog(db, key_blob, error) != 0) return -1;
  }
  options.flags |= kV2OptionInFileLog;
  return WriteV2Options(db, options, key_blob, error);
}

int ApplySelfDestructSetting(gxDatabase* db, const SecureBuffer& key_blob, int limit,
                             UString& error) {
  error.Clear();
  ControlBlock block;
  ReadControlBlock(db, block);
  V2Options options;
  ReadV2Options(db, options);
  if (limit > 0) {
    block.flags |= ControlBlock::kFlagSelfDestruct;
    block.limit = static_cast<std::uint32_t>(limit);
    options.flags |= kV2OptionSelfDestruct;
    options.self_destruct_limit = static_cast<std::uint32_t>(limit);
  } else {
    block.flags &= ~ControlBlock::kFlagSelfDestruct;
    options.flags &= ~kV2OptionSelfDestruct;
  }
  // The failed-open count restarts at zero whether self-destruct is turned on or off.
  block.failed = 0;
  if (WriteControlBlock(db, block, error) != 0) return -1;
  return WriteV2Options(db, options, key_blob, error);
}

std::string SelfDestructDetail(int limit) {
  // Zero and negative limits both read as off: 0 gives "self-destruct off", 5 gives "self-destruct
  // on, 5 attempts".
  if (limit <= 0) return "self-destruct off";
  return "self-destruct on, " + std::to_string(limit) + " attempts";
}
