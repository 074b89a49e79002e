/*
 * Runs Backup Database, Merge Database and the statistics report for one document through the
 * exchange layer. Each Run…/…FromFile pair follows the same path. ExchangeCommandScope and
 * MayStartExchangeCommand decide whether the command may start, and a CommandHold pins the
 * document. Then the file chooser (Run… only) runs, and the anonymous Backup or Merge helper
 * copies the CsvDocumentAccess into a BackupSource or MergeTarget. That goes to the exchange code
 * with a window host. The merge host asks its own duplicate question, and a merge stopped by a
 * close is reported through TellStoppedOperation.
 */
#include "output/window/database_commands.h"

#include <wx/choicdlg.h>
#include <wx/listbox.h>
#include <wx/sizer.h>
#include <wx/textctrl.h>

#include <memory>
#include <string>

#include "appservices/command_hold.h"
#include "appservices/file_chooser.h"
#include "appservices/window_fit.h"
#include "appservices/main_window_services.h"
#include "appservices/status_frame.h"
#include "output/exchange/database_statistics.h"
#include "securedb/format/current_key.h"
#include "securedb/format/db_config_header.h"
#include "storage/program_message.h"
#include "storage/stored_text.h"

namespace {

// Same order as kImportDuplicateChoices, with only the last answer worded for a merge, so an index
// means the same answer in both questions.
const char* const kMergeChoices[4] = {"Update this entry", "Skip this entry",
                                      "Update all entries without prompting", "Quit this merge"};

UString ChooseDatabaseFile(wxWindow* parent, const char* message, const wxString& folder,
                           long style) {
  // Cancel yields an empty UString, which the Run… commands check with IsEmpty.
  FileChooser dialog(parent, wxString::FromUTF8(message), folder, wxEmptyString, "*.ehd", style);
  if (dialog.ShowModal() != wxID_OK) return UString();
  return UString(dialog.GetPath());
}

// The merge asks its own question; everything else is the CSV commands'
// host.
class MergeWindowHost : public WindowExchangeHost {
 public:
  // Passes "The merge" as the operation name used when another command is refused meanwhile. It
  // keeps its own parent_ because the base class's parent_ is private.
  MergeWindowHost(wxWindow* parent, const void* document, ImportDocumentHooks hooks)
      : WindowExchangeHost(parent, document, std::move(hooks), "The merge"), parent_(parent) {}
  int AskDuplicate(const UString& title) override { return AskMergeDuplicate(parent_, title); }

 private:
  wxWindow* parent_;
};

// The backup host gets empty hooks. Every hook call in the host checks for an empty function, so a
// backup touches neither the grid nor the access log.
BackupResult Backup(wxWindow* parent, const CsvDocumentAccess& document, const UString& path) {
  WindowExchangeHost host(parent, document.document, ImportDocumentHooks(), "The backup copy");
  BackupSource source;
  source.db = document.db;
  source.key = document.key;
  source.open_data_paths = document.open_databases;
  // The document's own data file path is appended to the copied list of open data paths, but only
  // when the database has a data file with a name.
  if (document.db->DataFile() != nullptr && document.db->DataFile()->DatabaseName() != nullptr) {
    source.open_data_paths.push_back(UString(document.db->DataFile()->DatabaseName()));
  }
  return BackupDatabaseTo(source, path.c_str(), host);
}

// Unlike the backup, the merge host carries the document's hooks, so grid updates and the import
// log reach the document. log_merge is also handed to the target directly.
MergeResult Merge(wxWindow* parent, const CsvDocumentAccess& document, const UString& path) {
  MergeWindowHost host(parent, document.document, document.hooks);
  MergeTarget target;
  target.db = document.db;
  target.key = document.key;
  target.history = document.history;
  target.log_merge = document.hooks.log_merge;
  const MergeResult result = MergeDatabaseFrom(path.c_str(), target, host);
  // Only a merge ended by a close (kMergeClosed) gets the stopped message. TellStoppedOperation
  // supplies the database name and the closer to the callback, which words it with
  // MergeStoppedText.
  if (result.end == kMergeClosed) {
    TellStoppedOperation(document, [&](const UString& database, const char* closer) {
      return MergeStoppedText(path, database, result, closer);
    });
  }
  return result;
}

}  // namespace

// Uses the shared StoppedOperationText with the merge's verbs, the undo counts from the result,
// and the advice to merge again.
UString MergeStoppedText(const UString& file, const UString& database, const MergeResult& result,
                         const char* closer) {
  return StoppedOperationText("merge", "merged", "record", file, database, result.undone,
                              result.undo_failed, closer,
                              "Merge the database again to add its records.");
}

int AskMergeDuplicate(wxWindow* parent, const UString& title) {
  wxArrayString choices;
  for (const char* choice : kMergeChoices) choices.Add(wxString::FromUTF8(choice));
  const wxString message = DecodeStoredText(title.c_str(), title.length()) +
                           " entry already exists.\n Select your choice and click on OK";
  wxSingleChoiceDialog dialog(parent, message, "Merging objects", choices, nullptr,
                              wxCHOICEDLG_STYLE);
  dialog.SetSelection(0);
  // The list tall enough to show all four answers without scrolling.
  for (wxWindow* child : dialog.GetChildren()) {
    if (auto* list = dynamic_cast<wxListBox*>(child)) {
      // Same sizing as the import question. For example, a character height of 16 plus 12 gives
      // rows of 28, and four rows plus 6 give 118 pixels.
      const int row = list->GetCharHeight() + dialog.FromDIP(12);
      list->SetMinSize(wxSize(list->GetBestSize().x,
                              row * static_cast<int>(choices.size()) + dialog.FromDIP(6)));
    }
  }
  // Lets the dialog grow to the list's new minimum size instead of keeping its construction size.
  dialog.GetSizer()->SetSizeHints(&dialog);
  ArrangeWhenShown(&dialog, parent, kCentreWhenShown);
  return dialog.ShowModal() == wxID_OK ? dialog.GetSelection() : -1;
}

void RunDatabaseBackup(wxWindow* parent, const CsvDocumentAccess* document) {
  // The status line is written before the start check, so a refused backup still shows it. The
  // merge writes its line only after the check.
  StatusOut() << "\n" << "Backing up the database to another file..." << "\n";
  ExchangeCommandScope scope;
  // ExchangeCommandScope lives to the end of the function, so it covers the chooser and the
  // backup. A refused start returns before any hold or chooser.
  if (!MayStartExchangeCommand(parent, scope, document)) return;
  // The hold covers the chooser as well, so Lock and Exit wait while the chooser is open.
  CommandHold hold(document->document);
  const UString path = ChooseDatabaseFile(parent, "Backup database to:", document->folder,
                                          wxFD_SAVE | wxFD_OVERWRITE_PROMPT);
  if (path.IsEmpty()) {
    StatusOut() << "Backup canceled." << "\n";
    return;
  }
  Backup(parent, *document, path);
}

BackupResult BackupDatabaseToFile(wxWindow* parent, const CsvDocumentAccess* document,
                                  const UString& path) {
  StatusOut() << "\n" << "Backing up the database to another file..." << "\n";
  ExchangeCommandScope scope;
  // A refused start returns a default-constructed BackupResult.
  if (!MayStartExchangeCommand(parent, scope, document)) return BackupResult();
  CommandHold hold(document->document);
  return Backup(parent, *document, path);
}

void RunDatabaseMerge(wxWindow* parent, const CsvDocumentAccess* document) {
  ExchangeCommandScope scope;
  if (!MayStartExchangeCommand(parent, scope, document)) return;
  // Taken before the chooser, as in the backup, so the document stays held while the user picks a
  // file.
  CommandHold hold(document->document);
  StatusOut() << "\n" << "Merging the contents of another database..." << "\n";
  const UString path =
      ChooseDatabaseFile(parent, "Merge from file:", document->folder, wxFD_OPEN);
  if (path.IsEmpty()) {
    StatusOut() << "Merge canceled." << "\n";
    return;
  }
  Merge(parent, *document, path);
}

MergeResult MergeDatabaseFromFile(wxWindow* parent, const CsvDocumentAccess* document,
                                  const UString& path) {
  ExchangeCommandScope scope;
  // A refused start returns a default-constructed MergeResult.
  if (!MayStartExchangeCommand(parent, scope, document)) return MergeResult();
  CommandHold hold(document->document);
  StatusOut() << "\n" << "Merging the contents of another database..." << "\n";
  return Merge(parent, *document, path);
}

void ShowDatabaseStatistics(const CsvDocumentAccess* document) {
  MainWindowServices* window = MainWindow();
  // The status window is cleared, shown and raised before the document check, so it opens even
  // with no document.
  if (window != nullptr && window->StatusText() != nullptr) window->StatusText()->Clear();
  if (window != nullptr && window->StatusWindow() != nullptr) {
    window->StatusWindow()->Show(true);
    window->StatusWindow()->Raise();
  }
  // With no document, database or key, the window is left empty.
  if (document == nullptr || document->db == nullptr || document->key == nullptr) return;
  std::string configuration;
  {
    // The guard on the document's key is scoped to reading the header and building its report, and
    // it ends before anything is written to the status window.
    CurrentKeyGuard guard(*document->key);
    std::unique_ptr<DBConfigHeader> settings(new DBConfigHeader);
    // When the header cannot be read, configuration stays empty and nothing is written for it.
    if (settings->Read(document->db->DataFile())) {
      configuration = DatabaseConfigurationReport(*settings);
    }
  }
  StatusOut() << configuration;
  // After the report is written, its characters are overwritten with NUL bytes of the same count,
  // so the configuration text does not remain in the string's buffer when it is freed.
  configuration.assign(configuration.size(), '\0');
  // The data file and index reports are built outside the key guard's block.
  StatusOut() << DataFileStatisticsReport(document->db->DataFile());
  StatusOut() << IndexFileStatisticsReport(document->db);
}
