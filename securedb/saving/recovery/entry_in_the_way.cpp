/*
 * Builds the words shown when something at a name the program keeps beside a database is not the
 * program's own. EntryInTheWayWords says what the entry is and whose it is. EntryInTheWayText puts
 * those words into a full notice with what the user can do, and EntryInTheWayReason puts them into
 * a short clause.
 */
#include "securedb/saving/recovery/entry_in_the_way.h"

#include "storage/user_name.h"

std::string EntryInTheWayWords(const gxEntry& entry, const char* own_file) {
  std::string words = gxEntryKindText(entry.kind);
  // Another user's entry ends with the owner's name after the comma, and own_file is never added
  // to it, even when the entry is a regular file.
  if (!entry.owned) return words + " that belongs to another user, " + gxUserName(entry.uid);
  words += " of yours";
  // own_file is added only for the user's own regular file, and only when it is not empty; other
  // kinds of the user's own entries end at "of yours".
  if (entry.kind == gxEntryKind::kFile && own_file != nullptr && *own_file != '\0') {
    words += std::string(" ") + own_file;
  }
  return words;
}

UString EntryInTheWayText(const char* data_path, const std::string& entry_path,
                          const gxEntry& entry, const char* own_file, const std::string& role,
                          const char* consequence) {
  UString text(entry_path.c_str());
  text << " is " << EntryInTheWayWords(entry, own_file).c_str()
       << ", at the name where this program keeps " << role.c_str()
       << ". It was left as it is, and the database " << (data_path != nullptr ? data_path : "")
       << " opens read-only: " << consequence << ". ";
  // The advice depends only on ownership: the user may remove their own entry, but for another
  // user's entry they are sent to its owner or an administrator, or told to copy the files
  // elsewhere.
  if (entry.owned) {
    text << "If you do not need it, remove it (or move it elsewhere) and open the database again.";
  } else {
    text << "Ask " << gxUserName(entry.uid).c_str()
         << " (its owner) or an administrator to remove it, or copy the database's files to a "
            "folder of your own and open them there.";
  }
  return text;
}

UString EntryInTheWayReason(const std::string& entry_path, const gxEntry& entry,
                            const char* own_file, const std::string& role) {
  UString text(entry_path.c_str());
  text << " (" << EntryInTheWayWords(entry, own_file).c_str()
       << ") holds the name where this program keeps " << role.c_str();
  return text;
}
