/*
 * Gathers what the Command Builder starts from, using the active document and the open document
 * list, and then opens the builder. CommandBuilderContextFor reads the document's data file path,
 * the selected row's first-column title and each open document's data file, then passes them to
 * MakeCommandBuilderContext, which adds the settings and the recent-files lookup.
 * RunCommandBuilderCommand first takes the unlock method and user stored on the document itself.
 */
#include "cmdbuilder/command_builder_command.h"

#include <wx/grid.h>

#include "cmdbuilder/command_builder_dialog.h"
#include "document/document_settings.h"
#include "document/grid/crypt_db_grid.h"
#include "document/window/crypt_db_document.h"
#include "document/window/open_documents.h"
#include "securedb/format/db_definition.h"

namespace {

// The data file of the document's open database, or empty.
std::string DatabasePathOf(CryptDBDocument* document) {
  // A document without a Definition, or whose Definition has no open Database, counts as having no
  // database, so its path is empty.
  if (document == nullptr) return std::string();
  DBDefinition* definition = document->Definition();
  if (definition == nullptr || definition->Database() == nullptr) return std::string();
  return definition->data_file_name.c_str();
}

}  // namespace

CommandBuilderContext CommandBuilderContextFor(CryptDBDocument* document, bool forSelectedRecord,
                                               const std::string& lastUnlockMethod,
                                               const std::string& lastUnlockUser) {
  const std::string databasePath = DatabasePathOf(document);
  std::string title;
  // The title is read only when a database is open and the grid exists. A row below 0 means no
  // selection and leaves the title empty, which later stops the record preset.
  if (forSelectedRecord && !databasePath.empty() && document->grid_frame != nullptr &&
      document->grid_frame->Grid() != nullptr) {
    const int row = document->GetSelectedRecordRow();
    if (row >= 0) title = document->grid_frame->Grid()->GetCellValue(row, 0).utf8_string();
  }
  std::vector<std::string> open;
  for (CryptDBDocument* d : TheOpenDocumentList().Documents()) {
    const std::string path = DatabasePathOf(d);
    if (!path.empty()) open.push_back(path);
  }
  return MakeCommandBuilderContext(databasePath, lastUnlockMethod, lastUnlockUser,
                                   forSelectedRecord, title, open);
}

void RunCommandBuilderCommand(wxWindow* frame, bool forSelectedRecord) {
  CryptDBDocument* document = GetActiveDocument();
  // The unlock that opened this document: a later attempt on another
  // database changes the process's last unlock, not this database's.
  std::string method;
  std::string user;
  // With no active document, method and user stay empty; the database path is then empty too, so
  // nothing is preset.
  if (document != nullptr) {
    method = document->unlock_method.c_str();
    user = document->unlock_user.c_str();
  }
  RunCommandBuilder(frame, CommandBuilderContextFor(document, forSelectedRecord, method, user));
}
