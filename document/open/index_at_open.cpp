// The index of a database as the opening meets it: made again from the
// records when it is missing, and checked for records it cannot find.
#include "document/open/open_database_file.h"

#include <memory>
#include <string>
#include <utility>

#include <wx/filename.h>
#include <wx/msgdlg.h>

#include "appservices/main_window_services.h"
#include "document/grid/crypt_db_grid.h"
#include "document/open/chosen_database_name.h"
#include "document/open/database_file_commands.h"
#include "document/open/file_pass_progress.h"
#include "document/window/crypt_db_document.h"
#include "securedb/format/current_key.h"
#include "securedb/format/db_definition.h"
#include "securedb/format/db_string.h"
#include "securedb/logs/self_destruct.h"
#include "securedb/repair/index_rebuild.h"
#include "securedb/saving/integrity/integrity_check.h"
#include "securedb/saving/integrity/object_database_open.h"
#include "securedb/saving/integrity/open_records_pass.h"
#include "storage/folder_entry.h"
#include "storage/info_hog.h"
#include "storage/info_hog_key.h"
#include "storage/program_message.h"
#include "storage/stored_text.h"

namespace {

// The name of an entry in its folder, and the folder as the user named it.
std::string FolderPart(const std::string& path) {
  // For "db/x.ehx" this gives "db", for "/x" it gives "/", and for a bare "x" with no slash it
  // gives "." so that the folder can still be opened.
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? std::string("/") : path.substr(0, slash);
}
// With no slash, rfind gives npos and npos + 1 wraps to 0, so the whole path is the name.
std::string NamePart(const std::string& path) { return path.substr(path.rfind('/') + 1); }

}  // namespace

bool RebuildIndexFile(const char* index_path, gxObjectDatabase* db, int show_messages,
                      const PassProgress* progress, UString* failure_text) {
  if (index_path == nullptr || db == nullptr) return false;
  // The rebuild file and the index are reached through their folder, never
  // followed: the new index is made at the first of the rebuild's names
  // that nothing else holds (index_rebuild.h); what holds one stays.
  gxFolder folder;
  const std::string index_name = NamePart(index_path);
  std::string rebuild_name;
  gxEntry made;
  std::string what;  // said with a failure: what stopped it
  std::string passed_over;
  // When no rebuild name could be made, what was passed over becomes the failure's explanation,
  // and the name is cleared so that no build is tried.
  if (folder.Open(FolderPart(index_path)) == 0 &&
      MakeRebuildFile(folder, index_name, rebuild_name, made, &passed_over) != 0) {
    what = passed_over;
    rebuild_name.clear();
  }
  // A name was passed over but a later one was used: the build goes on, and the user is told where
  // it went.
  if (!rebuild_name.empty() && !passed_over.empty()) {
    StatusOut() << "NOTE: " << passed_over << ", it was left as it was; the index was built under "
                << folder.PathOf(rebuild_name) << "\n";
  }
  if (show_messages) {
    StatusOut() << "\n";
    StatusOut() << "Rebuilding the index file..." << "\n";
  }
  const char* failure = nullptr;
  // An unopened folder also reaches this branch, because rebuild_name stays empty when Open
  // failed.
  if (!folder.IsOpen() || rebuild_name.empty()) {
    failure = "The index file was not rebuilt!\n";
  } else {
    CellCaseModeGuard case_mode(true);
    InfoHog<DBString> record(db, 8);
    const int built = BuildIndexFromData(record, folder.PathOf(rebuild_name).c_str(),
                                         kRebuildTreeCount, kRebuildNodeOrder, progress);
    // A stopped build is said by whoever stopped it.
    if (built == kPassStopped) return false;
    if (built != 1) failure = "The index file was not rebuilt!\n";
  }
  // The file the build made: only it is moved over the index.
  const gxEntry built = failure == nullptr ? folder.Look(rebuild_name) : gxEntry();
  if (failure == nullptr &&
      !(built.kind == gxEntryKind::kFile && built.Ours() && built.links == 1 &&
        built.device == made.device && built.inode == made.inode)) {
    failure = "The index file was not rebuilt!\n";
  }
  if (failure == nullptr) {
    // The index is closed before its file is removed, so the database holds no handle to the old
    // file.
    db->CloseIndex(0);
    const int removed = folder.RemoveFile(index_name);
    const gxEntry now = folder.Look(rebuild_name);
    // ENOENT counts as success: an index that is already gone leaves nothing to remove.
    if (removed != 0 && removed != ENOENT) {
      failure = "Error overwriting exiting file!\n";
      const gxEntry there = folder.Look(index_name);
      // What holds the index's name is named only when it has a text of not being ours and is not
      // of the kOther kind.
      if (!gxEntryNotOursText(there).empty() && there.kind != gxEntryKind::kOther) {
        what = std::string(index_path) + " " + gxEntryNotOursText(there);
      }
    } else if (now.device != built.device || now.inode != built.inode ||
               folder.Rename(rebuild_name, index_name, true) != 0 || folder.Flush() != 0) {
      failure = "Error overwriting exiting file!\n";
    } else {
      InfoHogKey<DBString> key;
      if (db->OpenIndex(index_path, 0, key, kDatabaseNodeOrder, gxDBASE_READWRITE) != 0) {
        failure = "Error re-opeing index file.\n";
      }
    }
  }
  if (failure != nullptr) {
    UString text(failure);
    if (!what.empty()) text << "\n" << what << ", it was left as it was";
    // With failure_text the caller shows the text; without it and without show_messages, the
    // failure is silent apart from the false result.
    if (failure_text != nullptr) {
      *failure_text = text;
    } else if (show_messages) {
      ProgramMessage(nullptr, text.c_str());
    }
    return false;
  }
  if (show_messages) {
    StatusOut() << "The index file was rebuilt and loaded.\n";
    wxMessageDialog box(nullptr, "The index file was rebuilt and loaded.\n", "Program Message", wxOK);
    box.ShowModal();
  }
  return true;
}

void CheckIndexAfterOpen(CryptDBDocument* document) {
  DBDefinition* d = document != nullptr ? document->Definition() : nullptr;
  if (d == nullptr || d->Database() == nullptr) return;
  long checked = 0;
  long missing = 0;
  // The opening's walk has the answer when nothing was written since.
  std::unique_ptr<OpenRecordsPass> pass;
  // The pass is moved out of the grid, so the opening's walk answers this check only once and is
  // freed right after.
  if (document->grid_frame != nullptr) pass = std::move(document->grid_frame->open_pass);
  const int consistent = pass ? pass->IndexConsistency(d->Database(), d->key, checked, missing)
                              : CheckIndexConsistency(d->Database(), d->key, checked, missing);
  pass.reset();
  // Nothing is said unless the check returns 0 and finds at least one record missing.
  if (consistent != 0 || missing <= 0) return;
  const wxString name = wxFileName(wxString::FromUTF8(d->data_file_name.c_str())).GetFullName();
  // Only a control block that the sealed options agree with arms
  // self-destruct: one planted saying on keeps no rebuild from being offered.
  const bool self_destruct = SelfDestructArmed(d->data_file_name.c_str());
  // For example: "The index of x.ehd is damaged: 3 of its 120 records cannot be found by their
  // title ...".
  const wxString text = wxString::Format(
      "The index of %s is damaged: %ld of its %ld records cannot be found by their title (edit, "
      "delete and find can miss them).",
      name, missing, checked);
  const bool writable =
      WriteRefusal(d->data_file_name) == 0 && WriteRefusal(d->index_file_name) == 0;
  // In either case the user is only warned and shown how to rebuild later; no rebuild is offered
  // here.
  if (self_destruct || !writable) {
    const wxString reason =
        self_destruct
            ? "Self-destruct is on for this database, so the index is not rebuilt here. Turn "
              "self-destruct off, then use File > Rebuild Database."
            : "The database files cannot be written. Copy them to a folder you can write to, then "
              "use File > Rebuild Database.";
    wxMessageDialog box(nullptr, text + "\n\n" + reason, "Database index", wxOK | wxICON_WARNING);
    box.ShowModal();
    return;
  }
  wxMessageDialog ask(nullptr,
                      text + "\n\nRebuild the index now? It is made again from the records, which "
                             "are not changed. The current index is kept as a backup copy.",
                      "Database index", wxYES_NO | wxICON_QUESTION);
  ask.SetYesNoLabels("Rebuild the index", "Not now");
  if (ask.ShowModal() != wxID_YES) return;
  UString backup;
  UString message;
  const int rebuilt =
      RebuildIndexWithProgress(document, UString(name.utf8_str().data()), backup, message);
  // A positive result ends without any word from here. A negative one shows the rebuild's message.
  // Only 0 goes on to reload the grid and name the backup.
  if (rebuilt > 0) return;
  if (rebuilt < 0) {
    ProgramMessage(nullptr, message.c_str());
    return;
  }
  document->grid_frame->Reload(0);
  StatusOut() << "Rebuilt the index of " << name << ", the old index is " << backup << "\n";
  wxMessageDialog done(nullptr,
                       wxString::Format("The index was rebuilt. The old index is kept as\n%s",
                                        DecodeStoredText(backup.c_str())),
                       "Database index", wxOK | wxICON_INFORMATION);
  done.ShowModal();
}

