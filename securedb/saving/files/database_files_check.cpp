/*
 * Compares a database's open data and index files with what now sits at their paths, ranks the two
 * results, and turns a change into a sentence for the user. CheckDatabaseFiles runs Compare on the
 * data file, then on the index file only when it is a distinct file. It returns the first change
 * that stops writes, then the first that cannot be checked, then a grown data file, else the
 * index's result. BytesPastEndText builds a kGrown change from the open file's header and reuses
 * DatabaseFilesChangeText. The other functions work on their own: DatabaseFileLooksWhole reads a
 * file's header afresh, GuardDatabaseFiles registers byte ranges each save rewrites, and
 * KeyOpensDatabaseFile opens the data file to test a key blob against its v2 header.
 */
#include "securedb/saving/files/database_files_check.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <string>

#include "securedb/format/key_blob.h"
#include "securedb/format/static_area.h"
#include "securedb/format/v2_header.h"
#include "storage/folder_entry.h"
#include "storage/gx_btree.h"
#include "storage/io_cause.h"

namespace {

// A null or closed file yields the default result (kSame, sizes -1, path empty), which none of the
// checks in CheckDatabaseFiles stops on.
DatabaseFilesChange Compare(gxDatabase* file) {
  DatabaseFilesChange c;
  if (file == nullptr || !file->IsOpen()) return c;
  c.change = file->CompareWithName(&c.expected, &c.actual, &c.error_number);
  c.path = UString(file->OpenedPath().c_str());
  return c;
}

gxDatabase* IndexFileOf(gxObjectDatabase* object) {
  gxBtree* tree = object != nullptr ? object->Index(0) : nullptr;
  return tree != nullptr ? tree->IndexFile() : nullptr;
}

// A name whose medium went away (as against one removed or renamed).
bool MediumGone(int error_number) {
  // Only these three error numbers count as the medium gone; any other error behind kMissing is
  // reported as a removal or rename.
  return error_number == ESTALE || error_number == ENODEV || error_number == ENXIO;
}

}  // namespace

DatabaseFilesChange CheckDatabaseFiles(gxDatabase* data, gxDatabase* index) {
  const DatabaseFilesChange first = Compare(data);
  if (first.Stops()) return first;
  // When the index and data are the same gxDatabase, the file is not compared twice and the
  // default kSame result is used.
  const DatabaseFilesChange second = index != data ? Compare(index) : DatabaseFilesChange();
  if (second.Stops()) return second;
  if (first.Unchecked()) return first;
  if (second.Unchecked()) return second;
  // A grown data file outranks the index; otherwise the index's result is returned, which is
  // kGrown for a grown index or else kSame.
  if (first.change == gxFileAtName::kGrown) return first;
  return second;
}

DatabaseFilesChange CheckDatabaseFiles(gxObjectDatabase* object) {
  if (object == nullptr) return DatabaseFilesChange();
  return CheckDatabaseFiles(object->DataFile(), IndexFileOf(object));
}

UString DatabaseFilesChangeText(const DatabaseFilesChange& change) {
  UString text;
  // kSame gives empty text, so callers can test the text for emptiness.
  if (change.change == gxFileAtName::kSame) return text;
  text << "The database file " << change.path;
  switch (change.change) {
    case gxFileAtName::kReplaced:
      text << " was replaced by another program since this program opened it (a file-sync "
              "program may do this).";
      break;
    case gxFileAtName::kMissing:
      if (MediumGone(change.error_number)) {
        text << " is gone: " << gxIoCauseText(change.error_number).c_str() << ".";
      } else {
        text << " was removed or renamed by another program since this program opened it.";
      }
      break;
    case gxFileAtName::kRewritten:
      text << " was rewritten in place by another program since this program last saved it (a "
              "program that updates files in place, as some file-sync programs do, may do this).";
      break;
    case gxFileAtName::kShortened:
      text << " was shortened by another program since this program opened it: it now holds "
           << static_cast<long long>(change.actual) << " of the "
           << static_cast<long long>(change.expected) << " bytes this program wrote.";
      break;
    case gxFileAtName::kFolderMoved: {
      const std::string path(change.path.c_str());
      const std::size_t slash = path.rfind('/');
      // For example, "/home/u/db.ehd" gives the folder "/home/u", and a path with no slash gives
      // ".".
      const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash);
      text << " can no longer be reached by its name: its folder " << folder.c_str()
           << " was renamed, or another was put in its place, since this program opened it.";
      break;
    }
    case gxFileAtName::kUnknown:
      text << " cannot be checked now: " << gxIoCauseText(change.error_number).c_str() << ".";
      break;
    case gxFileAtName::kGrown:
      // For example, expected 8192 and actual 10000 give "grew by 1808 bytes".
      text << " grew by " << static_cast<long long>(change.actual - change.expected)
           << " bytes outside this program; the bytes past the end of the database are not part "
              "of it.";
      break;
    case gxFileAtName::kSame:
      break;
  }
  return text;
}

UString BytesPastEndText(gxDatabase* data) {
  UString text;
  if (data == nullptr || !data->IsOpen() || data->BytesPastEnd() <= 0) return text;
  DatabaseFilesChange change;
  change.change = gxFileAtName::kGrown;
  // Falls back to the database name when the file records no opened path.
  change.path = data->OpenedPath().empty() ? data->DatabaseName() : data->OpenedPath().c_str();
  change.expected = data->FileHeader().end_of_file.Get();
  // actual is set so that actual less expected equals BytesPastEnd: an end of file of 4096 with
  // 100 bytes past it gives "grew by 100 bytes".
  change.actual = change.expected + data->BytesPastEnd();
  text = DatabaseFilesChangeText(change);
  if (data->IsWritable()) text << " This program's next change is written over those bytes.";
  return text;
}

bool DatabaseFileLooksWhole(const char* path) {
  if (path == nullptr || *path == '\0') return false;
  gxFolder folder;
  std::string name;
  gxFd fd;
  // The file is opened by its name inside its folder's descriptor; an empty path, a missing file
  // or any failure to open gives false.
  if (folder.OpenFolderOf(path, name) != 0 || folder.OpenFile(name, false, fd) != 0) return false;
  struct stat st;
  unsigned char header[sizeof(gxFileHeader)];
  gxFileHandle handle;
  handle.fd = fd.Get();
  if (::fstat(fd.Get(), &st) != 0 ||
      gxFileReadAt(&handle, header, sizeof header, 0) != sizeof header) {
    return false;
  }
  gxFileHeader h;
  std::memcpy(&h, header, sizeof h);
  if (std::memcmp(h.signature, gxSignature, gxSignatureLength) != 0) return false;
  const std::int64_t heap = h.heap_start.Get();
  const std::int64_t end = h.end_of_file.Get();
  // Bytes past the recorded end of file are allowed; only a file smaller than its end of file
  // fails this test.
  return heap >= gxLockHeaderOffset && end >= heap && end <= static_cast<std::int64_t>(st.st_size);
}

void GuardDatabaseFiles(gxObjectDatabase* object) {
  gxDatabase* data = object != nullptr ? object->DataFile() : nullptr;
  if (data != nullptr && data->IsOpen()) {
    // The MAC changes with every save that changes the records; the options
    // record with the settings that live in the header.
    const std::int64_t header = data->StaticAreaStart() + kV2HeaderOffset;
    data->GuardBytes(header + static_cast<std::int64_t>(offsetof(V2Header, database_mac)),
                     kDatabaseMacSize + 24);
  }
  gxDatabase* index = IndexFileOf(object);
  // The index is guarded only when it is open and is a different file from the data file: the
  // first gxBtreeHeaderSize bytes of its static area.
  if (index != nullptr && index != data && index->IsOpen()) {
    index->GuardBytes(index->StaticAreaStart(), gxBtreeHeaderSize);
  }
}

int KeyOpensDatabaseFile(const char* data_path, const SecureBuffer& key_blob, UString& reason) {
  reason.Clear();
  gxDatabase file;
  // A null path gets the open-error code, so it produces the same "cannot be opened" message as a
  // failed open.
  const int opened = data_path != nullptr ? file.Open(data_path, 0) : gxDBASE_FILE_OPEN_ERROR;
  if (opened != 0) {
    reason << "The database file cannot be opened: " << gxDatabaseExceptionMessage(opened);
    return -1;
  }
  V2Header header{};
  if (!IsV2Database(&file) || ReadV2Header(&file, header) != 0) {
    reason << "The database is not a v2 database";
    return -1;
  }
  // A header that carries no key check value (all zeros) is judged by its
  // database id alone; the integrity check of the open then proves the key.
  bool has_check = false;
  // Any nonzero byte means the header carries a key check value.
  for (unsigned char b : header.key_check) has_check = has_check || b != 0;
  if (!has_check) {
    const unsigned char* id = KeyBlobDatabaseId(key_blob);
    // A blob that yields no database id counts as a key for a different database.
    if (id == nullptr || std::memcmp(id, header.database_id, sizeof header.database_id) != 0) {
      reason = "The key is for a different database";
      return -1;
    }
    return 0;
  }
  // Any nonzero result of VerifyKeyCheckValue becomes -1; that function writes the reason.
  return VerifyKeyCheckValue(header, key_blob, reason) == 0 ? 0 : -1;
}
