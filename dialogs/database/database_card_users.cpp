/*
 * Lists a database's smart card users with their key sizes. It opens the data file read-only,
 * reads the users area through DBAuth and walks the user list once. After a successful open, the
 * file is closed on both the success path and the failure path.
 */
#include "dialogs/database/database_card_users.h"

#include <cstdint>

#include "securedb/users/db_auth.h"
#include "securedb/users/user_block.h"
#include "storage/gx_database.h"

namespace {

// The RSA key size a user block stands for.
std::uint32_t CardKeyBits(const UserBlock& block) {
  const std::uint32_t length = block.ciphertext.length();
  if (!IsHybridAuthType(block.AuthKind())) return length * 8u;
  // A hybrid payload needs 12 bytes to hold bytes 8 to 11. For example, 00 00 01 00 there gives
  // 256 bytes, which is 2048 bits, while a plain 256-byte ciphertext gives 2048 directly.
  if (length <= 11) return 0;
  const unsigned char* p = block.ciphertext.data();
  const std::uint32_t rsa_length = (static_cast<std::uint32_t>(p[8]) << 24) |
                                   (static_cast<std::uint32_t>(p[9]) << 16) |
                                   (static_cast<std::uint32_t>(p[10]) << 8) |
                                   static_cast<std::uint32_t>(p[11]);
  return rsa_length * 8u;
}

}  // namespace

int ListDatabaseCardUsers(const char* path, std::vector<SmartCardUserList::User>& users) {
  users.clear();
  if (path == nullptr || *path == '\0') return -1;
  gxDatabase file;
  if (file.Open(path, 0) != 0) return -1;
  int result = 0;
  {
    // The inner scope ends DBAuth's life before the file is closed.
    DBAuth auth(&file);
    if (auth.ReadUsers() != 0) {
      result = -1;
    } else {
      for (UserBlockList::Node* node = auth.users.Head(); node != nullptr; node = node->next) {
        const UserBlock& block = node->data;
        if (BaseAuthType(block.AuthKind()) != 2) continue;
        SmartCardUserList::User user;
        user.name = block.user_name;
        user.key_bits = CardKeyBits(block);
        users.push_back(user);
      }
    }
  }
  file.Close();
  return result;
}
