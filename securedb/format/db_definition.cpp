/*
 * Fills a DBDefinition with its default labels, check text, column widths and sealed label cells,
 * and owns its open database, which it deletes when the database is replaced, closed or destroyed.
 */
#include "securedb/format/db_definition.h"

#include "securedb/format/static_area.h"
#include "storage/gx_database.h"

static_assert(sizeof(DBDefinition::kCheckText) == 25 + 1, "the check text has 25 characters");

namespace {

const char* const kDefaultFieldNames[kConfigFieldCount] = {
    "Title",          "Username",           "Password",          "Previous Password",
    "Security Questions", "Account Information", "Website Link", "Notes"};

}  // namespace

const char* DBDefinition::DefaultFieldName(int index) {
  // An index outside 0..7 gets the empty text instead of a read past the table.
  if (index < 0 || index >= kFieldCount) return "";
  return kDefaultFieldNames[index];
}

DBDefinition::DBDefinition()
    : wildcard(kWildcard),
      static_area_size(kStaticAreaSize),
      data_extension(kDataExtension),
      index_extension(kIndexExtension),
      data_file_name(kDefaultDataFileName),
      index_file_name(kDefaultIndexFileName),
      revision(kDataFileRevision) {
  for (int i = 0; i < kFieldCount; ++i) field_names[i] = kDefaultFieldNames[i];
  // These cells are sealed with whatever key is current now, and later open only under that same
  // key.
  config.SetCheckText(kCheckText);
  for (LEInt32& width : config.column_widths) width = kDefaultColumnWidth;
  for (int i = 0; i < kFieldCount; ++i) config.SetFieldName(i, kDefaultFieldNames[i]);
}

DBDefinition::~DBDefinition() {
  database.reset();
  key.Clear(1);
}

gxDatabase* DBDefinition::DataFile() const {
  return database ? database->DataFile() : nullptr;
}

void DBDefinition::SetDatabase(gxObjectDatabase* db) {
  // Without this check, reset would delete the very database it is handed.
  if (db == database.get()) return;
  database.reset(db);
}

int DBDefinition::CloseDatabase() {
  if (!database) return 0;
  // The close code is kept, then the database is deleted whether or not Close failed.
  const int result = database->Close();
  database.reset();
  return result;
}
