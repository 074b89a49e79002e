#include "storage/file_utils.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/crypto.h>

#include "storage/file_handle.h"
#include "storage/folder_entry.h"
#include "storage/io_cause.h"

#include <string>
#include <vector>

namespace {

bool StartsWithNoCase(const UString& s, const char* prefix, uint32_t n) {
  if (s.length() < n) return false;
  for (uint32_t i = 0; i < n; ++i) {
    char c = s[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

int Fail(UString& reason, const char* text, const char* name, int system_error = 0) {
  reason = text;
  reason << name;
  gxAppendIoCause(reason, system_error);
  return 1;
}

// The cause worth telling for a file that could not be made: not that a
// name of its folder is missing (ENOENT, ENOTDIR), which the text says.
int CreateCause(int system_error) {
  return system_error == ENOENT || system_error == ENOTDIR ? 0 : system_error;
}

}  // namespace

int IsUrl(const UString& text) {
  UString copy(text);
  copy.TrimLeadingChar(' ');
  if (copy.length() < 8) return 0;
  if (StartsWithNoCase(copy, "http://", 7)) return 1;
  if (StartsWithNoCase(copy, "https://", 8) && copy.length() > 8) return 1;
  return 0;
}

UString ReplaceExtension(const UString& name, const char* extension) {
  UString result(name);
  const uint32_t len = result.length();
  uint32_t filePart = 0;
  for (uint32_t i = 0; i < len; ++i) {
    if (result[i] == '/' || result[i] == '\\') filePart = i + 1;
  }
  for (uint32_t i = len; i > filePart + 1; --i) {
    if (result[i - 1] == '.') {
      result.Delete(i - 1, len - (i - 1));
      break;
    }
  }
  if (extension != nullptr) result.Append(extension);
  return result;
}

void WipeString(UString& s) {
  if (s.length() > 0) OPENSSL_cleanse(const_cast<char*>(s.c_str()), s.length());
  s.Clear(1);
}

int CheckKeyFilePermissions(const char* name, UString& reason) {
  reason.Clear();
  const char* shown = name != nullptr ? name : "";
  struct stat st;
  if (name == nullptr || *name == '\0' || stat(name, &st) != 0) {
    int err = name == nullptr || *name == '\0' ? ENOENT : errno;
    reason = "Cannot examine the key file ";
    reason << shown << ": " << strerror(err);
    return 1;
  }
  if (st.st_mode & (S_IRGRP | S_IROTH)) {
    reason = "The key file ";
    reason << shown << " can be read by other users; allow access for its owner only (chmod 600)";
    return 1;
  }
  if (st.st_mode & (S_IWGRP | S_IWOTH)) {
    reason = "The key file ";
    reason << shown
           << " can be changed by other users; allow access for its owner only (chmod 600)";
    return 1;
  }
  return 0;
}

int WriteWholeFile(const char* name, const void* data, std::uint32_t length, UString& reason,
                   int* system_error_out) {
  reason.Clear();
  if (system_error_out != nullptr) *system_error_out = 0;
  const char* shown = name != nullptr ? name : "";
  if (name == nullptr || *name == '\0') return Fail(reason, "Error creating file ", shown);
  if (data == nullptr && length > 0) return Fail(reason, "Error writing file ", shown);

  // The new contents go to a unique owner-only file in the same folder, so
  // the rename below stays on one file system and replaces the old file in
  // one step. Both names are reached through the folder, opened once
  // (folder_entry.h): the rename replaces the entry at name itself, never
  // what a symbolic link there leads to.
  const std::string path(name);
  gxFolder folder;
  std::string leaf;
  const int reached = folder.OpenFolderOf(path, leaf);
  if (reached != 0) {
    if (system_error_out != nullptr) *system_error_out = reached;
    return Fail(reason, "Error creating file ", shown, CreateCause(reached));
  }
  std::string temp;
  gxFd made;
  const int created = folder.CreateUniqueFile("." + leaf.substr(0, 200), made, temp);
  if (created != 0) {
    if (system_error_out != nullptr) *system_error_out = created;
    return Fail(reason, "Error creating file ", shown, CreateCause(created));
  }
  const int fd = made.Release();

  int system_error = 0;
  bool ok = true;
  // Through the file layer, so that its fault hook sees these writes.
  gxFileHandle handle;
  handle.fd = fd;
  if (length > 0 && gxFileWriteAt(&handle, data, length, 0) != length) {
    ok = false;
    system_error = gxFileError(&handle);
  }
  if (ok && gxFileFlush(&handle) != 0) {
    ok = false;
    system_error = gxFileError(&handle);
  }
  if (close(fd) != 0 && ok) {
    ok = false;
    system_error = errno;
  }
  if (!ok) {
    folder.RemoveFile(temp);
    if (system_error_out != nullptr) *system_error_out = system_error;
    return Fail(reason, "Error writing file ", shown, system_error);
  }

  if (renameat(folder.Fd(), temp.c_str(), folder.Fd(), leaf.c_str()) != 0) {
    const int why = errno;
    folder.RemoveFile(temp);
    if (system_error_out != nullptr) *system_error_out = why;
    return Fail(reason, "Error overwriting existing file ", shown,
                why == EISDIR || why == ENOTEMPTY || why == EEXIST ? 0 : why);
  }
  // Make the new name durable. The file itself is complete and in place, so a
  // folder that cannot be flushed does not make the write fail.
  (void)folder.Flush();
  return 0;
}
