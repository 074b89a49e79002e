// A disk that fails under one folder, for as long as the object lives:
// every write and flush the file layer makes to a file in that folder (or
// below it, a file made after the fault was armed too) fails with the
// given errno. Reads are left alone.

#ifndef TULMORA_TESTS_SUPPORT_FOLDER_WRITE_FAULT_H
#define TULMORA_TESTS_SUPPORT_FOLDER_WRITE_FAULT_H

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "storage/file_handle.h"
#include "tests/support/descriptor_path.h"

class FolderWriteFault {
 public:
  FolderWriteFault(const std::string& folder, int error_number) {
    Folder() = std::filesystem::weakly_canonical(folder).string() + "/";
    Errno() = error_number;
    Injected() = 0;
    gxFileSetFaultHook(&Hook);
  }
  ~FolderWriteFault() { gxFileSetFaultHook(nullptr); }
  FolderWriteFault(const FolderWriteFault&) = delete;
  FolderWriteFault& operator=(const FolderWriteFault&) = delete;

  // How many writes and flushes were failed.
  int injected() const { return Injected(); }

 private:
  static std::string& Folder() {
    static std::string folder;
    return folder;
  }
  static int& Errno() {
    static int error_number = 0;
    return error_number;
  }
  static int& Injected() {
    static int injected = 0;
    return injected;
  }
  static int Hook(gxFileFaultOperation, int fd, std::uint64_t, std::size_t) {
    const std::string target = PathOfDescriptor(fd);
    if (target.empty() || target.rfind(Folder(), 0) != 0) return 0;
    ++Injected();
    return Errno();
  }
};

#endif  // TULMORA_TESTS_SUPPORT_FOLDER_WRITE_FAULT_H
