/*
 * Checks a database and its access log from outside the program, by calling the storage and crypto
 * library directly. InspectDatabase, InspectCardUser and VerifyAccessLog each start cryptography
 * once, open the ".ehd" data file with its ".ehx" index, derive the key from the password and fill
 * a report, keeping the first failure in its error field. CreatePasswordDatabase goes the other
 * way: it writes a v2 header, a settings record, the records and then the MAC. SecretsIn, FileText
 * and FileExists work on plain files.
 */
#include "tests/journey/outside_checks.h"

#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>

#include "securedb/crypto/crypto_init.h"
#include "securedb/format/current_key.h"
#include "securedb/format/db_string.h"
#include "securedb/format/db_config_header.h"
#include "securedb/format/db_definition.h"
#include "securedb/saving/integrity/database_mac.h"
#include "securedb/users/key_creation.h"
#include "securedb/format/key_blob.h"
#include "securedb/format/record.h"
#include "securedb/format/record_fields.h"
#include "securedb/logs/access_log_file.h"
#include "securedb/logs/access_log_line.h"
#include "securedb/saving/integrity/index_walk.h"
#include "securedb/saving/integrity/integrity_check.h"
#include "securedb/saving/integrity/object_database_open.h"
#include "securedb/users/credential_check.h"
#include "securedb/users/db_auth.h"
#include "securedb/smart_card/smart_card_context.h"
#include "storage/gx_object_database.h"
#include "storage/info_hog.h"

namespace journey {

namespace {

// A trailing ".ehd" becomes ".ehx", and any other name gets ".ehx" appended: "d/heap.ehd" gives
// "d/heap.ehx", "d/heap" gives "d/heap.ehx". Because of the size test, a name that is exactly
// ".ehd" gives ".ehd.ehx".
std::string IndexPathOf(const std::string& data_path) {
  if (data_path.size() > 4 && data_path.compare(data_path.size() - 4, 4, ".ehd") == 0)
    return data_path.substr(0, data_path.size() - 4) + ".ehx";
  return data_path + ".ehx";
}

SecureBuffer PasswordBytes(const std::string& password) {
  SecureBuffer credential;
  // The password's bytes are loaded by their length, with no terminating zero.
  credential.Load(reinterpret_cast<const unsigned char*>(password.data()),
                  static_cast<std::uint32_t>(password.size()));
  return credential;
}

// The key of the database for the password; empty on failure.
SecureBuffer DeriveKey(gxObjectDatabase* store, const std::string& password, std::string& error) {
  SecureBuffer credential = PasswordBytes(password);
  SecureBuffer key;
  UString message;
  int failure = 0;
  // A nonzero return is failure. The key is cleared so that an empty key is the one sign of
  // failure the callers test.
  if (DeriveV2KeysFromCredential(store->DataFile(), credential, key, message, failure) != 0) {
    error = std::string("the password does not open the database: ") + message.c_str();
    key.Clear();
  }
  return key;
}

// The value of "\t<name>=" in an access log line (escaped as stored).
std::string LineField(const std::string& line, const std::string& name) {
  // The tag starts with a tab, so a field at the very start of the line is not found. The value
  // runs to the next tab or to the end of the line: for "x\tid=ab\taction=open", "id" gives "ab".
  // A missing field gives an empty string.
  const std::string tag = "\t" + name + "=";
  const std::size_t at = line.find(tag);
  if (at == std::string::npos) return std::string();
  const std::size_t start = at + tag.size();
  const std::size_t end = line.find('\t', start);
  return line.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

}  // namespace

bool StartCrypto(std::string& error) {
  // -1 means not tried yet. The first outcome of InitCrypto is kept, so after a failed start later
  // calls return false without calling it again and leave error untouched.
  static int started = -1;
  if (started < 0) {
    UString reason;
    started = InitCrypto(kCryptoModeNoFips, reason);
    if (!started) error = reason.c_str();
  }
  return started == 1;
}

bool FileExists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

std::string FileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<std::string> SecretsIn(const std::string& path,
                                   const std::vector<std::string>& secrets) {
  const std::string text = FileText(path);
  std::vector<std::string> found;
  for (const std::string& secret : secrets) {
    // Empty secrets are skipped, since find("") matches at 0 in any text. A missing file reads as
    // empty text, so nothing is found.
    if (!secret.empty() && text.find(secret) != std::string::npos) found.push_back(secret);
  }
  return found;
}

DatabaseReport InspectDatabase(const std::string& data_path, const std::string& password) {
  DatabaseReport report;
  std::string error;
  if (!StartCrypto(error)) {
    report.error = "cryptography does not start: " + error;
    return report;
  }
  const std::string index_path = IndexPathOf(data_path);
  // Both files are checked before the open, so a missing file is reported and not created.
  if (!FileExists(data_path) || !FileExists(index_path)) {
    report.error = "the database files are missing: " + data_path;
    return report;
  }
  UString open_error;
  std::unique_ptr<gxObjectDatabase> store(
      OpenObjectDatabase(data_path.c_str(), index_path.c_str(), 0, open_error));
  if (!store) {
    report.error = std::string("the database does not open: ") + open_error.c_str();
    return report;
  }
  SecureBuffer key = DeriveKey(store.get(), password, report.error);
  // DeriveKey has already put the reason into report.error.
  if (key.length() == 0) {
    store->Close();
    return report;
  }
  report.opened = true;
  report.v2 = IsV2KeyBlob(key);
  // Only a v2 key has an id and a MAC to check. For any other key, mac_ok stays false and id_hex
  // stays empty.
  if (report.v2) {
    report.id_hex = ToHexString(KeyBlobDatabaseId(key), kDatabaseIdSize).c_str();
    UString message;
    const int mac = CheckDatabaseIntegrity(store.get(), key, message);
    report.mac_ok = mac == 0;
    if (mac != 0) report.error = message.c_str();
  }
  long checked = 0;
  long mismatches = 0;
  // A result of 1 means every record checked was found. The error is set only if none is set yet,
  // so report.error keeps the first failure.
  report.index_ok = CheckIndexConsistency(store.get(), key, checked, mismatches) == 1;
  if (!report.index_ok && report.error.empty())
    report.error = "the title index does not match the records (" + std::to_string(mismatches) +
                   " of " + std::to_string(checked) + ")";

  gxDList<LEInt64> addresses;
  UString message;
  if (CollectIndexAddresses(store.get(), addresses, message) != 0) {
    if (report.error.empty()) report.error = message.c_str();
  } else {
    // Each index address is read as an 8-field record and decrypted. A record that fails is
    // skipped and the rest are still read. Records are keyed by their first text, the title, so a
    // repeated title keeps the last one read.
    for (auto* node = addresses.head; node != nullptr; node = node->next) {
      InfoHog<DBString> record(store.get(), 8);
      if (record.Read(node->data.Get()) != 0) {
        if (report.error.empty()) report.error = "a record of the index cannot be read";
        continue;
      }
      RecordFields fields;
      UString decrypt_error;
      if (DecryptRecordFields(record, key, fields, decrypt_error) != 0) {
        if (report.error.empty()) report.error = decrypt_error.c_str();
        continue;
      }
      RecordTexts texts;
      for (unsigned i = 0; i < 8; ++i)
        texts[i].assign(fields.text[i].c_str(), fields.text[i].length());
      report.records[texts[0]] = texts;
    }
  }
  store->Close();
  return report;
}

bool CreatePasswordDatabase(const std::string& data_path, const std::string& password,
                            const std::vector<RecordTexts>& records, std::string& error) {
  if (!StartCrypto(error)) return false;
  // Only the data file is tested. An existing index file is not checked here.
  if (FileExists(data_path)) {
    error = "the database exists already: " + data_path;
    return false;
  }
  UString message;
  std::unique_ptr<gxObjectDatabase> store(
      OpenObjectDatabase(data_path.c_str(), IndexPathOf(data_path).c_str(), 2, message));
  if (!store) {
    error = message.c_str();
    return false;
  }
  SecureBuffer key;
  // CreateV2Header writes the header and returns the new key in key.
  if (CreateV2Header(store->DataFile(), PasswordBytes(password), key, message) != 0) {
    error = message.c_str();
    return false;
  }
  {
    // The settings record and the sealed fields are written inside this scope, while the guard
    // holds key. The MAC is written after the scope ends.
    CurrentKeyGuard guard(key);
    DBConfigHeader settings;
    // The check text is the file name without its directory and its last four characters:
    // "/d/heap.ehd" gives "heap". With no '/', rfind gives npos, npos + 1 wraps to 0, and the
    // whole name is kept.
    std::string base = data_path.substr(data_path.rfind('/') + 1);
    base = base.substr(0, base.size() - 4);
    settings.SetCheckText(base.c_str());
    for (int i = 0; i < 8; ++i) settings.SetFieldName(i, DBDefinition::DefaultFieldName(i));
    if (!settings.WriteAndFlush(store->DataFile(), 1)) {
      error = "the settings record cannot be written";
      return false;
    }
    for (const RecordTexts& texts : records) {
      InfoHog<DBString> record(store.get(), 8);
      for (unsigned i = 0; i < 8; ++i) {
        // Empty fields are stored as an empty DBString and not sealed. SetRecordFieldText returns
        // 1 on success.
        if (texts[i].empty()) {
          DBString empty;
          record.SetCell(i, empty);
        } else if (SetRecordFieldText(record, i, texts[i].c_str()) != 1) {
          error = "a field cannot be sealed";
          return false;
        }
      }
      if (record.Write() != 0) {
        error = "record " + texts[0] + " cannot be written";
        return false;
      }
    }
  }
  // The MAC is written after every record, so it covers them all.
  if (WriteDatabaseMAC(store->DataFile(), key, message) != 0) {
    error = message.c_str();
    return false;
  }
  // Success also needs Close to return 0.
  return store->Close() == 0;
}

CardUserReport InspectCardUser(const std::string& data_path, const std::string& password,
                               const std::string& user, const std::string& module,
                               const std::string& cert_id, const std::string& pin) {
  CardUserReport report;
  std::string error;
  if (!StartCrypto(error)) {
    report.error = "cryptography does not start: " + error;
    return report;
  }
  UString open_error;
  std::unique_ptr<gxObjectDatabase> store(
      OpenObjectDatabase(data_path.c_str(), IndexPathOf(data_path).c_str(), 0, open_error));
  if (!store) {
    report.error = std::string("the database does not open: ") + open_error.c_str();
    return report;
  }
  // The password key is derived first so it can be compared later. If derivation fails, it stays
  // empty and the card step still runs, leaving same_key false.
  SecureBuffer password_key = DeriveKey(store.get(), password, report.error);
  {
    // The users are read with a DBAuth of their own, released at the end of this block, before a
    // second DBAuth opens with the card.
    DBAuth area(store->DataFile());
    if (area.ReadUsers() != 0) {
      report.error = std::string("the users area cannot be read: ") + area.ErrorText();
      store->Close();
      return report;
    }
    report.read = true;
    for (auto* node = area.users.Head(); node != nullptr; node = node->next) {
      report.users.emplace_back(node->data.user_name.c_str(), AuthTypeName(node->data.AuthKind()));
    }
  }
  SmartCardContext card;
  card.SetModulePath(module.c_str());
  card.SetCertId(cert_id.c_str());
  card.SetPin(pin.data(), pin.size());
  DBAuth opener(store->DataFile());
  // On success, the key the card unwrapped is the process's current database key, which is
  // compared with the password's key.
  if (opener.OpenWithSmartCard(card, UString(user.c_str())) != 0) {
    report.error = std::string("the card does not open the database: ") + opener.ErrorText();
  } else {
    report.opened = true;
    report.same_key = password_key.length() > 0 && CurrentDatabaseKey() == password_key;
    if (!report.same_key && report.error.empty())
      report.error = "the card unwraps another key than the password derives";
  }
  // The current key is wiped whether the card opened the database or not.
  WipeCurrentDatabaseKey();
  store->Close();
  return report;
}

AccessLogReport VerifyAccessLog(const std::string& log_path, const std::string& data_path,
                                const std::string& password) {
  AccessLogReport report;
  std::string error;
  if (!StartCrypto(error)) {
    report.error = "cryptography does not start: " + error;
    return report;
  }
  const std::string index_path = IndexPathOf(data_path);
  // Only the data file is tested here, unlike in InspectDatabase.
  if (!FileExists(data_path)) {
    report.error = "the database is missing: " + data_path;
    return report;
  }
  UString open_error;
  std::unique_ptr<gxObjectDatabase> store(
      OpenObjectDatabase(data_path.c_str(), index_path.c_str(), 0, open_error));
  if (!store) {
    report.error = std::string("the database does not open: ") + open_error.c_str();
    return report;
  }
  SecureBuffer key = DeriveKey(store.get(), password, report.error);
  // The store is not needed after the key is derived. The rest uses the key and the log file only.
  store->Close();
  if (key.length() == 0 || !IsV2KeyBlob(key)) {
    if (report.error.empty()) report.error = "not a v2 database";
    return report;
  }
  const std::string id = ToHexString(KeyBlobDatabaseId(key), kDatabaseIdSize).c_str();
  unsigned char log_key[kAccessLogKeySize];
  // The log key is derived from the master subkey and the database id, and zeroed right after the
  // read, whatever the result.
  if (DeriveAccessLogKey(KeyBlobSubKey(key, KeyBlob::kMasterKey), KeyBlob::kKeySize,
                         KeyBlobDatabaseId(key), kDatabaseIdSize, log_key) != 1) {
    report.error = "the log key cannot be derived";
    return report;
  }
  AccessLogReadResult result;
  UString read_error;
  const int r = ReadAccessLogFile(log_path.c_str(), id.c_str(), log_key, result, read_error);
  for (unsigned char& b : log_key) b = 0;
  // A negative result means the file could not be read. A file that reads but has problems still
  // sets read, and its first problem goes into error.
  if (r < 0) {
    report.error = read_error.c_str();
    return report;
  }
  report.read = true;
  report.lines = result.lines;
  report.entries = result.entries;
  report.tags_verified = result.tags_verified;
  report.problems = result.problems;
  if (result.problems != 0)
    report.error = "line " + std::to_string(result.first_problem_line) + ": " +
                   result.first_problem_text.c_str();
  // A second plain pass over the log file keeps the action of each line whose id field equals this
  // database's hex id, in file order. Lines of other databases are left out.
  std::istringstream lines(FileText(log_path));
  std::string line;
  while (std::getline(lines, line)) {
    if (LineField(line, "id") == id) report.actions.push_back(LineField(line, "action"));
  }
  return report;
}

}  // namespace journey
