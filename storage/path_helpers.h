// Path helpers built on the file status and directory calls. Paths are 8-bit
// (UTF-8) and use "/" as separator.
#ifndef TULMORA_STORAGE_PATH_HELPERS_H
#define TULMORA_STORAGE_PATH_HELPERS_H

// 1 when the file status can be read (file or directory), else 0.
int FileExists(const char* name);
// 1 when the status can be read and names a directory, else 0.
int IsDirectory(const char* name);
// 1 when the status can be read and names a regular file (not a directory,
// device, pipe or socket), else 0.
int IsRegularFile(const char* name);
// Replaces every "/" in place by "\". Only for texts shown in Windows form;
// never applied to paths that are opened.
void ToBackslashes(char* path);
// Makes the directory and every missing directory above it. 0 when it exists
// afterwards; 1 for a null or empty path, a path of 1,024 bytes or more, or a
// directory that could not be made.
int MakeDirectoryPath(const char* path);
// 0 when the file existed and was removed; 1 when it does not exist or cannot
// be removed. Only a regular file of this process's user is removed, reached
// through its folder (folder_entry.h): a symbolic link, a named pipe, a
// folder or another user's file at the name is left as it is (1).
int RemoveFile(const char* name);

#endif  // TULMORA_STORAGE_PATH_HELPERS_H
