// Real v2 databases for the document tests: a sealed database file pair
// made with the secure core, holding the given records (eight fields each)
// under a key blob built from a byte pattern, with the default settings
// record and labels.
#ifndef TULMORA_TESTS_DOCUMENT_DOCUMENT_TEST_DATABASE_H
#define TULMORA_TESTS_DOCUMENT_DOCUMENT_TEST_DATABASE_H

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "securedb/format/current_key.h"
#include "securedb/format/db_definition.h"
#include "securedb/format/key_blob.h"
#include "securedb/format/record.h"
#include "securedb/format/v2_header.h"
#include "securedb/saving/integrity/database_mac.h"
#include "securedb/saving/integrity/object_database_open.h"
#include "storage/gx_object_database.h"
#include "storage/info_hog.h"

namespace doctest {

using Fields = std::array<std::string, 8>;

inline SecureBuffer MakeKey(unsigned char seed) {
  unsigned char master[32];
  unsigned char id[16];
  for (int i = 0; i < 32; ++i) master[i] = static_cast<unsigned char>(seed + 7 * i);
  for (int i = 0; i < 16; ++i) id[i] = static_cast<unsigned char>(seed * 3 + i);
  SecureBuffer key;
  EXPECT_EQ(BuildKeyBlob(master, id, key), 1);
  return key;
}

// A record whose fields are derived from a title.
inline Fields SampleRecord(const std::string& title) {
  return {title, title + " user", "pw-" + title, "old-" + title, "Q: pet?\r\nA: cat",
          "Account " + title, "https://example.com/" + title, "First line\nsecond line"};
}

// Creates data_path (".ehd") and its index with the records, sealed with key.
inline void CreateDatabase(const std::string& data_path, const SecureBuffer& key,
                           const std::vector<Fields>& records) {
  const std::string index_path = data_path.substr(0, data_path.size() - 4) + ".ehx";
  UString error;
  std::unique_ptr<gxObjectDatabase> db(
      OpenObjectDatabase(data_path.c_str(), index_path.c_str(), 2, error));
  ASSERT_TRUE(db) << error.c_str();
  V2Header header;
  header.InitNew();
  std::memcpy(header.database_id, KeyBlobDatabaseId(key), sizeof(header.database_id));
  ASSERT_EQ(WriteV2Header(db->DataFile(), header), 0);
  CurrentKeyGuard scope(key);
  {
    DBDefinition definition;
    const std::string base = data_path.substr(data_path.rfind('/') + 1, data_path.size() - data_path.rfind('/') - 5);
    definition.config.SetCheckText(base.c_str());
    for (int i = 0; i < 8; ++i) definition.config.SetFieldName(i, DBDefinition::DefaultFieldName(i));
    ASSERT_TRUE(definition.config.WriteAndFlush(db->DataFile(), 1));
  }
  for (const Fields& f : records) {
    InfoHog<DBString> record(db.get(), 8);
    for (unsigned i = 0; i < 8; ++i) {
      if (!f[i].empty()) ASSERT_EQ(SetRecordFieldText(record, i, f[i].c_str()), 1);
      else {
        DBString empty;
        record.SetCell(i, empty);
      }
    }
    ASSERT_EQ(record.Write(), 0) << f[0];
  }
  UString message;
  ASSERT_EQ(WriteDatabaseMAC(db->DataFile(), key, message), 0) << message.c_str();
  ASSERT_EQ(db->Close(), 0);
}

// Reads field i of the record with title from the database (opened
// read-only), under key. Empty when not found.
inline std::string ReadField(const std::string& data_path, const SecureBuffer& key,
                             const std::string& title, unsigned i) {
  const std::string index_path = data_path.substr(0, data_path.size() - 4) + ".ehx";
  UString error;
  std::unique_ptr<gxObjectDatabase> db(
      OpenObjectDatabase(data_path.c_str(), index_path.c_str(), 0, error));
  if (!db) return "<no database>";
  CurrentKeyGuard scope(key);
  InfoHog<DBString> record(db.get(), 8);
  if (!record.FindByTitle(wxString::FromUTF8(title.c_str()))) return "<not found>";
  SecureBuffer text;
  if (GetRecordFieldText(record, i, text) != kCellHasText) return std::string();
  return std::string(reinterpret_cast<const char*>(text.data()), text.length());
}

}  // namespace doctest

#endif  // TULMORA_TESTS_DOCUMENT_DOCUMENT_TEST_DATABASE_H
