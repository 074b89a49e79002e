// What the CSV benchmarks share: rows of eight realistic texts and their
// CSV file, the cryptography started once, an import host that says
// nothing, a scratch folder, and a new v2 database registered for
// crash-safe saves with its MAC.
#pragma once

#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include <benchmark/benchmark.h>

#include "output/csv/csv_import.h"
#include "securedb/crypto/crypto_init.h"
#include "securedb/crypto/crypto_random.h"
#include "securedb/format/key_blob.h"
#include "securedb/format/v2_header.h"
#include "securedb/saving/commit/crash_safe_save.h"
#include "securedb/saving/integrity/database_mac.h"
#include "securedb/saving/integrity/object_database_open.h"
#include "securedb/undo/undo_history.h"
#include "storage/secure_buffer.h"
#include "storage/ustring.h"

namespace csvbench {

// The eight texts of record i; tag changes its notes (an update).
inline std::vector<std::string> Texts(int i, const std::string& tag) {
  const std::string s = std::to_string(i);
  return {"Account " + s,
          "user" + s + "@example.org",
          "p4ss,w\"rd-" + s + "-Xq7!",
          "old-p4ss-" + s,
          "Q: first pet?\nA: Rex " + s,
          "Customer no. 4711-" + s,
          "https://example.org/login/" + s,
          "Notes for account " + s + ", opened 2021; renew yearly." + tag};
}

inline std::string Quote(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

// A CSV of the texts of rows first .. first + n - 1 (quoted as the export
// quotes), after the export's header.
inline std::string Csv(int first, int n, const std::string& tag) {
  std::string csv =
      "Title,Username,Password,Previous Password,Security Questions,Account Information,"
      "Website Link,Notes,\n\n";
  for (int i = first; i < first + n; ++i) {
    const std::vector<std::string> t = Texts(i, tag);
    for (std::size_t f = 0; f < t.size(); ++f) {
      if (f > 0) csv += ',';
      const bool quote = t[f].find_first_of(",\"\n") != std::string::npos;
      csv += quote ? Quote(t[f]) : t[f];
    }
    csv += '\n';
  }
  return csv;
}

// Writes csv to the file path; false when it cannot.
inline bool WriteCsv(const std::string& path, const std::string& csv) {
  FILE* f = std::fopen(path.c_str(), "wb");
  const bool ok = f != nullptr && std::fwrite(csv.data(), 1, csv.size(), f) == csv.size();
  if (f != nullptr) std::fclose(f);
  return ok;
}

// Starts the cryptography (once); false, with the benchmark skipped, when
// it cannot.
inline bool EnsureCrypto(benchmark::State& state) {
  if (CryptoLibraryContext() != nullptr && !IsFipsMode()) return true;
  UString reason;
  if (InitCrypto(kCryptoModeNoFips, reason) == 1) return true;
  state.SkipWithError(reason.c_str());
  return false;
}

// Says nothing and lets no event run; answers every stored title with
// duplicate_answer.
class SilentImportHost : public ImportHost {
 public:
  explicit SilentImportHost(int duplicate_answer) : duplicate_answer_(duplicate_answer) {}
  void StatusLine(const UString&) override {}
  void MonitorReset() override {}
  void MonitorSetRange(int) override {}
  void MonitorSetValue(int) override {}
  void MonitorShow() override {}
  void MonitorLine(const UString&) override {}
  void MonitorResetAndHide() override {}
  void RunPendingEvents() override {}
  void PauseBeforeClosing() override {}
  void ShowMessage(const UString&) override {}
  int AskDuplicate(const UString&) override { return duplicate_answer_; }
  void LogImport(const UString&) override {}

 private:
  int duplicate_answer_;
};

// A new folder under /tmp named after name ("" when it cannot be made).
inline std::string MakeFolder(const std::string& name) {
  std::string tmpl = "/tmp/" + name + "_XXXXXX";
  return mkdtemp(tmpl.data()) != nullptr ? tmpl : "";
}

inline void RemoveFolder(const std::string& folder) {
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
}

// A new v2 database, registered for crash-safe saves with its MAC.
struct NewDatabase {
  std::string data;
  std::unique_ptr<gxObjectDatabase> db;
  SecureBuffer key;
  DatabaseMacHook mac;
  UndoHistory history;

  NewDatabase() = default;
  NewDatabase(const NewDatabase&) = delete;
  NewDatabase& operator=(const NewDatabase&) = delete;
  ~NewDatabase() {
    if (db) UnregisterOpenDatabase(db.get());
  }

  bool Create(const std::string& folder, const std::string& name) {
    data = folder + "/" + name + ".ehd";
    const std::string index = folder + "/" + name + ".ehx";
    UString error;
    db.reset(OpenObjectDatabase(data.c_str(), index.c_str(), 2, error));
    if (!db) return false;
    V2Header header;
    header.InitNew();
    unsigned char master[32];
    RandomBytes(master, 32);
    RandomBytes(header.salt, sizeof(header.salt));
    RandomBytes(header.database_id, sizeof(header.database_id));
    if (BuildKeyBlob(master, header.database_id, key) != 1) return false;
    if (ComputeKeyCheckValue(key, header.key_check) != 0) return false;
    if (WriteV2Header(db->DataFile(), header) != 0 || db->Flush() != 0) return false;
    mac.key = &key;
    return RegisterDatabaseWithMac(db.get(), data.c_str(), &mac) == 0;
  }

  // The import's view of it, with its undo history.
  CsvImportTarget Target() {
    CsvImportTarget t;
    t.db = db.get();
    t.key = &key;
    t.labels = DefaultCsvLabels();
    t.history = &history;
    return t;
  }
};

}  // namespace csvbench
