// AbsolutePath: the absolute form of a file name.
#ifndef TULMORA_STORAGE_ABSOLUTE_PATH_H
#define TULMORA_STORAGE_ABSOLUTE_PATH_H

#include <string>

#include "storage/ustring.h"

// The absolute form of name as a new string (default format): a name that
// begins with "/" is kept as given; a relative name is prefixed with the
// current folder and "/" (lexically: no "." or ".." folding, no symbolic
// link resolution). When the full form would be kAbsolutePathMax bytes or
// longer, or the current folder cannot be read, the result is name as given.
// An empty or null name gives an empty string.
constexpr unsigned kAbsolutePathMax = 520;
UString AbsolutePath(const char* name);
UString AbsolutePath(const UString& name);

// Lexical normal form of an absolute path: repeated "/" joined, "." dropped,
// ".." folded with the folder before it (never above the root), no trailing
// "/". Empty for a path that does not begin with "/". No symbolic link is
// resolved.
std::string NormalisePath(const std::string& path);

#endif  // TULMORA_STORAGE_ABSOLUTE_PATH_H
