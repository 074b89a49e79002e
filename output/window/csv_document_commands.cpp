/*
 * Connects the active CryptDBDocument to the CSV commands. It picks the active document only when
 * that document has both a database and a definition, fills a CsvDocumentAccess from it, and calls
 * RunCsvExport, RunCsvImport or RunCsvTemplate with it, or with null. The access points into the
 * document and its grid frame, and its hooks capture them, so it is built anew for each command
 * and lives only for that call.
 */
#include "output/window/csv_document_commands.h"

#include <openssl/crypto.h>
#include <wx/grid.h>

#include "appservices/app_settings.h"
#include "document/log/access_event.h"
#include "document/document_settings.h"
#include "document/grid/crypt_db_grid.h"
#include "document/window/crypt_db_document.h"
#include "document/window/open_documents.h"
#include "securedb/format/db_definition.h"

namespace {

wxString DocumentFolder() {
  AppSettings* settings = TheAppSettings();
  // Without settings the folder string is empty.
  return settings != nullptr ? wxString::FromUTF8(settings->DocumentDirectory.c_str())
                             : wxString();
}

// The active document with an open database, or null.
CryptDBDocument* ActiveDatabaseDocument() {
  CryptDBDocument* document = GetActiveDocument();
  if (document == nullptr || document->Database() == nullptr ||
      document->Definition() == nullptr) {
    return nullptr;
  }
  return document;
}

template <class Run>
void OnActiveDocument(wxWindow* parent, Run run) {
  CryptDBDocument* document = ActiveDatabaseDocument();
  if (document == nullptr) {
    // Null is still passed, so the command itself shows "No database is currently open".
    run(parent, nullptr);
    return;
  }
  CsvDocumentAccess access;
  FillCsvDocumentAccess(document, access);
  run(parent, &access);
}

}  // namespace

void FillCsvDocumentAccess(CryptDBDocument* document, CsvDocumentAccess& access) {
  DBDefinition* definition = document->Definition();
  access.document = document->HoldId();
  access.db = document->Database();
  access.key = &definition->key;
  document->InstallKey();
  char label[kCellSize];
  // One kCellSize buffer serves every field, and it is cleansed afterwards so no label text stays
  // in it on the stack.
  for (int i = 0; i < kCsvRecordFields; ++i) {
    access.labels.text[i] = definition->config.GetFieldName(i, label);
  }
  OPENSSL_cleanse(label, sizeof label);
  access.history = &document->undo_history;
  RecordAddressList& display = document->display_list;
  // With no addresses, the list's current position is set to null before the export may fill the
  // list.
  if (display.addresses.head == nullptr) display.current = nullptr;
  access.display_list = &display.addresses;
  // Every open document with a definition adds its data file path, this one included.
  for (CryptDBDocument* open : TheOpenDocumentList()) {
    if (open != nullptr && open->Definition() != nullptr) {
      access.open_databases.push_back(open->Definition()->data_file_name);
    }
  }
  access.folder = DocumentFolder();
  access.hooks.log_import = [document](const UString& detail) {
    LogDocumentEvent(document, "import", UString(), 1, detail.c_str());
  };
  access.hooks.log_merge = [document] { LogDocumentEvent(document, "merge", UString(), 1, nullptr); };
  CryptDBGrid* grid = document->grid_frame;
  // The grid hooks are set only when the document has a grid frame; otherwise they stay empty.
  if (grid != nullptr) {
    access.hooks.grid_begin_batch = [grid] {
      if (grid->Grid() != nullptr) grid->Grid()->BeginBatch();
    };
    access.hooks.grid_end_batch = [grid] {
      if (grid->Grid() != nullptr) grid->Grid()->EndBatch();
      // The refresh runs even when the frame has no grid.
      grid->ForceRefresh();
    };
    access.hooks.grid_insert_row = [grid](const InfoHog<DBString>& record) {
      grid->InsertRecordRow(record);
    };
    access.hooks.grid_reload = [grid] { grid->Reload(0); };
    access.hooks.grid_fill_row = [grid](const InfoHog<DBString>& record) {
      // A record already shown is refilled in its row; one not found (row below 0) is inserted
      // instead.
      const int row = grid->FindRecordRow(record);
      if (row >= 0) {
        grid->FillRow(record, row);
      } else {
        grid->InsertRecordRow(record);
      }
    };
  }
}

void ExportCsv(wxWindow* parent) { OnActiveDocument(parent, RunCsvExport); }

void ImportCsv(wxWindow* parent) { OnActiveDocument(parent, RunCsvImport); }

void CreateCsvTemplate(wxWindow* parent) { OnActiveDocument(parent, RunCsvTemplate); }
