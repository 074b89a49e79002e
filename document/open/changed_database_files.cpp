#include "document/open/changed_database_files.h"

#include <ctime>
#include <map>
#include <memory>
#include <set>
#include <string>

#include <wx/app.h>
#include <wx/msgdlg.h>

#include "appservices/command_hold.h"
#include "appservices/database_notes.h"
#include "appservices/main_window_services.h"
#include "document/grid/crypt_db_grid.h"
#include "document/open/held_database_files.h"
#include "document/open/open_database_file.h"
#include "document/window/crypt_db_document.h"
#include "document/window/details_pane.h"
#include "document/window/open_documents.h"
#include "securedb/format/db_definition.h"
#include "securedb/format/key_blob.h"
#include "securedb/saving/commit/crash_safe_save.h"
#include "securedb/saving/files/kept_copy.h"
#include "securedb/saving/integrity/integrity_check.h"
#include "securedb/saving/integrity/object_database_open.h"
#include "storage/file_utils.h"
#include "storage/program_message.h"

namespace {

struct ClosedNote {
  UString text;
  UString path;     // the database's data file
  bool held = false;  // its files are held (a note for the next start exists)
  std::string tag;    // the note kept for the next start meanwhile, or empty
};

// The note kept for the next start from the moment a change that needs a
// copy was found in a database's files until the user has seen what
// became of it.
struct ChangeNote {
  UString path;  // the database's data file
  std::time_t found = 0;
  std::string tag;
  bool copy_pending = false;  // no copy could be written yet
};

std::map<const DBDefinition*, ChangeNote>& ChangeNotes() {
  static std::map<const DBDefinition*, ChangeNote> notes;
  return notes;
}

// The definition's change note, made (unwritten) when missing.
ChangeNote& ChangeNoteOf(const DBDefinition& d) {
  ChangeNote& note = ChangeNotes()[&d];
  if (note.path != d.data_file_name) {
    note = ChangeNote();
    note.path = d.data_file_name;
    note.found = std::time(nullptr);
  }
  return note;
}

// Writes the definition's note for the next start anew: its first
// sentence, then body. The earlier note goes once the new one is kept.
void WriteChangeNote(const DBDefinition& d, const UString& body) {
  ChangeNote& note = ChangeNoteOf(d);
  UString text = ChangedFilesNoteHead(note.path, note.found);
  text << " " << body;
  const std::string earlier = note.tag;
  note.tag = KeepStartNote(note.path.c_str(), text.c_str());
  if (!earlier.empty()) RemoveDatabaseNote(earlier);
}

// The definition's note, handed over (its id, or empty); it is forgotten
// here.
std::string TakeChangeNote(const DBDefinition* d) {
  auto it = ChangeNotes().find(d);
  if (it == ChangeNotes().end()) return std::string();
  const std::string tag = it->second.path == d->data_file_name ? it->second.tag : std::string();
  ChangeNotes().erase(it);
  return tag;
}

// The user has seen what the note says: it goes.
void ForgetChangeNote(const DBDefinition* d) {
  const std::string tag = TakeChangeNote(d);
  if (!tag.empty()) RemoveDatabaseNote(tag);
}

std::vector<ClosedNote>& ClosedNotes() {
  static std::vector<ClosedNote> notes;
  return notes;
}

// Definitions whose grown file was noted already.
std::set<const DBDefinition*>& NotedGrowth() {
  static std::set<const DBDefinition*> noted;
  return noted;
}

// Definitions kept open read-only after a change that left their data
// file unable to open, which was said: their commands go on with what the
// database can still read, writes refused as for any read-only database.
std::set<const DBDefinition*>& KeptReadOnly() {
  static std::set<const DBDefinition*> kept;
  return kept;
}

void Status(const char* prefix, const UString& text) {
  if (MainWindow() != nullptr) StatusOut() << prefix << text << "\n";
}

wxWindow* MainParent() {
  return MainWindow() != nullptr ? static_cast<wxWindow*>(MainWindow()->ParentFrame()) : nullptr;
}

// Whether the database as this program had it must be kept before its
// files are given up: it was opened for writing (its saves registered),
// and its open files still hold it: they are gone from their names (the
// open files hold everything), or were changed in place (cut short,
// rewritten) while this program holds some of it beyond what the file
// now holds: the records of its journal, pages it wrote since the open. A
// file changed in place before this program wrote anything holds all
// this program holds of it (nothing to copy; what is lost is said,
// ChangeLossText).
bool CopyNeeded(DBDefinition& d, const DatabaseFilesChange& change) {
  gxObjectDatabase* db = d.Database();
  if (db == nullptr || FindOpenDatabaseEntry(db->DataFile()) == nullptr) return false;
  if (change.FilesGone()) return true;
  if (change.change != gxFileAtName::kRewritten && change.change != gxFileAtName::kShortened) {
    return false;
  }
  return KeptJournalImage(db->DataFile()) != nullptr || db->DataFile()->WriteCount() != 0;
}

// Whether a kept path names a kept journal rather than a copy.
bool IsKeptJournal(const UString& kept) {
  const std::string path(kept.c_str());
  return path.size() > 4 && path.compare(path.size() - 4, 4, ".jnl") == 0;
}

// Whether a copy made of files rewritten in place holds the database whole
// (its MAC and index match, with the key).
bool CopyIsWhole(const UString& kept, const SecureBuffer& key) {
  if (!IsV2KeyBlob(key)) return false;
  UString error;
  std::unique_ptr<gxObjectDatabase> store(OpenObjectDatabase(
      kept.c_str(), ReplaceExtension(kept, ".ehx").c_str(), 0, error));
  if (!store) return false;
  UString message;
  return CheckDatabaseIntegrity(store.get(), key, message) == 0;
}

struct CopyOutcome {
  bool needed = false;
  UString kept;     // the copy's data file, or the kept journal
  UString failure;  // why none could be written
  UString not_rebuilt;  // why only the journal is kept, or empty
  UString sentence;  // for the user, after what happened
};

// What the user is told of a kept journal.
UString KeptJournalSentence(const UString& not_rebuilt, const UString& kept) {
  UString text(" The database as this program had it open cannot be rebuilt: ");
  text << not_rebuilt << ". The record of the changes this program saved in it (its journal) is "
       << "kept as " << kept << ".";
  return text;
}

// Keeps the database as this program had it, once, when it must be kept.
// The note for the next start is kept first and then says what became of
// it.
CopyOutcome KeepCopy(DBDefinition& d, const DatabaseFilesChange& change) {
  CopyOutcome out;
  gxObjectDatabase* db = d.Database();
  out.needed = CopyNeeded(d, change);
  if (!out.needed) return out;
  const bool rewritten = change.change == gxFileAtName::kRewritten;
  out.kept = KeptDatabaseCopy(db->DataFile());
  bool whole = true;
  UString not_rebuilt;
  const bool written_now = out.kept.IsEmpty();
  if (out.kept.IsEmpty()) {
    const std::vector<std::string> folders = KeptCopyFolders();
    if (ChangeNoteOf(d).tag.empty()) {
      UString body = DatabaseFilesChangeText(change);
      body << " This program was writing a copy of the database as it had it open, with every "
              "change saved in it, beside it";
      if (folders.size() > 1) body << " or in " << folders.back().c_str();
      body << " (a file whose name begins with its name and \"-kept-\").";
      WriteChangeNote(d, body);
    }
    KeptCopyRequest request;
    request.folders = folders;
    if (!change.FilesGone()) request.journal = KeptJournalImage(db->DataFile());
    request.cut_short = change.change == gxFileAtName::kShortened;
    if (KeepOpenDatabaseCopy(db, request, out.kept, out.failure, &not_rebuilt) != 0) {
      out.kept.Clear();
      if (!not_rebuilt.IsEmpty()) {
        out.sentence << " The database as this program had it open cannot be rebuilt: "
                     << not_rebuilt
                     << ". The record of the changes this program saved in it (its journal) could "
                        "not be kept either: "
                     << out.failure << ". " << HeldFilesPromise();
      } else {
        out.sentence << " The database as this program had it open, with every change saved in "
                        "it, could not be kept as a copy: "
                     << out.failure << ". " << HeldFilesPromise();
      }
      ChangeNoteOf(d).copy_pending = true;
      UString body = DatabaseFilesChangeText(change);
      body << " No copy of the database as this program had it open could be written: "
           << out.failure
           << ". Every change this program had saved in it that the file now at that path lacks "
              "was lost when the program ended.";
      WriteChangeNote(d, body);
      return out;
    }
    SetKeptDatabaseCopy(db->DataFile(), out.kept);
    ChangeNoteOf(d).copy_pending = false;
    if (not_rebuilt.IsEmpty() && rewritten) whole = CopyIsWhole(out.kept, d.key);
    Status("NOTE: ", UString(not_rebuilt.IsEmpty()
                                 ? "The database as this program had it open is kept as "
                                 : "The journal of this program's saves is kept as ")
                         << out.kept);
  } else if (rewritten && !IsKeptJournal(out.kept)) {
    whole = CopyIsWhole(out.kept, d.key);
  }
  if (IsKeptJournal(out.kept)) {
    if (not_rebuilt.IsEmpty()) {
      not_rebuilt = NotRebuiltText(d.data_file_name.c_str(),
                                   change.change == gxFileAtName::kShortened);
    }
    out.not_rebuilt = not_rebuilt;
    out.sentence << KeptJournalSentence(not_rebuilt, out.kept);
  } else if (rewritten && !whole) {
    out.sentence << " What this program saved is kept as " << out.kept
                 << ": the file as the other program left it, with the pages of this program's "
                    "saves written over it. The two do not fit together whole, so opening that "
                    "copy warns that its integrity check failed.";
  } else {
    out.sentence << " The database as this program had it open, with every change saved in it, "
                    "is kept as "
                 << out.kept << ".";
  }
  // The note says where, until the user has seen it (a copy kept before,
  // whose note went once seen, is not noted again).
  auto noted = ChangeNotes().find(&d);
  if (written_now || (noted != ChangeNotes().end() && !noted->second.tag.empty())) {
    UString body = DatabaseFilesChangeText(change);
    body << out.sentence;
    WriteChangeNote(d, body);
  }
  return out;
}

// What is lost when the files stop writes and this program holds nothing
// of the database beyond what the file at the path holds (no copy was
// needed): said after what happened. Empty when a copy was needed (its
// sentence says what became of it).
UString ChangeLossText(const DatabaseFilesChange& change, const CopyOutcome& copy) {
  UString text;
  if (copy.needed) return text;
  if (change.change == gxFileAtName::kShortened) {
    text << " This program had written nothing to it since it opened it and holds no copy of what "
            "was cut off";
    if (change.expected > change.actual && change.actual >= 0) {
      text << " (" << static_cast<long long>(change.expected - change.actual) << " bytes)";
    }
    text << ": the records stored there are lost from the file.";
  } else if (change.change == gxFileAtName::kRewritten) {
    text << " This program had written nothing to it since it opened it; what the file held "
            "before the other program wrote it is not kept.";
  }
  return text;
}

// The file at the data path cannot be opened as it is now (cut short,
// written over with bytes that are no database): a reload would lose the
// database from the window too.
constexpr char kReadOnlySentence[] =
    " The file as it is now cannot be opened, so the database stays open here read-only with "
    "the records this window shows (read before the change), for you to look them up and copy "
    "them elsewhere; they are gone once it is closed.";

// Gives the open files of the definition's database up: held when a copy
// was needed and none could be written (and the user did not let them go),
// else closed without writing. The held database's id, or 0.
std::uint64_t GiveUpOpenFiles(DBDefinition& d, const DatabaseFilesChange& change,
                              const CopyOutcome& copy) {
  if (d.Database() == nullptr) return 0;
  if (copy.needed && copy.kept.IsEmpty() && !LettingHeldDatabasesGo()) {
    return HoldDatabaseFiles(d, change, copy.failure, TakeChangeNote(&d));
  }
  AbandonOpenDatabase(d.Database());
  return 0;
}

void CloseDocument(CryptDBDocument* document) {
  if (document != nullptr && IsOpenDocument(document)) document->Close(true);
}

// Shows, from the event loop, the notes of closed documents nobody took
// (a tab closed): Lock takes its own first.
void ShowClosedNotesLater() {
  if (wxTheApp == nullptr) return;
  wxTheApp->CallAfter([] {
    if (MainWindow() == nullptr) return;
    std::vector<std::string> tags;
    std::vector<UString> notes = TakeClosedDatabaseNotes(&tags);
    if (notes.empty()) return;
    UString text;
    for (const UString& note : notes) {
      if (!text.IsEmpty()) text << "\n\n";
      text << note;
    }
    ProgramMessage(nullptr, text.c_str());
    ClosedDatabaseNotesSeen(tags);
  });
}

// Says text in the status window (after prefix) and in a box, with the
// document held so that a lock asked for meanwhile waits. False when the
// document was closed all the same while the box was up.
bool TellHoldingDocument(CryptDBDocument* document, const char* prefix, const UString& text) {
  Status(prefix, text);
  CommandHold hold(document->HoldId());
  DocumentWatch watch(document);
  ProgramMessage(MainParent(), text.c_str());
  return watch.Get() != nullptr;
}

}  // namespace

DatabaseFilesChange DocumentFilesChange(CryptDBDocument* document) {
  DBDefinition* d = document != nullptr ? document->Definition() : nullptr;
  gxObjectDatabase* db = d != nullptr ? d->Database() : nullptr;
  if (db == nullptr || db->DataFile() == nullptr) return DatabaseFilesChange();
  if (FindOpenDatabaseEntry(db->DataFile()) != nullptr) {
    return CheckRegisteredDatabaseFiles(db->DataFile());
  }
  DatabaseFilesChange change = CheckDatabaseFiles(db);
  // A database open read-only may grow and change by another program's
  // saves (the program that holds it): that is no change of its files.
  if (change.change == gxFileAtName::kGrown || change.change == gxFileAtName::kRewritten) {
    change = DatabaseFilesChange();
  }
  return change;
}

bool KeepChangedDatabaseCopy(CryptDBDocument* document, UString* failure) {
  if (failure != nullptr) failure->Clear();
  DBDefinition* d = document != nullptr ? document->Definition() : nullptr;
  if (d == nullptr || d->Database() == nullptr) return true;
  const DatabaseFilesChange change = DocumentFilesChange(document);
  if (!change.Stops()) return true;
  const CopyOutcome copy = KeepCopy(*d, change);
  if (!copy.needed || !copy.kept.IsEmpty()) return true;
  if (failure != nullptr) *failure = copy.failure;
  return false;
}

DocumentFilesState CheckDocumentFiles(CryptDBDocument* document) {
  DBDefinition* d = document != nullptr ? document->Definition() : nullptr;
  if (d == nullptr || d->Database() == nullptr) return DocumentFilesState::kUnchanged;
  if (KeptReadOnly().count(d) != 0 && !d->writable) return DocumentFilesState::kUnchanged;
  const DatabaseFilesChange change = DocumentFilesChange(document);
  if (change.change == gxFileAtName::kGrown) {
    if (NotedGrowth().insert(d).second) {
      // The next block is written where the database ends, over what was
      // added past it: the user hears of it first.
      UString text = DatabaseFilesChangeText(change);
      text << " This program's next change is written over those bytes.";
      if (!TellHoldingDocument(document, "NOTE: ", text)) return DocumentFilesState::kClosed;
    }
    return DocumentFilesState::kUnchanged;
  }
  if (change.Unchecked()) {
    UString text = DatabaseFilesChangeText(change);
    text << " Nothing is written to it until it can be.";
    return TellHoldingDocument(document, "WARNING: ", text) ? DocumentFilesState::kRefused
                                                             : DocumentFilesState::kClosed;
  }
  if (!change.Stops()) return DocumentFilesState::kUnchanged;

  // The question lets events run: the document is held meanwhile, so a
  // lock asked for then waits until the command has returned.
  CommandHold hold(document->HoldId());
  UString text = DatabaseFilesChangeText(change);
  text << " Nothing more is written to it.";
  const CopyOutcome copy = KeepCopy(*d, change);
  text << copy.sentence << ChangeLossText(change, copy);
  if (!change.FilesGone() && !DatabaseFileLooksWhole(d->data_file_name.c_str())) {
    // Known to be damaged: no reload is offered as if it were an ordinary
    // one. The database stays open with what it read, never written.
    text << kReadOnlySentence;
    d->writable = 0;
    KeptReadOnly().insert(d);
    document->read_only_reason =
        "another program changed its file, which no longer holds the database";
    Status("WARNING: ", text);
    DocumentWatch told(document);
    ProgramMessage(MainParent(), text.c_str());
    if (told.Get() != nullptr) {
      auto noted = ChangeNotes().find(d);
      if (noted != ChangeNotes().end() && !noted->second.copy_pending) ForgetChangeNote(d);
    }
    return told.Get() != nullptr ? DocumentFilesState::kRefused : DocumentFilesState::kClosed;
  }
  Status("WARNING: ", text);
  wxMessageDialog ask(MainParent(),
                      wxString::FromUTF8(text.c_str()) +
                          "\n\nDo you wish to reload the database from the file now?",
                      "Program Message", wxYES_NO | wxICON_WARNING | wxCENTRE);
  DocumentWatch watch(document);
  const bool reload = ask.ShowModal() == wxID_YES;
  // The user has read where the copy is kept; a copy still to be written
  // keeps its note until it is.
  if (watch.Get() != nullptr) {
    auto noted = ChangeNotes().find(d);
    if (noted != ChangeNotes().end() && !noted->second.copy_pending) ForgetChangeNote(d);
  }
  if (watch.Get() == nullptr) return DocumentFilesState::kClosed;
  if (!reload) return DocumentFilesState::kRefused;
  return ReloadDocumentDatabase(document) ? DocumentFilesState::kReloaded
                                          : DocumentFilesState::kClosed;
}

void TellBytesPastEndAtOpen(CryptDBDocument* document, int show) {
  DBDefinition* d = document != nullptr ? document->Definition() : nullptr;
  gxObjectDatabase* db = d != nullptr ? d->Database() : nullptr;
  const UString text = BytesPastEndText(db != nullptr ? db->DataFile() : nullptr);
  if (text.IsEmpty()) return;
  NotedGrowth().insert(d);
  Status("NOTE: ", text);
  if (show) ProgramMessage(nullptr, text.c_str());
}

bool ReloadDocumentDatabase(CryptDBDocument* document) {
  DBDefinition* d = document != nullptr ? document->Definition() : nullptr;
  if (d == nullptr) return false;
  CommandHold hold(document->HoldId());
  DocumentWatch watch(document);
  const UString path = d->data_file_name;
  if (IsV2KeyBlob(d->key)) {
    UString reason;
    if (KeyOpensDatabaseFile(path.c_str(), d->key, reason) != 0) {
      UString text("The database could not be reloaded: the key it was unlocked with does not "
                   "open the file now at ");
      text << path << ". " << reason << ". The database is closed.";
      Status("ERROR: ", text);
      ProgramMessage(nullptr, text.c_str());
      if (watch.Get() != nullptr) {
        if (d->Database() != nullptr) {
          const DatabaseFilesChange change = DocumentFilesChange(document);
          GiveUpOpenFiles(*d, change, KeepCopy(*d, change));
          d->CloseDatabase();
        }
        CloseDocument(document);
      }
      return false;
    }
  }
  if (d->Database() != nullptr) {
    const DatabaseFilesChange change = DocumentFilesChange(document);
    GiveUpOpenFiles(*d, change, KeepCopy(*d, change));
    d->CloseDatabase();
  }
  // What is noted from here on is of the files now at the paths.
  ChangeNotes().erase(d);
  NotedGrowth().erase(d);
  KeptReadOnly().erase(d);
  document->undo_history.Clear();
  CryptDBGrid* frame = document->grid_frame;
  frame->open_pass.reset();
  // The files now at the paths decide again whether it opens writable.
  d->writable = 1;
  if (OpenDatabaseFile(document, path.c_str(), 1, false) == nullptr || watch.Get() == nullptr) {
    if (watch.Get() != nullptr) {
      ProgramMessage(nullptr, "Error opening the database.");
      CloseDocument(document);
    }
    return false;
  }
  frame->Reload(0);
  if (watch.Get() == nullptr) return false;
  if (frame->grid != nullptr && frame->grid->GetNumberRows() > 0) {
    frame->grid->SetGridCursor(0, 0);
    document->details_pane->ShowRecord(0);
  }
  Status("", UString("Reloaded the database from ") << path);
  CheckIndexAfterOpen(document);
  return watch.Get() != nullptr;
}

bool CloseChangedDatabase(CryptDBDocument* document, UString& note) {
  note.Clear();
  DBDefinition* d = document != nullptr ? document->Definition() : nullptr;
  if (d == nullptr || d->Database() == nullptr) return false;
  const DatabaseFilesChange change = DocumentFilesChange(document);
  if (!change.Stops()) return false;
  const UString path = d->data_file_name;
  note = DatabaseFilesChangeText(change);
  note << " The database was closed without writing anything more to it.";
  const CopyOutcome copy = KeepCopy(*d, change);
  const bool held = GiveUpOpenFiles(*d, change, copy) != 0;
  if (copy.needed && copy.kept.IsEmpty() && !held) {
    note << " It could not be kept as a copy (" << copy.failure
         << "), and you chose to end the program without it.";
  } else if (held) {
    note << " It could not be kept as a copy: " << copy.failure << ". " << HeldFilesPromise()
         << " Ending the program before then loses every change this program saved in it that "
            "the file now at its path lacks.";
  } else {
    note << copy.sentence << ChangeLossText(change, copy);
  }
  Status("WARNING: ", note);
  // The note kept since the change was found says now what the user is
  // told, until they have seen it (a held database's own note took its
  // place).
  std::string tag;
  if (copy.needed && copy.kept.IsEmpty() && !held) {
    // Let go at the user's word, told at Exit what is lost.
    ForgetChangeNote(d);
  } else if (!held && ChangeNotes().count(d) != 0) {
    WriteChangeNote(*d, note);
    tag = TakeChangeNote(d);
  } else {
    ChangeNotes().erase(d);
  }
  ClosedNotes().push_back(
      ClosedNote{note, path, held || (copy.needed && copy.kept.IsEmpty()), tag});
  NotedGrowth().erase(d);
  KeptReadOnly().erase(d);
  ShowClosedNotesLater();
  return true;
}

std::vector<UString> TakeClosedDatabaseNotes(std::vector<std::string>* tags) {
  std::vector<UString> notes;
  for (ClosedNote& note : ClosedNotes()) {
    notes.push_back(note.text);
    if (note.tag.empty()) continue;
    if (tags != nullptr) {
      tags->push_back(note.tag);
    } else {
      RemoveDatabaseNote(note.tag);
    }
  }
  ClosedNotes().clear();
  return notes;
}

void ClosedDatabaseNotesSeen(const std::vector<std::string>& tags) {
  for (const std::string& tag : tags) RemoveDatabaseNote(tag);
}

void KeepClosedDatabaseNotesForNextStart() {
  std::vector<ClosedNote> notes;
  notes.swap(ClosedNotes());
  for (const ClosedNote& note : notes) {
    // A held database has its own note, and one noted since its change was
    // found is kept already; one let go was the user's word.
    if (note.held || !note.tag.empty()) continue;
    UString text("When this program last ended, it had the database ");
    text << note.path << " open. " << note.text;
    KeepStartNote(note.path.c_str(), text.c_str());
  }
}

bool ChangedDatabaseCopyPending() {
  for (CryptDBDocument* document : TheOpenDocumentList()) {
    DBDefinition* d = document->Definition();
    auto it = d != nullptr ? ChangeNotes().find(d) : ChangeNotes().end();
    if (it != ChangeNotes().end() && it->second.copy_pending) return true;
  }
  return false;
}

std::vector<UString> RetryChangedDatabaseCopies(std::vector<std::string>& tags) {
  std::vector<UString> said;
  for (CryptDBDocument* document : TheOpenDocumentList()) {
    DBDefinition* d = document->Definition();
    auto it = d != nullptr ? ChangeNotes().find(d) : ChangeNotes().end();
    if (it == ChangeNotes().end() || !it->second.copy_pending || d->Database() == nullptr) continue;
    const DatabaseFilesChange change = DocumentFilesChange(document);
    if (!change.Stops()) continue;
    const CopyOutcome copy = KeepCopy(*d, change);
    if (!copy.needed || copy.kept.IsEmpty()) continue;
    UString text("The database ");
    text << d->data_file_name;
    if (IsKeptJournal(copy.kept)) {
      text << " as this program had it open cannot be rebuilt: " << copy.not_rebuilt
           << ". The record of the changes this program saved in it (its journal) is now kept as "
           << copy.kept << ".";
    } else {
      text << " as this program had it open, with every change saved in it, is now kept as "
           << copy.kept << ".";
    }
    Status("NOTE: ", text);
    said.push_back(text);
    const std::string tag = ChangeNoteOf(*d).tag;
    if (!tag.empty()) tags.push_back(tag);
    // Its note stays with the document until the user has seen the box.
    ChangeNoteOf(*d).tag.clear();
  }
  return said;
}
