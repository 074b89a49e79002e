/*
 * Turns an errno value into a coarse cause and a readable phrase, and joins that phrase onto
 * messages. gxIoCauseText goes through gxIoCauseOf, so errno values that share a cause share one
 * phrase, and uncategorised values fall back to the system's strerror_r text. Both message helpers
 * add the phrase only for a nonzero error number.
 */
#include "storage/io_cause.h"

#include <errno.h>
#include <string.h>

gxIoCause gxIoCauseOf(int error_number) {
  switch (error_number) {
    case 0:
      return gxIoCause::kNone;
    case ENOSPC:
    case EDQUOT:
      return gxIoCause::kDiskFull;
    case EROFS:
      return gxIoCause::kReadOnly;
    case EACCES:
    case EPERM:
      return gxIoCause::kNoPermission;
    case EIO:
      return gxIoCause::kDiskError;
    case ENOENT:
    case ESTALE:
    case ENODEV:
    case ENXIO:
      return gxIoCause::kFileGone;
    default:
      return gxIoCause::kOther;
  }
}

std::string gxIoCauseText(int error_number) {
  switch (gxIoCauseOf(error_number)) {
    case gxIoCause::kNone:
      return "";
    case gxIoCause::kDiskFull:
      return "the disk is full";
    case gxIoCause::kReadOnly:
      return "the file system is read-only";
    case gxIoCause::kNoPermission:
      return "no permission (the file or its folder is read-only or belongs to another user)";
    case gxIoCause::kDiskError:
      return "the disk could not be read or written";
    case gxIoCause::kFileGone:
      return "the file is gone (its disk may have been removed)";
    case gxIoCause::kOther:
      break;
  }
  char buffer[256];
  // Starts empty so the result is empty if strerror_r leaves the buffer untouched.
  buffer[0] = '\0';
  // The GNU strerror_r gives its text back, not always in buffer.
  const char* text = strerror_r(error_number, buffer, sizeof buffer);
  return text != nullptr ? text : buffer;
}

std::string gxWithIoCause(const char* text, int error_number) {
  // A null text counts as empty.
  std::string result = text != nullptr ? text : "";
  // For example ("Cannot save", ENOSPC) gives "Cannot save: the disk is full".
  if (error_number != 0) result += ": " + gxIoCauseText(error_number);
  return result;
}

void gxAppendIoCause(UString& text, int error_number) {
  if (error_number == 0) return;
  text << ": " << gxIoCauseText(error_number).c_str();
}
