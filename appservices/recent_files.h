// The recent files list: the databases opened last and how each was
// unlocked, so that the unlock dialog can offer them and preset the method
// and its details, and the command builder can preset a command's
// credential options. No secret is ever stored: paths, method words, user
// names, slot numbers and certificate ids only.
//
// File format of recent_files.txt (beside the configuration file in use,
// mode 0600): UTF-8 without a byte order mark, lines ended by LF alone.
//   - First line, the header:
//     "# Tulmora recent files: path, unlock method, key file, username, slot, cert ID"
//   - Then one line per entry, most recent first, at most 10 entries: the
//     seven values of RecentFileEntry in order, separated by single TAB
//     characters (no escapes; TAB, LF and CR inside a value are written as
//     spaces). Empty values stay empty, so a "password" entry is the path,
//     a TAB, "password" and five more TABs.
// Reading: a byte order mark is dropped; white space (spaces, TABs, CRs) at
// the end of a line is removed; empty lines, lines beginning with "#" and
// lines whose path is empty are skipped; missing values are empty and
// values after the seventh are ignored; lines after the tenth entry are not
// read. A damaged line (not UTF-8, or holding a zero byte) is no entry: it
// is passed over, and a rewrite keeps it byte for byte in its place (it
// counts among the nine older lines kept), so one bad line never costs the
// other entries theirs. A rewrite writes every value of every entry
// cleaned (TAB, LF and CR as spaces). Every failure is silent: a missing or
// unreadable file is an empty list; a list that exists but cannot be read
// is not rewritten, nor is one when the new entry does not convert to
// UTF-8; a write failure leaves the file as it was.
#ifndef TULMORA_APPSERVICES_RECENT_FILES_H
#define TULMORA_APPSERVICES_RECENT_FILES_H

#include <string>
#include <vector>

#include <wx/string.h>

#include "storage/ustring.h"

constexpr char kRecentFilesName[] = "recent_files.txt";
constexpr char kRecentFilesHeader[] =
    "# Tulmora recent files: path, unlock method, key file, username, slot, cert ID\n";
constexpr size_t kMaxRecentFiles = 10;

// One entry, seven values in this order.
struct RecentFileEntry {
  wxString path;           // the database file path, as the user chose it
  wxString method;         // "password", "key-file", "rsa-key" or "smartcard"
  wxString key_file;       // key file (key-file) or RSA private key file (rsa-key)
  wxString username;       // user of an RSA key or a smart card
  wxString slot;           // smart card slot
  wxString cert_id;        // smart card certificate id
  wxString mlkem_key_file; // ML-KEM-1024 key file of a hybrid user

  RecentFileEntry() = default;
  RecentFileEntry(const RecentFileEntry&) = default;
  RecentFileEntry& operator=(const RecentFileEntry&) = default;
  // Moving leaves the source empty.
  RecentFileEntry(RecentFileEntry&& other) noexcept;
  RecentFileEntry& operator=(RecentFileEntry&& other) noexcept;
};

// The full path of recent_files.txt: the configuration file's path with
// its file name replaced (empty without a configuration file path; then
// nothing is read or written).
wxString RecentFilesPath();
wxString RecentFilesPath(const UString& config_path);

// A copy of value with every TAB, LF and CR replaced by a space.
wxString CleanRecentFileValue(const wxString& value);

// The same on bytes, without the file: the entries of a list, and the
// list that replaces old_bytes after entry was added (false, and nothing to
// write, when a value of entry does not convert to UTF-8 text).
void ParseRecentFiles(const std::string& bytes, std::vector<RecentFileEntry>& entries);
bool MakeRecentFilesText(const std::string& old_bytes, const RecentFileEntry& entry,
                         std::string& new_bytes);

// Clears entries, then reads the file into it.
void ReadRecentFiles(std::vector<RecentFileEntry>& entries);
void ReadRecentFiles(const wxString& path, std::vector<RecentFileEntry>& entries);

// Rewrites the file with entry first, then the old entries in file order
// except those with exactly entry's path (letter case counts), at most nine.
// 0 when written (or when there is nothing to write: no path, or a value
// that does not convert); -1 when the list could not be read or written,
// the file then left as it was, and system_error (when given) set to the
// system's error number behind it (0 when none is known).
int AddRecentFile(const wxString& path, const RecentFileEntry& entry, int* system_error = nullptr);
// The same on the program's list; a failure is told to the user as every
// settings write's is (settings_save.h).
int AddRecentFile(const RecentFileEntry& entry);

// True and found filled when an entry has exactly that path.
bool FindRecentFile(const wxString& database_path, RecentFileEntry& found);
bool FindRecentFile(const wxString& path, const wxString& database_path,
                    RecentFileEntry& found);

#endif  // TULMORA_APPSERVICES_RECENT_FILES_H
