// The database name the user chose, and the file it leads to.
//
// Below this level nothing follows a symbolic link at a database's name:
// a link there is refused as one. A link the user made to one of the
// user's own databases is still a way to open it, so it is followed here,
// once, where the user's choice becomes the database's path: each step is
// read through the folder that holds it (gxFolder::ReadLink), never by a
// path, and only a link of the user's own is followed. The database is
// then opened at the file the links lead to, by that file's own folder and
// name: the index and the journal are those beside the real file, and the
// window names the real file.
//
// A link made by another user (one planted in a shared folder) is not
// followed; nor is one that leads to anything but a regular file, one
// whose file's name does not end in ".ehd" (its index could not be found
// beside it), or a chain of more than kMostLinksFollowed links. Each is
// said for what it is (FollowedDatabaseName::refusal).
#ifndef TULMORA_DOCUMENT_OPEN_CHOSEN_DATABASE_NAME_H
#define TULMORA_DOCUMENT_OPEN_CHOSEN_DATABASE_NAME_H

#include <string>

#include "storage/folder_entry.h"
#include "storage/ustring.h"

// The most links followed from the chosen name to the database's file.
constexpr int kMostLinksFollowed = 8;

struct FollowedDatabaseName {
  // The data file to open: the real file's path when links were followed,
  // else the chosen path as it is.
  UString path;
  // How many links were followed to reach path.
  int links = 0;
  // Why the chosen name is not opened, in the user's words; empty when
  // path may be opened (or what is there is left to the open to say).
  std::string refusal;
};

// Follows a symbolic link of the user's own at the chosen data file's path
// (and the user's links it leads to) to the regular file at the end, as
// above. A name that is no link (or whose folder cannot be opened) comes
// back as it is with no refusal: the checks of the name say what is there.
// A link that is not followed comes back as it is with the refusal: "The
// database file " + chosen + " is not a regular file: it is a symbolic link
// that leads to nothing" (or "to a folder", ...), another user's link in the
// words of DatabaseNotAFileText, a name not ending in ".ehd", a chain too
// long, a link that cannot be read.
FollowedDatabaseName FollowDatabaseName(const UString& chosen);

// Whether the regular file at path (a data file, its index or journal,
// whoever owns it) can be written: 0 when it opens for writing through its
// folder (gxFolder::OpenRegularFile, never followed or waited on), else
// the error (ELOOP for a link, ENXIO for a named pipe, the system's own).
int WriteRefusal(const UString& path);

#endif  // TULMORA_DOCUMENT_OPEN_CHOSEN_DATABASE_NAME_H
