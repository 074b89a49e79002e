/*
 * Builds absolute forms of file names without touching the file system beyond getcwd. AbsolutePath
 * prefixes a relative name with the current folder and falls back to the name itself when that
 * fails or is too long. NormalisePath splits an absolute path on "/" into a stack of parts, where
 * ".." pops and "." is dropped.
 */
#include "storage/absolute_path.h"

#include <unistd.h>

#include <utility>
#include <vector>

UString AbsolutePath(const char* name) {
  UString result(name);
  if (!name || name[0] == '\0' || name[0] == '/') return result;
  char cwd[kAbsolutePathMax];
  if (!getcwd(cwd, sizeof cwd)) return result;
  UString path;
  path << cwd;
  if (path.length() == 0 || path[path.length() - 1] != '/') path << "/";
  path << name;
  // For example, folder "/home" and name "a" give "/home/a". A result of 520 bytes or more returns
  // the name unchanged.
  if (path.length() >= kAbsolutePathMax) return result;
  return path;
}

UString AbsolutePath(const UString& name) { return AbsolutePath(name.c_str()); }

std::string NormalisePath(const std::string& path) {
  if (path.empty() || path[0] != '/') return std::string();
  std::vector<std::string> parts;
  std::size_t i = 0;
  while (i < path.size()) {
    while (i < path.size() && path[i] == '/') ++i;
    std::size_t j = i;
    while (j < path.size() && path[j] != '/') ++j;
    if (j > i) {
      std::string part = path.substr(i, j - i);
      if (part == "..") {
        // A ".." at the root is ignored, so "/../a" gives "/a".
        if (!parts.empty()) parts.pop_back();
      } else if (part != ".") {
        parts.push_back(std::move(part));
      }
    }
    i = j;
  }
  std::string out;
  for (const std::string& part : parts) {
    out += '/';
    out += part;
  }
  // A path with no parts left, such as "/" or "/./..", yields "/".
  return out.empty() ? std::string("/") : out;
}
