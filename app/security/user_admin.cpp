/*
 * Turns a database's list of user blocks into the texts of List Users and Remove User: a
 * statistics report, one choice per user name, and the counts and texts that decide and explain
 * refusing to remove the last user. Each walks the list from its head along next pointers; blocks
 * whose base auth type is 0 are left out of the choices and counts, though the report lists them.
 */
#include "app/security/user_admin.h"

#include "securedb/users/db_auth.h"
#include "securedb/users/user_block.h"

const char kRemoveUserPrompt[] = "Choose the user whose access is removed.";

std::string ListUsersText(const DBAuth& auth) {
  std::string text;
  text += "\n";
  text += "Authorized users stats\n";
  text += "----------------------\n";
  text += "Static auth data size: " + std::to_string(auth.area_size) + "\n";
  text += "Static auth bytes used: " + std::to_string(auth.bytes_used) + "\n";
  text += "Number of static blocks: " + std::to_string(auth.block_count) + "\n";
  text += "\n";
  if (auth.users.IsEmpty()) {
    text += "INFO: No authorized RSA or smartcard users found in encrypted DB file\n";
    return text;
  }
  text += "Authorized users list\n";
  text += "---------------------\n";
  // Every block is listed here, including those of base auth type 0 that the choices and counts
  // skip.
  for (UserBlockList::Node* node = auth.users.Head(); node != nullptr; node = node->next) {
    const UserBlock& block = node->data;
    text += std::string("Username: ") + block.user_name.c_str() + " Access: " +
            AuthTypeName(block.AuthKind()) + "\n";
  }
  return text;
}

std::vector<RemoveUserChoice> RemoveUserChoices(const UserBlockList& users) {
  std::vector<RemoveUserChoice> choices;
  for (UserBlockList::Node* node = users.Head(); node != nullptr; node = node->next) {
    const UserBlock& block = node->data;
    if (BaseAuthType(block.AuthKind()) == 0) continue;
    bool listed = false;
    // A name already among the choices is skipped, so a user with several blocks gets one choice.
    for (const RemoveUserChoice& c : choices) listed = listed || c.name == block.user_name;
    if (listed) continue;
    RemoveUserChoice choice;
    choice.name = block.user_name;
    std::string kinds;
    // Scans only from this node on: any earlier block of this name would already have produced the
    // choice. Two blocks for one name give both kind names joined by ", ".
    for (UserBlockList::Node* n = node; n != nullptr; n = n->next) {
      if (!(n->data.user_name == block.user_name) || BaseAuthType(n->data.AuthKind()) == 0) {
        continue;
      }
      if (!kinds.empty()) kinds += ", ";
      kinds += AuthTypeName(n->data.AuthKind());
    }
    choice.text = std::string(block.user_name.c_str()) + "  (" + kinds + ")";
    choices.push_back(std::move(choice));
  }
  return choices;
}

AccessBlockCounts CountAccessBlocks(const UserBlockList& users, const UString& name) {
  AccessBlockCounts counts;
  for (UserBlockList::Node* node = users.Head(); node != nullptr; node = node->next) {
    if (BaseAuthType(node->data.AuthKind()) == 0) continue;
    ++counts.all;
    // Names are compared whole, so counts.of_user never exceeds counts.all.
    if (node->data.user_name == name) ++counts.of_user;
  }
  return counts;
}

bool LastUserRemovalRefused(const AccessBlockCounts& counts, const UString& unlock_method) {
  // Refusal needs the user to own every counted block and at least one: 2 of 2 refuses unless the
  // database was opened by password or key file, while 1 of 2 or 0 of 0 never refuses.
  if (counts.of_user == 0 || counts.of_user != counts.all) return false;
  return !(unlock_method == "password") && !(unlock_method == "key-file");
}

std::string LastUserRefusalText(const UString& name) {
  return std::string(name.c_str()) +
         " is the last RSA key or smart card user. The database may have no password "
         "anyone knows, so removing it could leave a database nothing can open.\n\n"
         "Open the database with its password or key file to remove this user.";
}

// A null path leaves the command line ending after "--rekey ".
std::string UserRemovedText(const UString& name, const char* data_file_path) {
  return std::string("Access for user ") + name.c_str() +
         " was removed.\n\n"
         "Removing a user does not revoke a database key the user may already have recovered, "
         "or copies of the database made before. To give the database a new master key run:\n"
         "tlmr_auth_tool --rekey " +
         (data_file_path != nullptr ? data_file_path : "");
}
