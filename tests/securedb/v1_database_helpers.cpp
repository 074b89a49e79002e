// The v1 database writer of the tests (v1_database_writer.h).
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <sys/stat.h>

#include <cstring>
#include <map>

#include "securedb/crypto/crypto_hmac.h"
#include "securedb/crypto/crypto_init.h"
#include "securedb/crypto/crypto_kdf.h"
#include "securedb/crypto/crypto_random.h"
#include "securedb/crypto/crypto_rsa.h"
#include "securedb/format/current_key.h"
#include "securedb/saving/integrity/database_mac.h"
#include "securedb/format/db_definition.h"
#include "securedb/format/db_string.h"
#include "securedb/saving/integrity/object_database_open.h"
#include "securedb/format/record.h"
#include "securedb/format/static_area.h"
#include "securedb/users/user_block.h"
#include "storage/base64.h"
#include "storage/file_utils.h"
#include "storage/le_int.h"
#include "storage/storage_constants.h"
#include "tests/securedb/v1_database_writer.h"

namespace v1db {

namespace {

// The eight labels Create seals into the settings record; entry i goes to SetFieldName(i), so
// their order is the field order.
const char* const kDefaultLabels[] = {"Title",
                                      "Username",
                                      "Password",
                                      "Previous Password",
                                      "Security Questions",
                                      "Account Information",
                                      "Website Link",
                                      "Notes"};

// Goes through LEUInt32 and memcpy so any unaligned spot in the users area can be written.
void PutLe32(unsigned char* at, std::uint32_t value) {
  LEUInt32 v(value);
  std::memcpy(at, v.Bytes(), 4);
}

// The reverse of PutLe32; memcpy lets the body be read at any offset without alignment rules.
std::uint32_t GetLe32(const unsigned char* at) {
  LEUInt32 v;
  std::memcpy(v.Bytes(), at, 4);
  return v.Get();
}

// BIO_get_mem_data only points into the BIO, so the bytes are copied out before the caller frees
// it; an empty or failed BIO gives "".
std::string BioText(BIO* bio) {
  char* data = nullptr;
  const long n = BIO_get_mem_data(bio, &data);
  return n > 0 ? std::string(data, static_cast<std::size_t>(n)) : std::string();
}

// Gives the SubjectPublicKeyInfo PEM of key, or "" when the BIO cannot be made or the write fails.
std::string PublicPem(EVP_PKEY* key) {
  BIO* bio = BIO_new(BIO_s_mem());
  std::string text;
  if (bio != nullptr && PEM_write_bio_PUBKEY(bio, key) == 1) text = BioText(bio);
  BIO_free(bio);
  return text;
}

// A member as the tests see it: a cell opened with key, or raw bytes.
Member MemberOf(const unsigned char* bytes, std::uint32_t length, const SecureBuffer& key) {
  // Only a member of exactly kCellSize bytes is treated as a cell; any other length, 0 included,
  // comes back Raw. This is why TextRecord's Raw("") members compare equal on reading.
  if (length != kCellSize) {
    return Member::Raw(std::string(reinterpret_cast<const char*>(bytes), length));
  }
  DBString cell;
  cell.SetBytes(bytes);
  // An empty cell is recognised before any decryption, so it never reads as "<cannot open>".
  if (cell.IsEmptyCell()) return Member::EmptyCell();
  SecureBuffer text;
  int code = 0;
  // Every result other than kCellHasText maps to one Raw marker; being kRaw, it never equals any
  // Text member.
  if (cell.Decrypt(key, code, text) != kCellHasText) return Member::Raw("<cannot open>");
  // The guard keeps a std::string from being built from chars() when the text is empty.
  return Member::Text(std::string(text.length() ? text.chars() : "", text.length()));
}

// Carries the key and the output vector through the void* argument of ForEachDatabaseObject; both
// point into ReadRecords' frame and live only for that walk.
struct ReadContext {
  const SecureBuffer* key;
  std::vector<Record>* records;
};

// The body is a 4-byte member count, then for each member a 4-byte length and that many bytes;
// e.g. count 1, length 2 and 2 bytes (10 bytes in all) give one member. The two 64-bit arguments
// are ignored.
int CollectRecord(void* context, std::int64_t, std::int64_t, const unsigned char* body,
                  std::uint32_t body_length) {
  auto* c = static_cast<ReadContext*>(context);
  if (body_length < 4) return -1;
  const std::uint32_t count = GetLe32(body);
  Record record;
  std::uint32_t pos = 4;
  for (std::uint32_t i = 0; i < count; ++i) {
    // -1 is returned for a truncated length or member, and the half-built record is then dropped.
    if (pos + 4 > body_length) return -1;
    const std::uint32_t length = GetLe32(body + pos);
    pos += 4;
    // Written as a subtraction from body_length so that a huge stored length cannot overflow pos +
    // length.
    if (length > body_length - pos) return -1;
    record.push_back(MemberOf(body + pos, length, *c->key));
    pos += length;
  }
  c->records->push_back(std::move(record));
  return 0;
}

}  // namespace

// GoogleTest finds this to print a Member in failure messages; a Raw member shows only its size.
void PrintTo(const Member& m, std::ostream* os) {
  switch (m.kind) {
    case Member::kText:
      *os << "Text(\"" << m.bytes << "\")";
      break;
    case Member::kEmptyCell:
      *os << "EmptyCell";
      break;
    case Member::kRaw:
      *os << "Raw(" << m.bytes.size() << " bytes)";
      break;
  }
}

// Always eight members, and texts past the eighth are ignored; e.g. {"Mail","bob"} gives
// Text("Mail"), Text("bob") and six Raw(""). Member 0 stays Text even when empty.
Record TextRecord(const std::vector<std::string>& texts) {
  Record record;
  for (std::size_t i = 0; i < 8; ++i) {
    const std::string text = i < texts.size() ? texts[i] : std::string();
    record.push_back(text.empty() && i > 0 ? Member::Raw("") : Member::Text(text));
  }
  return record;
}

// Keys are made once per size, because generation is slow. made[bits] inserts an empty pair at
// first, and std::map keeps references valid across later inserts. If generation fails, the empty
// pair is returned and the next call tries again.
const RsaKeyPair& TestRsaKey(int bits) {
  static std::map<int, RsaKeyPair> made;
  RsaKeyPair& pair = made[bits];
  if (!pair.private_pem.empty()) return pair;
  EVP_PKEY* key =
      EVP_PKEY_Q_keygen(CryptoLibraryContext(), nullptr, "RSA", static_cast<size_t>(bits));
  if (key == nullptr) return pair;
  BIO* bio = BIO_new(BIO_s_mem());
  if (bio != nullptr &&
      PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr) == 1) {
    pair.private_pem = BioText(bio);
  }
  BIO_free(bio);
  pair.public_pem = PublicPem(key);
  EVP_PKEY_free(key);
  return pair;
}

std::string PublicPemOf(const std::string& private_pem) {
  // No password callback is passed, so only an unencrypted private key parses; anything else gives
  // "".
  BIO* bio = BIO_new_mem_buf(private_pem.data(), static_cast<int>(private_pem.size()));
  EVP_PKEY* key = bio != nullptr ? PEM_read_bio_PrivateKey_ex(bio, nullptr, nullptr, nullptr,
                                                              CryptoLibraryContext(), nullptr)
                                 : nullptr;
  BIO_free(bio);
  std::string text = key != nullptr ? PublicPem(key) : std::string();
  EVP_PKEY_free(key);
  return text;
}

// Loads the text's bytes without a terminating NUL.
SecureBuffer KeyFromText(const std::string& text) {
  SecureBuffer key;
  key.Load(text.data(), static_cast<std::uint32_t>(text.size()));
  return key;
}

// Closing here means a test that forgets Close still flushes the pair.
DatabaseWriter::~DatabaseWriter() { Close(); }

bool DatabaseWriter::Create(const std::string& data_path, const SecureBuffer& key,
                            std::string* why) {
  auto fail = [why](const std::string& text) {
    if (why != nullptr) *why = text;
    return false;
  };
  struct stat st;
  data_path_ = data_path;
  // The index path is the data path with its extension replaced by ".ehx".
  index_path_ = ReplaceExtension(UString(data_path.c_str()), ".ehx").c_str();
  // If either file of the pair exists, Create fails before anything is opened, so it never
  // overwrites a file.
  if (stat(data_path_.c_str(), &st) == 0 || stat(index_path_.c_str(), &st) == 0) {
    return fail("the pair exists already");
  }
  key_ = key;
  UString error;
  store_.reset(OpenObjectDatabase(data_path_.c_str(), index_path_.c_str(), 2, error));
  if (!store_) return fail(error.c_str());
  gxDatabase* data = store_->DataFile();

  // The whole static area random: no v2 magic, random settings and users
  // areas until they are written.
  std::vector<unsigned char> area(kStaticAreaSize);
  // RandomBytes reports how many bytes it made, and anything short of the whole area counts as
  // failure.
  if (RandomBytes(area.data(), static_cast<int>(area.size())) != static_cast<int>(area.size())) {
    return fail("no random bytes");
  }
  if (data->Write(area.data(), area.size(), data->StaticAreaStart()) != 0) {
    return fail("cannot write the static area");
  }
  // A copy of the static area from kUsersAreaOffset on; AddUser writes blocks into it and rewrites
  // it whole, so the unused tail keeps these random bytes.
  users_area_.assign(area.begin() + kUsersAreaOffset, area.end());
  users_end_ = 0;
  block_offsets_.clear();

  // The settings record exists only in memory until WriteSettings.
  settings_.reset(new DBConfigHeader);
  CurrentKeyGuard guard(key_, false);
  // The setters report success as 1, and Create stops at the first failure.
  if (settings_->SetCheckText(DBDefinition::kCheckText) != 1)
    return fail("cannot seal the check text");
  for (int i = 0; i < 8; ++i) {
    if (settings_->SetFieldName(i, kDefaultLabels[i]) != 1) return fail("cannot seal a label");
  }
  return true;
}

bool DatabaseWriter::SetConfigCell(int i, const std::string& text, bool empty_cell) {
  // False before Create and after Close, since both leave settings_ null.
  if (!settings_ || i < 0 || i >= kConfigCellCount) return false;
  DBString* cells[kConfigCellCount];
  // The pointers lead into *settings_, so a change stays in memory until WriteSettings.
  MapConfigStrings(*settings_, cells, kConfigCellCount);
  if (empty_cell) {
    // Clearing seals nothing, so the key guard is only taken on the sealing path.
    cells[i]->Clear();
    return true;
  }
  CurrentKeyGuard guard(key_, false);
  return cells[i]->SetString(text.c_str(), static_cast<std::uint32_t>(text.size())) == 1;
}

bool DatabaseWriter::WriteSettings() {
  return store_ && settings_ && settings_->WriteAndFlush(store_->DataFile(), 1);
}

bool DatabaseWriter::AddRecord(const Record& record) {
  // A record must have 1 to 255 members.
  if (!store_ || record.empty() || record.size() > 255) return false;
  CurrentKeyGuard guard(key_, false);
  InfoHog<DBString> stored(store_.get(), static_cast<unsigned>(record.size()));
  for (unsigned i = 0; i < record.size(); ++i) {
    const Member& m = record[i];
    if (m.kind == Member::kRaw) {
      // Raw bytes are stored as given, at any length, and are never sealed.
      if (!stored.SetField(i, m.bytes.data(), static_cast<std::uint32_t>(m.bytes.size()))) {
        return false;
      }
      continue;
    }
    DBString cell;
    // An EmptyCell member skips SetString, so the default DBString is stored unsealed.
    if (m.kind == Member::kText &&
        cell.SetString(m.bytes.c_str(), static_cast<std::uint32_t>(m.bytes.size())) != 1) {
      return false;
    }
    if (!stored.SetCell(i, cell)) return false;
  }
  // The record is only reported stored when Save returns 1 and the flush succeeds.
  return stored.Save(1) == 1 && store_->Flush() == 0;
}

bool DatabaseWriter::AddUser(const User& user) {
  if (!store_ || user.name.empty()) return false;
  // Plaintext: an 8-byte salt, then the v1 key.
  SecureBuffer plain;
  // A fresh salt for each block, so two blocks for one key differ.
  unsigned char salt[kUserBlockSaltSize];
  if (RandomBytes(salt, sizeof(salt)) != static_cast<int>(sizeof(salt))) return false;
  plain.Append(salt, sizeof(salt));
  plain.Append(key_.data(), key_.length());
  std::vector<unsigned char> ciphertext(kUserBlockMaxCiphertext);
  size_t ciphertext_length = 0;
  // Any scheme other than 2 falls back to PKCS#1 v1.5.
  const int padding = user.scheme == 2 ? kRsaOaepPadding : kRsaPkcs1Padding;
  if (RsaPublicEncrypt(user.public_pem.data(), user.public_pem.size(), plain.data(), plain.length(),
                       ciphertext.data(), ciphertext.size(), &ciphertext_length, padding,
                       nullptr) != 0) {
    return false;
  }
  // Tag key: the EVP_BytesToKey key of salt and secret, then 32 zero bytes.
  unsigned char tag_key[64] = {};
  unsigned char iv[16];
  if (DeriveKeyAndIv(key_.data(), key_.length(), salt, sizeof(salt), tag_key, sizeof(tag_key), iv,
                     sizeof(iv), 1000) != 0) {
    return false;
  }
  unsigned char tag[kUserBlockTagSize];
  // The tag covers only the ciphertext, not the header or the name.
  if (HmacSha256(tag_key, sizeof(tag_key), ciphertext.data(), ciphertext_length, tag,
                 sizeof(tag)) != 0) {
    return false;
  }
  // One extra byte leaves room for Base64Encode's terminating NUL.
  std::vector<char> name(Base64EncodedLength(user.name.size()) + 1);
  const long name_length =
      Base64Encode(user.name.data(), user.name.size(), name.data(), name.size());
  if (name_length <= 0) return false;

  // E.g. a 2048-bit key gives 256 ciphertext bytes, and the name "bob" becomes "Ym9i" (4
  // characters): total = header + 256 + tag + 4.
  const std::uint32_t total = kUserBlockHeaderSize + static_cast<std::uint32_t>(ciphertext_length) +
                              kUserBlockTagSize + static_cast<std::uint32_t>(name_length);
  // A block that would run past the area is refused, and the blocks before it are kept.
  if (users_end_ + total > kUsersAreaSize) return false;
  unsigned char* at = users_area_.data() + users_end_;
  PutLe32(at + 0, static_cast<std::uint32_t>(gxUserBlockVersion1Value));
  PutLe32(at + 4, gxCheckWordValue);
  PutLe32(at + 8, user.auth_kind);
  PutLe32(at + 12, user.scheme);
  // This field holds the ciphertext and tag together; the next one holds the ciphertext alone.
  PutLe32(at + 16, static_cast<std::uint32_t>(ciphertext_length) + kUserBlockTagSize);
  PutLe32(at + 20, static_cast<std::uint32_t>(ciphertext_length));
  PutLe32(at + 24, static_cast<std::uint32_t>(name_length));
  if (RandomBytes(at + 28, kUserBlockRandomSize) != static_cast<int>(kUserBlockRandomSize)) {
    return false;
  }
  std::memcpy(at + kUserBlockHeaderSize, ciphertext.data(), ciphertext_length);
  std::memcpy(at + kUserBlockHeaderSize + ciphertext_length, tag, sizeof(tag));
  std::memcpy(at + kUserBlockHeaderSize + ciphertext_length + kUserBlockTagSize, name.data(),
              static_cast<std::size_t>(name_length));
  // The offset is recorded before users_end_ moves past the new block.
  block_offsets_.push_back(users_end_);
  users_end_ += total;

  gxDatabase* data = store_->DataFile();
  // The whole area is rewritten each time, earlier blocks and the random tail included.
  return data->Write(users_area_.data(), users_area_.size(),
                     StaticFileOffset(*data, kUsersAreaOffset)) == 0 &&
         data->Flush() == 0;
}

// Calling Close twice is allowed: the second call finds no store and returns true. Flush and Close
// are both attempted even if the flush fails.
bool DatabaseWriter::Close() {
  settings_.reset();
  if (!store_) return true;
  const bool flushed = store_->Flush() == 0;
  const bool closed = store_->Close() == 0;
  store_.reset();
  return flushed && closed;
}

bool ReadRecords(gxDatabase* data, const SecureBuffer& key, std::vector<Record>& records) {
  // The vector is cleared first, so on failure it holds only the records read before the walk
  // stopped.
  records.clear();
  ReadContext context{&key, &records};
  UString message;
  return ForEachDatabaseObject(data, CollectRecord, &context, message) == 0;
}

std::vector<std::string> ReadConfigCells(gxDatabase* data, const SecureBuffer& key) {
  std::vector<std::string> texts;
  DBConfigHeader config;
  // The file is read, not the writer's memory, so only what WriteSettings stored shows up here.
  if (!config.Read(data)) return texts;
  DBString* cells[kConfigCellCount];
  MapConfigStrings(config, cells, kConfigCellCount);
  for (DBString* cell : cells) {
    if (cell->IsEmptyCell()) {
      texts.push_back("<empty cell>");
      continue;
    }
    SecureBuffer text;
    int code = 0;
    if (cell->Decrypt(key, code, text) != kCellHasText) {
      texts.push_back("<cannot open>");
    } else {
      texts.push_back(std::string(text.length() ? text.chars() : "", text.length()));
    }
  }
  return texts;
}

std::vector<unsigned char> ConfigBytesOutsideCells(gxDatabase* data) {
  DBConfigHeader config;
  if (!config.Read(data)) return {};
  std::vector<unsigned char> bytes(config.Bytes(), config.Bytes() + DBConfigHeader::Size());
  DBString* cells[kConfigCellCount];
  MapConfigStrings(config, cells, kConfigCellCount);
  for (DBString* cell : cells) {
    // The offset of each cell is its pointer minus the record start; e.g. a cell at byte x has
    // bytes x to x+kCellSize-1 zeroed.
    std::memset(bytes.data() + (cell->data() - config.Bytes()), 0, kCellSize);
  }
  return bytes;
}

std::vector<unsigned char> ReadUsersArea(gxDatabase* data) {
  std::vector<unsigned char> area(kUsersAreaSize);
  // A null data file or a failed read gives an empty vector, never a partial area.
  if (data == nullptr ||
      data->Read(area.data(), area.size(), StaticFileOffset(*data, kUsersAreaOffset)) != 0) {
    return {};
  }
  return area;
}

}  // namespace v1db
