// The plain work of the Security menu on an open v2 database: switching its
// in-file access log and changing its self-destruct settings. The main
// window's handlers (security_commands.cpp) ask the user and call these.
//
// Both rewrite the v2 options record, which also rewrites the database MAC
// with the key (the caller then clears the document's MAC-out-of-date
// mark). Every text result replaces the caller's text.
#ifndef TULMORA_APP_SECURITY_DATABASE_SECURITY_H
#define TULMORA_APP_SECURITY_DATABASE_SECURITY_H

#include <string>

#include "storage/secure_buffer.h"
#include "storage/ustring.h"

class gxDatabase;

// True when the options of the database say its in-file log is on.
bool InFileAccessLogOn(gxDatabase* db);

// The question of In-File Access Log On/Off for the present state.
std::string InFileAccessLogQuestion(bool now_on);

// Turns the in-file log off (clears the switch) or on: an existing ring
// that reads and verifies is kept with its entries, any other is replaced
// by a new, empty ring; then the switch is set. 0, or non-zero with the
// reason in error.
int SetInFileAccessLog(gxDatabase* db, const SecureBuffer& key_blob, bool on, UString& error);

// Sets self-destruct on with limit (1..99) or, for limit 0, off, in the
// control block and the options record, and resets the failed-open count.
// Off leaves both limits as they were. The control block is written first,
// the options only when that worked. 0, or non-zero with the reason in
// error.
int ApplySelfDestructSetting(gxDatabase* db, const SecureBuffer& key_blob, int limit,
                             UString& error);

// "self-destruct on, " + limit + " attempts", or "self-destruct off".
std::string SelfDestructDetail(int limit);

#endif  // TULMORA_APP_SECURITY_DATABASE_SECURITY_H
