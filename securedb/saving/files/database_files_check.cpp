#include "securedb/saving/files/database_files_check.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <memory>
#include <new>
#include <string>

#include "securedb/format/key_blob.h"
#include "securedb/format/v2_header.h"
#include "storage/file_handle.h"
#include "storage/file_utils.h"
#include "storage/gx_btree.h"

namespace {

DatabaseFilesChange Compare(gxDatabase* file) {
  DatabaseFilesChange c;
  if (file == nullptr || !file->IsOpen()) return c;
  c.change = file->CompareWithName(&c.expected, &c.actual);
  c.path = UString(file->OpenedPath().c_str());
  return c;
}

gxDatabase* IndexFileOf(gxObjectDatabase* object) {
  gxBtree* tree = object != nullptr ? object->Index(0) : nullptr;
  return tree != nullptr ? tree->IndexFile() : nullptr;
}

// A name for the kept copy that is not taken: base + "-kept-" + stamp
// (+ "-n"), with both extensions free.
bool FreeKeptBase(const UString& data_path, UString& base) {
  const std::string data(data_path.c_str(), data_path.length());
  const std::size_t dot = data.rfind('.');
  const std::size_t slash = data.rfind('/');
  const std::string stem =
      dot != std::string::npos && (slash == std::string::npos || dot > slash) ? data.substr(0, dot)
                                                                              : data;
  char stamp[32];
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
  for (int n = 1; n < 100; ++n) {
    std::string candidate = stem + "-kept-" + stamp;
    if (n > 1) candidate += "-" + std::to_string(n);
    struct stat st;
    if (::lstat((candidate + ".ehd").c_str(), &st) == 0 ||
        ::lstat((candidate + ".ehx").c_str(), &st) == 0) {
      continue;
    }
    base = UString(candidate.c_str());
    return true;
  }
  return false;
}

// Copies what file holds, as the engine sees it, into a new file at path.
bool CopyOpenFile(gxDatabase* file, const std::string& path) {
  const std::int64_t size = file->ContentSize();
  if (size < 0) return false;
  gxFileHandle* out = gxFileCreateNew(path.c_str());
  if (out == nullptr) return false;
  constexpr std::size_t kChunk = 1 << 20;
  std::unique_ptr<unsigned char[]> buffer(new (std::nothrow) unsigned char[kChunk]);
  bool ok = static_cast<bool>(buffer);
  for (std::int64_t at = 0; ok && at < size;) {
    const std::size_t n =
        static_cast<std::size_t>(size - at < static_cast<std::int64_t>(kChunk) ? size - at : kChunk);
    ok = file->ReadThrough(buffer.get(), n, at) == 0 &&
         gxFileWriteAt(out, buffer.get(), n, static_cast<std::uint64_t>(at)) == n;
    at += static_cast<std::int64_t>(n);
  }
  ok = ok && gxFileFlush(out) == 0;
  gxFileClose(out);
  if (!ok) ::unlink(path.c_str());
  return ok;
}

}  // namespace

DatabaseFilesChange CheckDatabaseFiles(gxDatabase* data, gxDatabase* index) {
  const DatabaseFilesChange first = Compare(data);
  if (first.Stops()) return first;
  const DatabaseFilesChange second = index != data ? Compare(index) : DatabaseFilesChange();
  if (second.Stops()) return second;
  if (first.change == gxFileAtName::kGrown) return first;
  return second;
}

DatabaseFilesChange CheckDatabaseFiles(gxObjectDatabase* object) {
  if (object == nullptr) return DatabaseFilesChange();
  return CheckDatabaseFiles(object->DataFile(), IndexFileOf(object));
}

UString DatabaseFilesChangeText(const DatabaseFilesChange& change) {
  UString text;
  if (change.change == gxFileAtName::kSame) return text;
  text << "The database file " << change.path;
  switch (change.change) {
    case gxFileAtName::kReplaced:
      text << " was replaced by another program since this program opened it (a file-sync "
              "program may do this).";
      break;
    case gxFileAtName::kMissing:
      text << " was removed or renamed by another program since this program opened it.";
      break;
    case gxFileAtName::kShortened:
      text << " was shortened by another program since this program opened it: it now holds "
           << static_cast<long long>(change.actual) << " of the "
           << static_cast<long long>(change.expected) << " bytes this program wrote.";
      break;
    case gxFileAtName::kGrown:
      text << " grew by " << static_cast<long long>(change.actual - change.expected)
           << " bytes outside this program; the bytes past the end of the database are not part "
              "of it.";
      break;
    case gxFileAtName::kSame:
      break;
  }
  return text;
}

int KeepOpenDatabaseCopy(gxObjectDatabase* object, UString& kept_data_path, UString& reason) {
  kept_data_path.Clear();
  reason.Clear();
  gxDatabase* data = object != nullptr ? object->DataFile() : nullptr;
  gxDatabase* index = IndexFileOf(object);
  if (data == nullptr || !data->IsOpen()) {
    reason << "The database is not open";
    return -1;
  }
  UString base;
  if (!FreeKeptBase(UString(data->OpenedPath().c_str()), base)) {
    reason << "No free name for a copy beside " << data->OpenedPath().c_str();
    return -1;
  }
  const std::string data_copy = std::string(base.c_str()) + ".ehd";
  const std::string index_copy = std::string(base.c_str()) + ".ehx";
  if (!CopyOpenFile(data, data_copy)) {
    reason << "Cannot write the copy " << data_copy.c_str();
    return -1;
  }
  if (index != nullptr && index->IsOpen() && !CopyOpenFile(index, index_copy)) {
    ::unlink(data_copy.c_str());
    reason << "Cannot write the copy " << index_copy.c_str();
    return -1;
  }
  gxSyncFolderOf(data_copy.c_str());
  kept_data_path = UString(data_copy.c_str());
  return 0;
}

int KeyOpensDatabaseFile(const char* data_path, const SecureBuffer& key_blob, UString& reason) {
  reason.Clear();
  gxDatabase file;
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
  for (unsigned char b : header.key_check) has_check = has_check || b != 0;
  if (!has_check) {
    const unsigned char* id = KeyBlobDatabaseId(key_blob);
    if (id == nullptr || std::memcmp(id, header.database_id, sizeof header.database_id) != 0) {
      reason = "The key is for a different database";
      return -1;
    }
    return 0;
  }
  return VerifyKeyCheckValue(header, key_blob, reason) == 0 ? 0 : -1;
}
