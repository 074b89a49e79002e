// DBAuth: the users area of one open database, built for one operation
// (add a user, open with a user's RSA key or smart card, list or remove
// users) and dropped afterwards.
//
// The area's layout and the user block format are in user_block.h; hybrid
// (RSA + ML-KEM-1024) blocks are built and opened by hybrid_block.h.
//
// Every operation sets status and error_text and returns the status: 0
// success, -1 failure, 1 when the user already has this kind of access, or a
// positive code of the RSA or AES tables (crypto_codes.h) or of gxDatabase.
// Every operation that adds, opens or removes reads the area afresh, so two
// programs that change the area one after the other see each other's
// blocks. The area on disk changes only inside crash-safe saves
// (crash_safe_save.h); for a v2 database the database MAC is rewritten in
// the same save, and when that fails the previous area is written back.
//
// Secrets (unwrapped secrets, hybrid secrets, HMAC keys, decrypted
// plaintexts, the ML-KEM passphrase and key) are wiped on every path.
#ifndef TULMORA_SECUREDB_DB_AUTH_H
#define TULMORA_SECUREDB_DB_AUTH_H

#include <cstddef>
#include <cstdint>
#include <memory>

#include "securedb/crypto/openssl_ptr.h"
#include "securedb/format/static_area.h"
#include "securedb/users/user_block.h"
#include "storage/gx_database.h"
#include "storage/secure_buffer.h"
#include "storage/ustring.h"

class SmartCardContext;

// Largest RSA plaintext an opened classical block may give, and the
// shortest (8-byte salt and an 8-byte secret).
inline constexpr std::uint32_t kUserBlockMaxPlaintext = 2048;
inline constexpr std::uint32_t kUserBlockMinPlaintext = 16;
// Size of the secret a hybrid user's RSA ciphertext carries.
inline constexpr std::uint32_t kHybridSecretSize = 32;

class DBAuth {
 public:
  DBAuth();
  explicit DBAuth(gxDatabase* db);
  // Wipes and frees the area buffer, the passphrase and the ML-KEM key.
  ~DBAuth();
  DBAuth(const DBAuth&) = delete;
  DBAuth& operator=(const DBAuth&) = delete;

  // Reads the 65536-byte area at static offset 0x10000 and parses it
  // (ParseUsersArea). Messages: "Error database pointer is null for DB
  // auth" (-1), "Error reading static auth area in DB file " + the
  // gxDatabase text (its code), "Invalid block in static auth area of DB
  // file" (-1).
  int ReadUsers();
  // Fills the area buffer with random bytes and lays the list into it from
  // offset 0. "Out of free space in static data area" (-1) when the blocks
  // pass 65536 bytes; nothing is written to the file.
  int SerializeUsers();
  // Writes the area buffer at static offset 0x10000 inside a crash-safe
  // save and flushes. "Error writing static auth area to DB file " + the
  // gxDatabase text (or the save's reason) on failure.
  int WriteUsers();

  // Adds a user who holds the RSA private key of the PEM public key text.
  // credential: the open database's password or key-file bytes, its v2 key
  // blob or its v1 key. passphrase: for an encrypted PEM text, else null.
  // oaep_for_v1: wrap a v1 database's credential with OAEP (scheme 2)
  // instead of PKCS#1 v1.5 (scheme 1); v2 databases always get scheme 3.
  // With mlkem_public_key_file set the user gets a hybrid block (kind 3).
  int AddRsaUser(const SecureBuffer& credential, const char* public_pem, std::size_t pem_length,
                 const UString& user_name, const char* passphrase, bool oaep_for_v1 = false);
  // The same with a smart card's public key, or with the certificate file
  // loaded by ReadSmartCardCertFile when use_cert_file is set (kind 2, or 4
  // when hybrid).
  int AddSmartCardUser(SmartCardContext& card, bool use_cert_file, const SecureBuffer& credential,
                       const UString& user_name, bool oaep_for_v1 = false);
  // Adds a hybrid user (auth kind 3 or 4) to a v2 database: key_blob is the
  // database's v2 key blob, rsa_ciphertext the RSA-OAEP encryption of the
  // 32-byte secret with the user's RSA public key. The block is built by
  // BuildHybridBlock with mlkem_public_key_file.
  int AddHybridUser(const SecureBuffer& key_blob, std::uint32_t auth_kind,
                    const UString& user_name, const unsigned char* rsa_ciphertext,
                    std::uint32_t rsa_ciphertext_length,
                    const unsigned char secret[kHybridSecretSize]);

  // Unwraps the database key with the user's RSA private key (PEM text,
  // passphrase or null) and makes it the current database key.
  int OpenWithRsaKey(const char* private_pem, std::size_t pem_length, const UString& user_name,
                     const char* passphrase);
  // The same with the card's private key (the context's PIN, module, slot
  // and cert ID); the card's result code stays in the context.
  int OpenWithSmartCard(SmartCardContext& card, const UString& user_name);

  // Number of blocks in the list whose name equals user_name and whose
  // classical kind equals BaseAuthType(auth_kind). Does not read the area.
  int CountUserBlocks(const UString& user_name, std::uint32_t auth_kind) const;

  // Loads the ML-KEM-1024 private key from mlkem_private_key_file with
  // mlkem_passphrase (wiped once the key is loaded). 0 when loaded (or
  // already loaded); -1 with "No ML-KEM key file given" or the key reader's
  // message.
  int LoadMlKemPrivateKey();

  // Removes every block of user_name (of the classical kind of auth_kind,
  // or of any kind for 0) from the database's area, inside one crash-safe
  // save; for a v2 database the key must pass the key check and the MAC is
  // rewritten. key: the database's key blob, v1 key or credential. 0, or -1
  // with the reason in error: "User " + name + " has no RSA key or smart
  // card access", or the texts of the steps.
  static int RemoveUser(gxDatabase* db, const SecureBuffer& key, std::uint32_t auth_kind,
                        const UString& user_name, UString& error);

  // Result of the last operation.
  int Status() const { return status; }
  const char* ErrorText() const { return error_text.c_str(); }
  // Sets status and error text; returns the status.
  int SetResult(int code, const UString& text);
  int SetResult(int code, const char* text);
  // Status 0, error text emptied.
  int SetSuccess();

  // Set by the caller.
  UString mlkem_private_key_file;   // before opening a hybrid block
  SecureBuffer mlkem_passphrase;    // of that file; may be empty
  UString mlkem_public_key_file;    // before adding: not empty = hybrid
  PkeyPtr mlkem_private_key;        // loaded on first need

  UserBlockList users;              // the parsed blocks, in area order
  std::int32_t status = 0;          // result of the last operation
  UString error_text;               // message of the last failure
  gxDatabase* database = nullptr;   // not owned
  std::unique_ptr<unsigned char[]> area;  // 65536-byte image, on first read
  std::uint32_t area_size = kUsersAreaSize;
  std::uint32_t bytes_used = 0;     // end of the last block found, 0 none
  std::int32_t block_count = 0;     // blocks found by the last read

 private:
  // Allocates the area buffer when missing. false when memory is short.
  bool EnsureArea();
  // The classical add, shared by AddRsaUser and AddSmartCardUser.
  struct Wrapper;
  int AddClassicalUser(const Wrapper& wrapper, const SecureBuffer& credential,
                       const UString& user_name, bool oaep_for_v1);
  // Serialise, write and (v2) rewrite the MAC in one save; on a MAC failure
  // the previous image is written back. key_blob: the v2 key blob, or an
  // empty/v1 key for a v1 database.
  int StoreList(const SecureBuffer& key_blob);
  // The common open: find the one block of user_name with classical kind
  // base_kind, unwrap it with the decryptor and derive the key blob.
  struct Unwrapper;
  int OpenWith(const Unwrapper& unwrapper, const UString& user_name);

  std::unique_ptr<unsigned char[]> previous_area_;  // image of the last read
  bool previous_valid_ = false;
};

// Loads a certificate exported from a card into the context's buffer and
// leaves it there as PEM text (a DER certificate is converted). 0, or -1
// with message replaced by the context's error text, "The smart card cert
// file " + path + " is not a PEM or DER X.509 cert" or "The smart card cert
// in " + path + " does not hold an RSA key, EC keys are not supported" (the
// buffer is then cleared).
int ReadSmartCardCertFile(SmartCardContext& card, const char* path, UString& message);

// Whether an RSA key whose ciphertext is ciphertext_length bytes is large
// enough for new access: bits = bytes x 8 against DefaultRsaKeyBits(). 1
// when allowed; 0 with message replaced by "The RSA key is " + bits + " bits,
// new access needs an RSA key of at least " + minimum + " bits" (+ " (crypto
// policy " + name + ")" when the minimum is above 2048).
int CheckRsaKeySize(std::size_t ciphertext_length, UString& message);

// OpenHybridBlockWithKey for a users area: checks the framing ("Invalid
// hybrid block for user " + name), loads the ML-KEM private key
// (DBAuth::LoadMlKemPrivateKey; its failure keeps its status and message),
// then opens with auth's database, key and key file path. The status
// (0 or -1) and message are set in auth; the result is the status.
int OpenHybridBlock(DBAuth& auth, const UserBlock& block, const unsigned char* hybrid_secret,
                    SecureBuffer& key_blob);

#endif  // TULMORA_SECUREDB_DB_AUTH_H
