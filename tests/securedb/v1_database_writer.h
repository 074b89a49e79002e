// A writer of v1 databases for tests. The program itself only creates v2
// databases; the upgrade, merge and open tests need v1 pairs, so this
// builds them from the v1 formats:
//   - the program's file pair (data file revision 'E' with a 0x20000-byte
//     static area, one title index), the static area filled with random
//     bytes and no v2 header, so the file has no v2 magic;
//   - the settings record at static offset 0 (db_config_header.h) with its
//     check cell and labels sealed under the v1 key (the v1 cipher blob in
//     each cell, db_string.h);
//   - records whose cells are sealed with the v1 key; titles are indexed
//     comparing case-sensitively, as older builds did, so titles that differ
//     only in letter case can both be stored;
//   - a users area (user_block.h) with first-generation user blocks: version
//     2023103, the v1 key wrapped (after an 8-byte salt) with the user's RSA
//     public key by PKCS#1 v1.5 (scheme 1) or OAEP (scheme 2).
// It also reads databases back as plain values to compare them.
#ifndef TULMORA_TESTS_SECUREDB_V1_DATABASE_WRITER_H
#define TULMORA_TESTS_SECUREDB_V1_DATABASE_WRITER_H

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "securedb/format/db_config_header.h"
#include "storage/gx_database.h"
#include "storage/gx_object_database.h"
#include "storage/secure_buffer.h"

namespace v1db {

// One member of a stored record.
struct Member {
  enum Kind { kText, kEmptyCell, kRaw };
  Kind kind = kText;
  // kText: the text sealed into a cell (may be empty: a sealed empty text).
  // kRaw: the member's bytes as stored (any length but 355; "" = a member of
  // length 0). kEmptyCell: unused (a cell whose first byte is 0).
  std::string bytes;

  static Member Text(const std::string& text) { return {kText, text}; }
  static Member EmptyCell() { return {kEmptyCell, std::string()}; }
  static Member Raw(const std::string& bytes) { return {kRaw, bytes}; }
  bool operator==(const Member& o) const { return kind == o.kind && bytes == o.bytes; }
  bool operator!=(const Member& o) const { return !(*this == o); }
};
using Record = std::vector<Member>;

void PrintTo(const Member& m, std::ostream* os);

// Eight text members; a text given as "" becomes an empty member (length 0),
// as the record dialogs store empty fields.
Record TextRecord(const std::vector<std::string>& texts);

// A user who opens the database with an RSA key or a smart card.
struct User {
  std::string name;
  std::uint32_t auth_kind = 1;  // 1 RSA key, 2 smart card
  std::uint32_t scheme = 1;     // 1 PKCS#1 v1.5, 2 OAEP (SHA-256)
  std::string public_pem;       // the RSA public key (PEM) the block is sealed to
};

// An RSA key pair as PEM texts (private key PKCS#8, public key
// SubjectPublicKeyInfo), made once per size and process.
struct RsaKeyPair {
  std::string private_pem;
  std::string public_pem;
};
const RsaKeyPair& TestRsaKey(int bits = 2048);
// The public key PEM of a private key PEM text; empty on failure.
std::string PublicPemOf(const std::string& private_pem);

class DatabaseWriter {
 public:
  DatabaseWriter() = default;
  ~DatabaseWriter();
  DatabaseWriter(const DatabaseWriter&) = delete;
  DatabaseWriter& operator=(const DatabaseWriter&) = delete;

  // Creates a new pair at data_path (index: the path with ".ehx"), which
  // must not exist, for the v1 key. The settings record in memory gets its
  // defaults, the check text and the eight default labels, sealed with key;
  // nothing of it is written until WriteSettings. False on failure, with the
  // reason in *why when given.
  bool Create(const std::string& data_path, const SecureBuffer& key, std::string* why = nullptr);

  // The settings record in memory.
  DBConfigHeader& Settings() { return *settings_; }
  // Seals text into cell i (0..32, in MapConfigStrings order) of the
  // settings record in memory; with empty_cell, makes it an empty cell.
  bool SetConfigCell(int i, const std::string& text, bool empty_cell = false);
  // Writes the settings record (and flushes).
  bool WriteSettings();

  // Stores a record (members as given, cells sealed with the key), refusing
  // a title already stored (case-sensitive comparison). False when refused
  // or on failure.
  bool AddRecord(const Record& record);
  // Adds a first-generation block for the user to the users area and writes
  // the area.
  bool AddUser(const User& user);
  // Where each added block starts in the users area, in order.
  const std::vector<std::uint32_t>& UserBlockOffsets() const { return block_offsets_; }

  // Flushes and closes the pair. False when closing fails.
  bool Close();

  gxObjectDatabase* store() { return store_.get(); }
  const SecureBuffer& key() const { return key_; }
  const std::string& data_path() const { return data_path_; }
  const std::string& index_path() const { return index_path_; }

 private:
  std::unique_ptr<gxObjectDatabase> store_;
  std::unique_ptr<DBConfigHeader> settings_;
  SecureBuffer key_;
  std::string data_path_;
  std::string index_path_;
  std::vector<unsigned char> users_area_;
  std::uint32_t users_end_ = 0;
  std::vector<std::uint32_t> block_offsets_;
};

// Every live record of a data file in file order, its cells opened with key
// (a cell that does not open reads as Raw("<cannot open>")). False when the
// walk fails.
bool ReadRecords(gxDatabase* data, const SecureBuffer& key, std::vector<Record>& records);

// The 33 cells of the settings record opened with key, in MapConfigStrings
// order: the text, "<empty cell>" or "<cannot open>". Empty when the record
// cannot be read.
std::vector<std::string> ReadConfigCells(gxDatabase* data, const SecureBuffer& key);

// The stored bytes of the settings record with every cell zeroed (what must
// survive an upgrade unchanged). Empty when the record cannot be read.
std::vector<unsigned char> ConfigBytesOutsideCells(gxDatabase* data);

// The 65536 bytes of the users area; empty on failure.
std::vector<unsigned char> ReadUsersArea(gxDatabase* data);

// A password-style v1 key.
SecureBuffer KeyFromText(const std::string& text);

}  // namespace v1db

#endif  // TULMORA_TESTS_SECUREDB_V1_DATABASE_WRITER_H
