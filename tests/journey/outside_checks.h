// What the journey checks from outside the program, with the library and
// not with the program: a database opens under its password, its MAC and
// index hold, its records read; the access log's chain verifies for the
// database; and no secret stands in a text file the program wrote.
#ifndef TULMORA_TESTS_JOURNEY_OUTSIDE_CHECKS_H
#define TULMORA_TESTS_JOURNEY_OUTSIDE_CHECKS_H

#include <array>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace journey {

using RecordTexts = std::array<std::string, 8>;

struct DatabaseReport {
  bool opened = false;     // the files open and the password derives the key
  bool v2 = false;         // a format v2 database
  bool mac_ok = false;     // the database MAC matches (v2)
  bool index_ok = false;   // every record is found through the title index
  std::string error;       // why a check failed
  std::string id_hex;      // the database id, 32 lowercase hex digits (v2)
  std::map<std::string, RecordTexts> records;  // by title
};

// Starts the cryptography of this process once (no FIPS mode).
bool StartCrypto(std::string& error);

// Opens data_path (".ehd", with its ".ehx") read-only with the password and
// checks it. A missing file is reported, never created.
DatabaseReport InspectDatabase(const std::string& data_path, const std::string& password);

struct AccessLogReport {
  bool read = false;
  int lines = 0;
  unsigned entries = 0;        // lines of the database
  unsigned tags_verified = 0;  // signed lines that matched
  int problems = 0;
  std::string error;           // the first problem or why the file could not be read
  std::vector<std::string> actions;  // the action of each line of the database, in order
};

struct CardUserReport {
  bool read = false;     // the users area of the database could be read
  // Every user block in area order: the user name and the kind of access
  // ("Smart Card", "RSA key", ...).
  std::vector<std::pair<std::string, std::string>> users;
  bool opened = false;    // the card with its PIN unwrapped a key for the user
  bool same_key = false;  // and it is the key the database password derives
  std::string error;      // why a check failed
};

// Reads the users area of data_path and unlocks the database as the card
// user: the card's key (cert_id on the token behind the PKCS#11 module,
// logged in with the pin) unwraps the database key, which must equal the
// key the password derives.
CardUserReport InspectCardUser(const std::string& data_path, const std::string& password,
                               const std::string& user, const std::string& module,
                               const std::string& cert_id, const std::string& pin);

// Verifies the chain of the database's lines in the access log file.
AccessLogReport VerifyAccessLog(const std::string& log_path, const std::string& data_path,
                                const std::string& password);

// The secrets of the list that stand in the file (byte search); a missing
// file holds none.
std::vector<std::string> SecretsIn(const std::string& path,
                                   const std::vector<std::string>& secrets);

// Creates a v2 database at data_path (with its ".ehx") opened by the
// password, as the program creates one, holding the records. False with the
// reason in error.
bool CreatePasswordDatabase(const std::string& data_path, const std::string& password,
                            const std::vector<RecordTexts>& records, std::string& error);

// The whole file; empty when it cannot be read.
std::string FileText(const std::string& path);
bool FileExists(const std::string& path);

}  // namespace journey

#endif  // TULMORA_TESTS_JOURNEY_OUTSIDE_CHECKS_H
