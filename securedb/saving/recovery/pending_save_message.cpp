/*
 * Builds the texts the user reads about a database journal, and reads the file paths a journal's
 * header names. ReadJournalFileNames checks the header, and JournalFileNames turns its paths into
 * words for a message. SaveFinishedText reports a finished interrupted save and what becomes of
 * the index. PendingSaveMessage says where waiting changes are, why they are not written in, and
 * what to do, with one branch for each PendingSaveCause.
 */
#include "securedb/saving/recovery/pending_save_message.h"

#include "securedb/saving/commit/crash_safe_save.h"
#include "storage/file_handle.h"
#include "storage/gx_journal.h"

bool ReadJournalFileNames(const char* journal_path, std::vector<std::string>& names) {
  // A header naming no path or more than two paths counts as unreadable. Clearing names on failure
  // means a caller never keeps a partial list.
  if (!gxJournal::ReadPaths(journal_path, names) || names.empty() || names.size() > 2) {
    names.clear();
    return false;
  }
  return true;
}

UString JournalFileNames(const char* journal_path) {
  std::vector<std::string> names;
  UString joined;
  if (!ReadJournalFileNames(journal_path, names)) return joined;
  for (std::size_t i = 0; i < names.size(); ++i) {
    // Only the gap before the last name becomes " and ". Two names "a" and "b" give "a and b", and
    // one name is given alone.
    if (i > 0) joined << (i + 1 == names.size() ? " and " : ", ");
    joined << names[i].c_str();
  }
  return joined;
}

UString SaveFinishedText(const char* data_path, IndexLeft index) {
  UString text("finished a save of ");
  text << (data_path != nullptr ? data_path : "") << " that was interrupted";
  // kNo adds nothing, so the text ends with "that was interrupted".
  switch (index) {
    case IndexLeft::kNo:
      break;
    case IndexLeft::kMissing:
      text << "; its index was missing and is made again from the records";
      break;
    case IndexLeft::kNotMatching:
      text << "; its index did not match the database and is made again from the records";
      break;
  }
  return text;
}

UString PendingSaveMessage(const char* data_path, PendingSaveCause cause, const UString& detail) {
  // A null data_path is shown as empty, and the journal path is derived from that same string.
  const char* path = data_path != nullptr ? data_path : "";
  const UString journal = JournalPath(path);
  UString text("The database ");
  text << path << " has saved changes that are not yet written into it. They wait in its journal "
       << journal << ".";
  switch (cause) {
    case PendingSaveCause::kCannotWrite:
      text << " They cannot be written in because the database files or the journal cannot be "
              "written here";
      // The detail goes in parentheses only when it is not empty. kReplayFailed adds its detail
      // after a colon instead.
      if (!detail.IsEmpty()) text << " (" << detail << ")";
      text << ". Open the database where it can be written (or copy the database files together "
              "with the journal to such a folder) and its changes are written in. Until then the "
              "database opens read-only, without those changes.";
      break;
    case PendingSaveCause::kCannotOpenUntilWritable:
      text << " They cannot be written in";
      if (!detail.IsEmpty()) text << " (" << detail << ")";
      text << ", and part of them reached the database files already, so that without the rest "
              "the files do not agree with each other. The database cannot be opened until its "
              "files and the journal can be written: make them writable, or copy the database "
              "files together with the journal to a folder where they can be written, and open it "
              "again; its changes are written in then.";
      break;
    case PendingSaveCause::kReplayFailed:
      text << " Writing them in failed";
      if (!detail.IsEmpty()) text << ": " << detail;
      text << ". The journal is kept, and they are written in the next time the database is "
              "opened and this succeeds; the database is not opened now.";
      break;
    case PendingSaveCause::kLinkedFile:
      // Here detail is always inserted, even when empty, because it names the linked file itself.
      text << " They are not written in because " << detail
           << " is a symbolic link, and a journal is written only into the database's own files, "
              "never through a link; nothing was written. Put the file itself in place of the "
              "link and open the database again. Until then the database opens read-only, "
              "without those changes.";
      break;
    case PendingSaveCause::kLaterVersion:
      text << " The journal was written by a later version of this program, whose journals this "
              "version cannot read; it is left as it is and nothing of it was written. Open the "
              "database with that later version to finish the save. Until then the database "
              "opens read-only, without those changes.";
      break;
  }
  return text;
}
