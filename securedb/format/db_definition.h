// DBDefinition: what one open document knows of its database. Held in memory
// only; each record grid owns one, and the application settings hold one
// whose labels the record forms show and whose key buffer the create dialog
// fills.
//
// It carries the default field labels, the in-memory settings record
// (db_config_header.h), the file names and extensions, the static area
// size, the open database with its key, a few grid values and the
// MAC-out-of-date mark that the database's write hook sets.
#ifndef TULMORA_SECUREDB_DB_DEFINITION_H
#define TULMORA_SECUREDB_DB_DEFINITION_H

#include <cstdint>
#include <memory>

#include <wx/string.h>

#include "securedb/format/db_config_header.h"
#include "storage/gx_object_database.h"
#include "storage/secure_buffer.h"
#include "storage/ustring.h"

class gxDatabase;

class DBDefinition {
 public:
  // The fixed 25-character text sealed into the check cell of a new
  // definition's settings record.
  static constexpr char kCheckText[] = "Tulmora encrypted records";
  static constexpr int kFieldCount = kConfigFieldCount;
  static constexpr char kWildcard[] = "*";
  static constexpr int kDefaultSpareRows = 25;
  static constexpr int kDefaultColumnLabelHeight = 50;
  static constexpr int kDefaultRowLabelWidth = 50;
  static constexpr std::uint32_t kIndexKeyLength = 255;
  static constexpr int kIndexNodeOrder = 11;
  static constexpr char kDataExtension[] = ".ehd";
  static constexpr char kIndexExtension[] = ".ehx";
  static constexpr char kDefaultDataFileName[] = "Tulmora.ehd";
  static constexpr char kDefaultIndexFileName[] = "Tulmora.ehx";

  // The default label of field 0..7 ("Title" .. "Notes"); the empty text
  // for any other index.
  static const char* DefaultFieldName(int index);

  // Labels get their defaults; the settings record gets its defaults, the
  // check text, column widths of 200 and the default labels in its label
  // cells, sealed with the key current at this moment.
  DBDefinition();
  // Deletes the open database, wipes the key, then the strings and record go.
  ~DBDefinition();
  DBDefinition(const DBDefinition&) = delete;
  DBDefinition& operator=(const DBDefinition&) = delete;

  // The open database (null until opened) and its data file (null when
  // there is none).
  gxObjectDatabase* Database() const { return database.get(); }
  gxDatabase* DataFile() const;
  // Takes ownership of db; a database held before is deleted (closed).
  void SetDatabase(gxObjectDatabase* db);
  // Gives up ownership of the open database without closing it.
  gxObjectDatabase* ReleaseDatabase() { return database.release(); }
  // Deletes the open database (closing it). 0, or the code of a failed
  // close (the database is deleted all the same).
  int CloseDatabase();

  // Wipes the key and leaves it empty.
  void WipeKey() { key.Clear(1); }

  // The MAC-out-of-date mark: set by the database's write hook, cleared
  // when the database MAC has been rewritten.
  void MarkMacOutOfDate() { mac_out_of_date = 1; }
  void ClearMacOutOfDate() { mac_out_of_date = 0; }
  bool MacOutOfDate() const { return mac_out_of_date != 0; }

  // Fields, in order.
  UString wildcard;                                // "*"
  int spare_rows = kDefaultSpareRows;              // empty rows below the records
  int column_label_height = kDefaultColumnLabelHeight;
  int row_label_width = kDefaultRowLabelWidth;
  int report = 1;  // grid loading progress and failed look-ups go to the event monitor
  UString field_names[kFieldCount];                // the labels, "Title" .. "Notes"
  UString spare_texts[kFieldCount];                // empty
  DBConfigHeader config;                           // the settings record
  std::int32_t current_row = 0;
  std::int32_t current_column = 0;
  wxString current_title;
  wxString title_before_edit;
  int edit_cell = 0;  // the cell being edited
  int new_row = 0;
  int editing = 0;
  std::unique_ptr<gxObjectDatabase> database;      // owned; null until opened
  int writable = 1;
  std::int64_t static_area_size;                   // 0x20000
  std::uint32_t key_length = kIndexKeyLength;      // index parameters of the pair
  int node_order = kIndexNodeOrder;
  UString data_extension;                          // ".ehd"
  UString index_extension;                         // ".ehx"
  UString data_file_name;                          // "Tulmora.ehd"
  UString index_file_name;                         // "Tulmora.ehx"
  char revision;                                   // 'E'
  UString spare_text;                              // empty
  SecureBuffer key;                                // the database key, empty
  std::int32_t mac_out_of_date = 0;
};

#endif  // TULMORA_SECUREDB_DB_DEFINITION_H
