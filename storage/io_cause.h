// The cause of a failed file operation, told in the user's words.
//
// The storage engine's error texts say what failed ("Error writing to
// file"); the system's error number says why. gxIoCauseOf sorts the error
// numbers a user can act on into a few causes, and gxIoCauseText gives the
// words that follow an error text after ": ":
//   disk full (ENOSPC, EDQUOT)                 "the disk is full"
//   read-only file system (EROFS)              "the file system is read-only"
//   no permission (EACCES, EPERM)              "no permission (the file or its
//                                               folder is read-only or belongs
//                                               to another user)"
//   the disk failed (EIO)                      "the disk could not be read or
//                                               written"
//   the file is gone (ENOENT, ESTALE, ENODEV,  "the file is gone (its disk may
//   ENXIO)                                      have been removed)"
// Any other error number gives the system's own description of it.
#ifndef TULMORA_STORAGE_IO_CAUSE_H
#define TULMORA_STORAGE_IO_CAUSE_H

#include <string>

#include "storage/ustring.h"

enum class gxIoCause {
  kNone,          // error number 0
  kDiskFull,
  kReadOnly,      // a read-only file system
  kNoPermission,
  kDiskError,     // the device failed to read or write
  kFileGone,
  kOther,
};

gxIoCause gxIoCauseOf(int error_number);

// The words for the cause of error_number; "" for 0.
std::string gxIoCauseText(int error_number);

// text, followed by ": " and the cause when error_number is not 0.
std::string gxWithIoCause(const char* text, int error_number);
// Appends ": " and the cause to text when error_number is not 0.
void gxAppendIoCause(UString& text, int error_number);

#endif  // TULMORA_STORAGE_IO_CAUSE_H
