// A file system mounted for one test and taken away again: a small tmpfs
// (a disk that fills) or a bind mount made read-only (a read-only medium).
// mounted() is false, with why(), where this user may not mount; the test
// then skips saying so.
#ifndef TULMORA_TESTS_SUPPORT_MOUNT_H
#define TULMORA_TESTS_SUPPORT_MOUNT_H

#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

class Mount {
 public:
  Mount(const std::string& source, const std::string& target, const char* type,
        unsigned long flags, const char* options)
      : target_(target) {
    std::filesystem::create_directories(target);
    if (mount(source.c_str(), target.c_str(), type, flags, options) != 0) {
      why_ = std::string("mount: ") + std::strerror(errno);
      return;
    }
    mounted_ = true;
  }
  // A tmpfs of the size ("2m") at target, owner-only.
  static Mount Tmpfs(const std::string& target, const std::string& size) {
    return Mount("tmpfs", target, "tmpfs", 0, ("size=" + size + ",mode=0700").c_str());
  }
  Mount(Mount&& other) noexcept
      : target_(std::move(other.target_)), mounted_(other.mounted_), why_(std::move(other.why_)) {
    other.mounted_ = false;
  }
  Mount(const Mount&) = delete;
  Mount& operator=(const Mount&) = delete;
  // Makes a bind mount read-only.
  bool RemountReadOnly() {
    if (mount("none", target_.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
      why_ = std::string("read-only remount: ") + std::strerror(errno);
      return false;
    }
    return true;
  }
  ~Mount() {
    if (mounted_) umount2(target_.c_str(), MNT_DETACH);
  }
  bool mounted() const { return mounted_; }
  const std::string& why() const { return why_; }

 private:
  std::string target_;
  bool mounted_ = false;
  std::string why_;
};

// A file bind-mounted over itself for one test: it reads and writes as
// before, but it can be neither renamed (EBUSY) nor linked to another name
// (EXDEV), as on a medium that refuses both. mounted() is false, with
// why(), where this user may not mount.
class FileInPlace {
 public:
  explicit FileInPlace(const std::string& path) : path_(path) {
    if (mount(path.c_str(), path.c_str(), nullptr, MS_BIND, nullptr) != 0) {
      why_ = std::string("mount: ") + std::strerror(errno);
      return;
    }
    mounted_ = true;
  }
  FileInPlace(const FileInPlace&) = delete;
  FileInPlace& operator=(const FileInPlace&) = delete;
  ~FileInPlace() { Release(); }
  // Lets the file be renamed again.
  void Release() {
    if (mounted_) umount2(path_.c_str(), MNT_DETACH);
    mounted_ = false;
  }
  bool mounted() const { return mounted_; }
  const std::string& why() const { return why_; }

 private:
  std::string path_;
  bool mounted_ = false;
  std::string why_;
};

// Fills the file system of folder with a file named filler until a write
// fails for want of room.
inline void FillDisk(const std::string& folder) {
  std::ofstream filler(folder + "/filler", std::ios::binary);
  const std::string block(65536, 'x');
  while (filler.write(block.data(), static_cast<std::streamsize>(block.size()))) {
  }
  // A last write of the few bytes a block left.
  for (int i = 0; i < 4096 && filler.write("x", 1); ++i) {
  }
}

#endif  // TULMORA_TESTS_SUPPORT_MOUNT_H
