/*
 * When another program changed a database's files and no copy of it could be written, this keeps
 * its files open. HoldDatabaseFiles takes the journal and the database object out of the
 * definition, hands them to the held list and writes a note for the next start.
 * RetryHeldDatabaseCopies tries the copies again, at most once per kHeldCopyRetrySeconds unless
 * asked now, and tells the user what was written. HeldDatabasesMayEnd asks before the program ends
 * while any copy is unwritten. g_last_retry and g_letting_go are state shared by these functions.
 * Each note for the next start is written before the note it replaces is removed.
 */
#include "document/open/held_database_files.h"

#include <chrono>
#include <ctime>
#include <memory>
#include <utility>

#include <wx/msgdlg.h>

#include "appservices/app_settings.h"
#include "appservices/database_notes.h"
#include "appservices/main_window_services.h"
#include "document/open/changed_database_files.h"
#include "document/window/crypt_db_document.h"
#include "document/window/open_documents.h"
#include "securedb/format/db_definition.h"
#include "securedb/saving/commit/crash_safe_save.h"
#include "securedb/saving/files/held_databases.h"
#include "storage/program_message.h"

namespace {

constexpr char kKeptFolderName[] = "kept";

// Set only when the user chooses "End and lose them", and never cleared here. After that,
// HeldDatabasesMayEnd answers true at once.
bool g_letting_go = false;

// When the copies were last tried (also when a database was first held:
// the first retry comes a period later).
std::chrono::steady_clock::time_point g_last_retry{};

// Writes to the status window only while the main window exists; otherwise the line is dropped.
void Status(const char* prefix, const UString& text) {
  if (MainWindow() != nullptr) StatusOut() << prefix << text << "\n";
}

// "YYYY-MM-DD HH:MM" is 16 characters plus the terminator, well within the 32-byte buffer.
std::string LocalTime(std::time_t when) {
  char text[32];
  std::tm local{};
  localtime_r(&when, &local);
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", &local);
  return text;
}

// The note kept for the next start while a database is held: said only
// when the program ended without asking.
std::string NextStartText(const HeldDatabase& held) {
  UString text("When this program ended, it still held the database ");
  text << held.data_path << " as it had it open; at " << LocalTime(held.held_since).c_str()
       << " it had found that another program changed its files. "
       << DatabaseFilesChangeText(held.change) << " No copy of it could be written: "
       << held.failure
       << ". Every change this program had saved in it that the file now at that path lacks was "
          "lost when the program ended.";
  return std::string(text.c_str());
}

// Lets every held database go, with its note.
void LetAllGo() {
  // Each held database gets a warning line, its next-start note is removed when it has one, and it
  // is let go.
  for (const HeldDatabase* held : HeldDatabases()) {
    Status("WARNING: ", UString("The database ")
                            << held->data_path
                            << " as this program had it open was let go without a copy");
    if (!held->tag.empty()) RemoveDatabaseNote(held->tag);
    LetHeldDatabaseGo(held->id);
  }
}

}  // namespace

std::vector<std::string> KeptCopyFolders() {
  // The list starts with an empty entry. The user folder's "kept" folder is added only when the
  // settings exist and name a user folder.
  std::vector<std::string> folders{std::string()};
  AppSettings* settings = TheAppSettings();
  if (settings != nullptr && !settings->user_folder.IsEmpty()) {
    folders.push_back(std::string(settings->user_folder.c_str()) + "/" + kKeptFolderName);
  }
  return folders;
}

UString ChangedFilesNoteHead(const UString& data_path, std::time_t found) {
  UString text("When this program ended, it had the database ");
  text << data_path << " open; at " << LocalTime(found).c_str()
       << " it had found that another program changed its files.";
  return text;
}

UString HeldFilesPromise() {
  UString text("This program keeps its files open (they hold the database encrypted) and writes "
               "the copy as soon as it can: make room on the disk or make its folder writable.");
  return text;
}

std::uint64_t HoldDatabaseFiles(DBDefinition& definition, const DatabaseFilesChange& change,
                                const UString& failure, const std::string& earlier_note) {
  gxObjectDatabase* db = definition.Database();
  // Without a database in the definition nothing is held, and 0 is returned.
  if (db == nullptr) return 0;
  std::vector<unsigned char> journal;
  // The journal is taken from the database before the object is released from the definition.
  ReleaseChangedDatabase(db, &journal);
  std::unique_ptr<gxObjectDatabase> object(definition.ReleaseDatabase());
  const std::uint64_t id =
      HoldDatabase(std::move(object), change, std::move(journal), definition.data_file_name, failure);
  // Setting the retry time here puts the first retry of this database a full period later.
  g_last_retry = std::chrono::steady_clock::now();
  HeldDatabase* held = FindHeldDatabase(id);
  if (held != nullptr) {
    // The tag KeepStartNote gives is stored on the entry, so that a later copy or LetAllGo can
    // remove that note.
    held->tag = KeepStartNote(held->data_path.c_str(), NextStartText(*held));
    // Only once the held note is written down does the earlier one go.
    if (!earlier_note.empty()) RemoveDatabaseNote(earlier_note);
    Status("WARNING: ", UString("The database ")
                            << held->data_path
                            << " as this program had it open could not be kept as a copy ("
                            << failure << "); its files are held open until a copy can be written");
  }
  return id;
}

int RetryHeldDatabaseCopies(bool now) {
  const auto clock = std::chrono::steady_clock::now();
  // With nothing held and no copy pending, it returns 0 and the retry clock is left as it was.
  if (HeldDatabaseCount() == 0 && !ChangedDatabaseCopyPending()) return 0;
  if (!now && clock - g_last_retry < std::chrono::seconds(kHeldCopyRetrySeconds)) return 0;
  g_last_retry = clock;
  UString said;
  std::vector<std::string> seen;
  int written = 0;
  for (const HeldDatabase* held : HeldDatabases()) {
    const std::uint64_t id = held->id;
    const std::string tag = held->tag;
    const UString path = held->data_path;
    const DatabaseFilesChange change = held->change;
    const std::time_t since = held->held_since;
    UString kept;
    UString reason;
    UString not_rebuilt;
    // A nonzero answer means no copy was written. The database stays held, with its note, for the
    // next try.
    if (CopyHeldDatabase(id, KeptCopyFolders(), kept, reason, &not_rebuilt) != 0) continue;
    ++written;
    UString text("The database ");
    // A non-empty not_rebuilt means the copy written is the journal rather than a rebuilt
    // database, and the text says so.
    if (not_rebuilt.IsEmpty()) {
      text << path << " as this program had it open, with every change saved in it, is now kept as "
           << kept << ".";
    } else {
      text << path << " as this program had it open cannot be rebuilt: " << not_rebuilt
           << ". The record of the changes this program saved in it (its journal) is now kept as "
           << kept << ".";
    }
    // The note for the next start names the copy until the user has seen
    // the box.
    UString note = ChangedFilesNoteHead(path, since);
    note << " " << DatabaseFilesChangeText(change) << " " << text;
    // The new note, naming the copy, is written before the old held note is removed. Its tag goes
    // into seen.
    seen.push_back(KeepStartNote(path.c_str(), note.c_str()));
    if (!tag.empty()) RemoveDatabaseNote(tag);
    Status("NOTE: ", text);
    if (!said.IsEmpty()) said << "\n\n";
    said << text;
  }
  // Documents still open whose copy could not be written before.
  for (const UString& text : RetryChangedDatabaseCopies(seen)) {
    ++written;
    if (!said.IsEmpty()) said << "\n\n";
    said << text;
  }
  // The notes in seen are removed only after the box was shown. Without a main window they stay
  // for the next start.
  if (!said.IsEmpty() && MainWindow() != nullptr) {
    ProgramMessage(nullptr, said.c_str());
    for (const std::string& tag : seen) RemoveDatabaseNote(tag);
  }
  return written;
}

bool LettingHeldDatabasesGo() { return g_letting_go; }

bool HeldDatabasesMayEnd(wxWindow* parent, bool may_stay) {
  if (g_letting_go) return true;
  // Each round retries at once. It then counts the held databases and the open documents whose
  // changed copy still cannot be kept, and returns true when there are none.
  for (;;) {
    RetryHeldDatabaseCopies(true);
    UString list;
    int pending = 0;
    for (const HeldDatabase* held : HeldDatabases()) {
      list << "\n\n" << held->data_path << ": " << held->failure;
      ++pending;
    }
    for (CryptDBDocument* document : TheOpenDocumentList()) {
      UString failure;
      if (KeepChangedDatabaseCopy(document, &failure)) continue;
      list << "\n\n" << document->Definition()->data_file_name << ": " << failure;
      ++pending;
    }
    if (pending == 0) return true;
    UString text(pending == 1 ? "Another program took the files of this database while this "
                                "program had it open, and no copy of it could be written:"
                              : "Another program took the files of these databases while this "
                                "program had them open, and no copy of them could be written:");
    text << list
         << "\n\nThis program still holds them as it had them, with every change saved in them. "
            "If it ends now, every change it saved in them that the files now at their paths lack "
            "is lost. Make room on the disk or make a folder writable and try again.";
    // Only a program that may stay gets a third button, "Do not end", and it is the default.
    const long buttons = may_stay ? wxYES_NO | wxCANCEL | wxCANCEL_DEFAULT : wxYES_NO;
    wxMessageDialog ask(parent, wxString::FromUTF8(text.c_str()), "Program Message",
                        buttons | wxICON_WARNING | wxCENTRE);
    if (may_stay) {
      ask.SetYesNoCancelLabels("Try again", "End and lose them", "Do not end");
    } else {
      ask.SetYesNoLabels("Try again", "End and lose them");
    }
    const int answer = ask.ShowModal();
    if (answer == wxID_YES) continue;
    // Only the user's "End and lose them" lets them go; a program that
    // cannot stay asks again.
    if (answer != wxID_NO) {
      if (may_stay) return false;
      continue;
    }
    // Set before LetAllGo, so any later call returns true without asking.
    g_letting_go = true;
    LetAllGo();
    return true;
  }
}
