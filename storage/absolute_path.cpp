#include "storage/absolute_path.h"

#include <unistd.h>

UString AbsolutePath(const char* name) {
  UString result(name);
  if (!name || name[0] == '\0' || name[0] == '/') return result;
  char cwd[kAbsolutePathMax];
  if (!getcwd(cwd, sizeof cwd)) return result;
  UString path;
  path << cwd;
  if (path.length() == 0 || path[path.length() - 1] != '/') path << "/";
  path << name;
  if (path.length() >= kAbsolutePathMax) return result;
  return path;
}

UString AbsolutePath(const UString& name) { return AbsolutePath(name.c_str()); }
