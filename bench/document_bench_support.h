// What the benchmarks of open documents share: one wx application for the
// whole benchmark program, a fixed key blob, and record texts of a given
// length.
#pragma once

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include <wx/app.h>
#include <wx/init.h>

#include "securedb/crypto/crypto_init.h"
#include "securedb/format/current_key.h"
#include "securedb/format/db_definition.h"
#include "securedb/format/key_blob.h"
#include "securedb/format/record.h"
#include "securedb/format/v2_header.h"
#include "securedb/saving/integrity/database_mac.h"
#include "securedb/saving/integrity/object_database_open.h"
#include "storage/secure_buffer.h"
#include "storage/ustring.h"

namespace benchsupport {

class BenchApp : public wxApp {
 public:
  bool OnInit() override { return true; }
};

// Starts wx and the cryptography once for every benchmark of the program;
// false without a display.
inline bool StartGui() {
  static int state = 0;  // 0 not tried, 1 running, -1 failed
  if (state != 0) return state == 1;
  state = -1;
  if (std::getenv("DISPLAY") == nullptr) return false;
  if (wxTheApp == nullptr) {
    wxApp::SetInstance(new BenchApp);
    int argc = 1;
    char name[] = "tulmora_bench";
    char* argv[] = {name, nullptr};
    if (!wxEntryStart(argc, argv)) return false;
    wxTheApp->CallOnInit();
  }
  UString reason;
  if (InitCrypto(kCryptoModeNoFips, reason) != 1) return false;
  state = 1;
  return true;
}

// A key blob from fixed bytes: master byte i = first + step * i, id byte
// i = id_first + i. Each benchmark keeps its own so its saved databases open.
inline SecureBuffer FixedKey(int first, int step, int id_first) {
  unsigned char master[32];
  unsigned char id[16];
  for (int i = 0; i < 32; ++i) master[i] = static_cast<unsigned char>(first + step * i);
  for (int i = 0; i < 16; ++i) id[i] = static_cast<unsigned char>(id_first + i);
  SecureBuffer key;
  BuildKeyBlob(master, id, key);
  return key;
}

// prefix, n and a space, filled with letters to length bytes.
inline std::string Text(const char* prefix, long n, size_t length) {
  std::string s = prefix + std::to_string(n) + " ";
  while (s.size() < length) s += static_cast<char>('a' + (s.size() * 7 + n) % 26);
  return s.substr(0, length);
}

inline const std::string kDocumentFolder = "/tmp/tulmora-bench-documents";

// The title of record r in a benchmark database.
inline std::string Title(long r) { return Text("Account ", r, 24); }

// A database of n records of eight realistic fields, made on first use in
// the benchmarks' folder as <name><n>.ehd and .ehx; its data path.
inline std::string MasterDatabase(const char* name, long n, const SecureBuffer& key) {
  mkdir(kDocumentFolder.c_str(), 0700);
  const std::string data = kDocumentFolder + "/" + name + std::to_string(n) + ".ehd";
  const std::string index = kDocumentFolder + "/" + name + std::to_string(n) + ".ehx";
  struct stat st;
  if (stat(data.c_str(), &st) == 0 && stat(index.c_str(), &st) == 0) return data;
  UString error;
  std::unique_ptr<gxObjectDatabase> db(OpenObjectDatabase(data.c_str(), index.c_str(), 2, error));
  if (!db) return std::string();
  V2Header header;
  header.InitNew();
  std::memcpy(header.database_id, KeyBlobDatabaseId(key), sizeof(header.database_id));
  WriteV2Header(db->DataFile(), header);
  CurrentKeyGuard scope(key);
  DBDefinition definition;
  definition.config.SetCheckText(name);
  for (int i = 0; i < 8; ++i) definition.config.SetFieldName(i, DBDefinition::DefaultFieldName(i));
  definition.config.WriteAndFlush(db->DataFile(), 1);
  for (long r = 0; r < n; ++r) {
    InfoHog<DBString> record(db.get(), 8);
    const std::string fields[8] = {Title(r),         Text("user", r, 18),
                                   Text("P", r, 16), std::string(),
                                   std::string(),    Text("Number ", r, 20),
                                   "https://www.example.com/login/" + Text("", r, 15),
                                   Text("Notes about this account ", r, 100)};
    for (unsigned i = 0; i < 8; ++i) {
      if (fields[i].empty()) {
        DBString empty;
        record.SetCell(i, empty);
      } else {
        SetRecordFieldText(record, i, fields[i].c_str());
      }
    }
    record.Write();
  }
  UString message;
  WriteDatabaseMAC(db->DataFile(), key, message);
  db->Close();
  return data;
}

// A fresh working copy of a master pair as <name>-work.ehd and .ehx; its
// data path.
inline std::string WorkingCopy(const std::string& master, const char* name) {
  namespace fs = std::filesystem;
  const std::string data = kDocumentFolder + "/" + name + "-work.ehd";
  const std::string index = kDocumentFolder + "/" + name + "-work.ehx";
  std::error_code ec;
  for (const char* extra : {".jnl", ".lock"}) fs::remove(data + extra, ec);
  fs::copy_file(master, data, fs::copy_options::overwrite_existing, ec);
  if (ec) return std::string();
  fs::copy_file(master.substr(0, master.size() - 4) + ".ehx", index,
                fs::copy_options::overwrite_existing, ec);
  return ec ? std::string() : data;
}

}  // namespace benchsupport
