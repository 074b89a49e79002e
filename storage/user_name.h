// The name of a user account, for the words that say whose an entry is.
#ifndef TULMORA_STORAGE_USER_NAME_H
#define TULMORA_STORAGE_USER_NAME_H

#include <sys/types.h>

#include <string>

// The login name the system gives uid, or "user id " + uid when it has
// none (an account of another machine, on a shared or removable disk).
std::string gxUserName(uid_t uid);

#endif  // TULMORA_STORAGE_USER_NAME_H
