// Upgrading a v1 database (v1 key, v1 cell cipher, no v2 header) to a v2
// database, without ever putting the user's data at risk.
//
// The old pair is backed up and each backup is verified byte for byte; a
// complete new v2 pair is built beside it under temporary names; the new
// pair is checked (its credential, MAC and index, then every record and
// every settings cell against the old pair); only then is it moved over the
// old pair with the crash-safe swap of file_pair_swap.h (change name
// ".v2-upgrade"). The user keeps the same credential: the v2 keys are
// derived from the bytes of the v1 key, which are the password or key-file
// bytes that open the v1 database.
//
// Files, for a data file path P (ending in ".ehd", any letter case) and its
// index file P with ".ehx" (ReplaceExtension, storage/file_utils.h); STAMP
// is the local time of the upgrade as "%Y%m%d-%H%M%S":
//
//   data backup    P with its extension replaced by ".v1-backup-" STAMP ".ehd"
//   index backup   P with its extension replaced by ".v1-backup-" STAMP ".ehx"
//   new data       P with its extension replaced by ".v2-upgrade.ehd"
//   new index      P with its extension replaced by ".v2-upgrade.ehx"
//
// Backups are written to a fresh owner-only temporary file beside them and
// renamed to their names only when no file of that name exists, so an
// existing file is never replaced. Until the swap the old pair is only read;
// a failure removes the files the upgrade made and leaves the old pair as it
// was. A crash before the swap leaves at most the backups, the new pair and
// a temporary swap marker, which block another upgrade of the database until
// they are removed; a crash during the swap is finished when the database is
// next opened (save_recovery.h).
//
// Record text (RecordToText): the form in which one stored record of the old
// and of the new database are compared. The member count in decimal, then
// for each member i: "|" i ":" followed by
//   a member of 355 bytes (a cell):  "null" when it opens to the empty text
//                                    (or is an empty cell), else "s" + the
//                                    text's length in bytes + ":" + the text;
//   a member of any other length:    "raw" + its length in decimal.
// Cells are opened with the key of the database being walked. The texts are
// held in SecureBuffers and wiped when freed.
#ifndef TULMORA_SECUREDB_FORMAT_UPGRADE_H
#define TULMORA_SECUREDB_FORMAT_UPGRADE_H

#include <cstdint>
#include <vector>

#include "storage/gx_object_database.h"
#include "storage/secure_buffer.h"
#include "storage/ustring.h"

// The change name of the upgrade's replacement pair.
inline constexpr char kUpgradeChangeName[] = ".v2-upgrade";
// What goes before the time stamp of a backup's extension.
inline constexpr char kUpgradeBackupInfix[] = ".v1-backup-";
// Pairs of clashing titles named in full in the message of a refused copy.
inline constexpr int kUpgradeClashesNamed = 10;

// The four file names of the upgrade of data_path, for a time stamp.
struct UpgradeFileNames {
  UString data;          // P
  UString index;         // P with ".ehx"
  UString data_backup;   // P with ".v1-backup-" + stamp + ".ehd"
  UString index_backup;  // P with ".v1-backup-" + stamp + ".ehx"
  UString new_data;      // P with ".v2-upgrade.ehd"
  UString new_index;     // P with ".v2-upgrade.ehx"
};
UpgradeFileNames MakeUpgradeFileNames(const char* data_path, const char* stamp);
// The local time now as "%Y%m%d-%H%M%S" (15 characters).
UString UpgradeTimeStamp();

// Upgrades the v1 database whose data file is data_path, opened with
// v1_key. Both texts are emptied first. 0 on success with backup_path
// holding the data backup's path; otherwise -1 with the reason in error.
//
// open_store, when given, is the caller's own open object database of this
// pair (the document's). Once the lock is held it is unregistered from
// crash-safe saving (when it is registered) and, when writable, flushed, so
// that the copy sees everything it wrote; it is closed right before the
// swap, so that nothing can write to the old files once they are replaced.
// After a result of 0 it is closed and the caller reopens the upgraded pair
// with its v2 key. When the upgrade fails before the swap it stays open but
// unregistered (the caller registers it again); when the swap fails it is
// closed. Any other registration of the pair for saving refuses the upgrade.
//
// Steps and their texts:
//   1. data_path must be at least 5 characters and end in ".ehd" (ASCII
//      case ignored): "The database file name must end in .ehd";
//   2. a v1_key that is a v2 key blob: "The database is already a v2
//      database";
//   3. the data and the index file must exist ("Cannot read " + path): the
//      pair is never created by opening it;
//   4. the lock of the database (lock_file.h), held to the end: the lock's
//      text; open_store is unregistered and, when writable, flushed ("Cannot
//      write the database " + P + ": " + the engine's text); any other
//      registration: "The database " + P + " is open for saving in this
//      program, close it before the upgrade"; a save that a crash
//      interrupted (journal or file-pair swap) is finished first
//      (FinishInterruptedSave, save_recovery.h; its text when it fails);
//   5. the pair is opened read-only (the open's text); a file with the v2
//      magic: "The database is already a v2 database";
//   6. VerifyV1Key (credential_check.h): its text;
//   7. something that is not a regular file of the user's with a single
//      name has the name of a new pair's file: "Cannot create " + its path
//      + ": it " + what it is ("is a symbolic link", "is a named pipe", "is
//      a folder", "belongs to another user", "is a second name of a file
//      kept elsewhere"), left alone; any of the four upgrade files exists:
//      "A backup or temporary file from another upgrade exists: " + new
//      data path;
//   8. both files are backed up with CopyAndVerifyFile;
//   9. the new pair is created read-write, filled (CopyDatabaseContents) and
//      closed ("Cannot close the upgraded database " + new data path when
//      closing fails); a file is made only where nothing has its name, and
//      one put there meanwhile is neither written nor removed ("Cannot
//      create " + its path + ": it " + what it is);
//  10. the new pair is verified: opened read-only; the keys derived from
//      the v1 key bytes as the credential (DeriveV2KeysFromCredential); the
//      MAC and index checked (CheckDatabaseIntegrity, its text when it does
//      not return 0); every record of both data files, in walk order,
//      through RecordToText ("Cannot read the records to check the
//      upgrade", "The upgraded records do not match the original records");
//      both settings records ("Cannot read the config to check the upgrade";
//      "The upgraded database config does not match the original" when any
//      of the 33 cells does not open in both or opens to different texts,
//      or any byte outside the cells differs);
//  11. a failure from step 8 on removes the new pair and the backups the
//      upgrade made;
//  12. the old pair's handles are closed (open_store too) and the new pair
//      is swapped in (SwapInDatabaseFiles). On failure the swap's text gets
//      ". The original database is in the backup files " + data backup +
//      " and " + index backup; the backups stay, backup_path is set, and the
//      new pair is removed when no swap marker shows that the swap began and
//      both of its files are still there.
// The copy of the v1 key and every derived key are wiped.
int UpgradeToV2(const char* data_path, const SecureBuffer& v1_key, UString& backup_path,
                UString& error, gxObjectDatabase* open_store = nullptr);

// Step 10 of the upgrade on its own: checks the new pair named in names
// (closed) against the old pair (open, read-only), with the v1 key as the
// credential of both. 0, or -1 with error replaced by the texts of step 10.
int VerifyUpgradedPair(gxObjectDatabase* old_store, const UpgradeFileNames& names,
                       const SecureBuffer& v1_key, UString& error);

// Copies source to destination and verifies the copy byte for byte. The
// bytes go, in 64 KiB pieces, to a new owner-only file beside destination,
// which is flushed and then renamed to destination only when no file of that
// name exists. 0, or -1 with error replaced by:
//   "Cannot read " + source                 the source cannot be opened; it
//                                           is read through its folder only
//                                           as a regular file, else + ": it "
//                                           + what is there ("is a symbolic
//                                           link", "is a named pipe", "is a
//                                           folder")
//   "Error reading " + source               reading the source fails
//   "Error creating file " + destination    the new file cannot be made, or
//                                           destination exists
//   "Error writing file " + destination     writing or flushing fails
//   "Cannot read the backup " + destination the copy cannot be read back
//   "The backup " + destination + " does not match " + source
//                                           lengths or bytes differ
// On failure no file is left at destination unless one was there before.
// All buffers are wiped.
int CopyAndVerifyFile(const char* source, const char* destination, UString& error);
// The same; created tells whether destination is this call's file (it is
// removed again on failure, so created is only true on success).
int CopyAndVerifyFile(const char* source, const char* destination, UString& error, bool& created);

// Fills a new, empty target pair (read-write, static area 0x20000) from the
// v1 source pair:
//   1. a static-area image of random bytes; the source's users area (64 KiB
//      at static offset 0x10000) is read into its upper half ("Error reading
//      the auth area") and parsed (user_block.h; its text); every user block
//      found gets version 2026103, everything else of the area is copied
//      unchanged ("Cannot find a user block in the auth area" when a parsed
//      block cannot be found again); the image is written at the target's
//      static area start ("Error writing the static areas");
//   2. the target's v2 header from the v1 key bytes as the credential
//      (CreateV2Header; its text); new_key gets the key blob;
//   3. the source settings record ("Error reading the database config") with
//      its 33 cells re-sealed from the v1 key to the new key (DBString::
//      Reencrypt; its text) is written and flushed ("Error writing the
//      database config");
//   4. every live record of the source, in walk order (ForEachDatabaseObject;
//      its text), is read ("Error reading a database record") and saved in
//      the target with the same members: cells re-sealed under the new key,
//      other members byte for byte. The new key is current and titles
//      compare ignoring ASCII case while records are saved (the previous key
//      and case mode are put back). A record whose title the target already
//      holds is not saved; the copy goes on to find every such clash and
//      then fails with "Error writing a database record, the database may
//      have two entries with the same name: " followed by the clashing
//      titles as "\"A\" and \"a\"", pairs separated by ", " (at most 10
//      pairs; more are counted as ", and N more"). Any other failed save:
//      "Error writing a database record, the database may have two entries
//      with the same name";
//   5. the target is flushed ("Cannot write the upgraded database: " + the
//      engine's text) and its database MAC written (WriteDatabaseMAC; its
//      text).
// 0, or -1 with error replaced; new_key is empty on failure.
int CopyDatabaseContents(gxObjectDatabase* source, gxObjectDatabase* target,
                         const SecureBuffer& v1_key, SecureBuffer& new_key, UString& error);

// The record texts of one walk over a data file, and the key its cells are
// opened with (not owned; must outlive the list).
struct RecordTextList {
  explicit RecordTextList(const SecureBuffer& cell_key) : key(&cell_key) {}
  const SecureBuffer* key;
  std::vector<SecureBuffer> texts;  // in walk order, wiped when freed
};

// The record text of one record body (field count and fields, as the object
// walk gives it) into text. 0; -1 when a cell does not open under key or the
// members do not end exactly at body_length (text is then empty).
int MakeRecordText(const unsigned char* body, std::uint32_t body_length, const SecureBuffer& key,
                   SecureBuffer& text);

// The object-walk callback (database_mac.h) that appends the record text of
// each record to a RecordTextList (the context). 0, or -1 (ending the walk)
// when MakeRecordText fails or memory runs out.
int RecordToText(void* record_text_list, std::int64_t block_address, std::int64_t object_address,
                 const unsigned char* body, std::uint32_t body_length);

#endif  // TULMORA_SECUREDB_FORMAT_UPGRADE_H
