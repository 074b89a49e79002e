// The plain work of the Users menu: the text of List Users, the choices of
// Remove User and its last-user rule. The main window's handlers
// (user_commands.cpp) gather the input, call these and show the results.
#ifndef TULMORA_APP_SECURITY_USER_ADMIN_H
#define TULMORA_APP_SECURITY_USER_ADMIN_H

#include <string>
#include <vector>

#include "storage/ustring.h"

class DBAuth;
class UserBlockList;

// The lines of List Users after the users area was read (auth holds it):
// the statistics, then one line per user block, or the "INFO: " line when
// there is none. Each line ends with "\n".
std::string ListUsersText(const DBAuth& auth);

// One entry of the Remove User choice: a user name and the text shown for
// it: the name, two blanks and, in parentheses, the kinds of every RSA key
// or smart card block of that name, joined by ", ".
struct RemoveUserChoice {
  UString name;
  std::string text;
};
// One entry per user name that has an RSA key or smart card block, in the
// order of the users' first blocks.
std::vector<RemoveUserChoice> RemoveUserChoices(const UserBlockList& users);

// The RSA key and smart card blocks of all users and of one user.
struct AccessBlockCounts {
  int all = 0;
  int of_user = 0;
};
AccessBlockCounts CountAccessBlocks(const UserBlockList& users, const UString& name);

// The last-user rule: removing the user is refused when every RSA key and
// smart card block is theirs and the document was not unlocked with the
// database's own password or key file (unlock_method is the document's
// unlock method word: "password", "key-file", "rsa-key", "smartcard",
// "created" for a database this program just made, or empty when not
// known). Only a password or key-file unlock proves that the database still
// opens without its users.
bool LastUserRemovalRefused(const AccessBlockCounts& counts, const UString& unlock_method);

// The texts of Remove User.
extern const char kRemoveUserPrompt[];
std::string LastUserRefusalText(const UString& name);
std::string UserRemovedText(const UString& name, const char* data_file_path);

#endif  // TULMORA_APP_SECURITY_USER_ADMIN_H
