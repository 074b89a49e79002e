// A FUSE mount for one test of the file system that keeps a path's inode
// number when another file is renamed over it, as network and sync mounts
// do (support/fuse/same_inode_fs.cpp): it passes through to a backing
// folder. mounted() is false, with why(), where the helper was not built,
// /dev/fuse is missing or this user may not mount; the test then skips
// saying so.
#ifndef TULMORA_TESTS_SUPPORT_FUSE_MOUNT_H
#define TULMORA_TESTS_SUPPORT_FUSE_MOUNT_H

#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

class SameInodeMount {
 public:
  enum class Reads {
    kThroughHandle,  // a descriptor reads the file it was opened on
    kByPath,         // a descriptor reads whatever its path names now
  };

  SameInodeMount(const std::string& backing, const std::string& target,
                 Reads reads = Reads::kThroughHandle)
      : target_(target) {
    std::filesystem::create_directories(backing);
    std::filesystem::create_directories(target);
    const char* helper = TULMORA_SAME_INODE_FS;
    if (helper == nullptr || *helper == '\0') {
      why_ = "this build has no FUSE file system for tests (libfuse3 missing)";
      return;
    }
    if (access("/dev/fuse", R_OK | W_OK) != 0) {
      why_ = std::string("/dev/fuse: ") + std::strerror(errno);
      return;
    }
    pid_ = fork();
    if (pid_ == 0) {
      const char* mode = reads == Reads::kByPath ? "by-path" : "handle";
      execl(helper, helper, backing.c_str(), target.c_str(), mode, static_cast<char*>(nullptr));
      _exit(127);
    }
    if (pid_ < 0) {
      why_ = std::string("fork: ") + std::strerror(errno);
      return;
    }
    // Mounted once the target is a FUSE file system; the helper ending
    // first means it could not mount.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
      struct statfs fs;
      if (statfs(target.c_str(), &fs) == 0 && fs.f_type == kFuseMagic) {
        mounted_ = true;
        return;
      }
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        why_ = "the FUSE file system could not be mounted (exit status " +
               std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1) + ")";
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    why_ = "the FUSE file system did not come up in time";
    Stop();
  }
  SameInodeMount(const SameInodeMount&) = delete;
  SameInodeMount& operator=(const SameInodeMount&) = delete;
  ~SameInodeMount() { Stop(); }

  bool mounted() const { return mounted_; }
  const std::string& why() const { return why_; }

 private:
  static constexpr long kFuseMagic = 0x65735546;

  void Stop() {
    if (mounted_) umount2(target_.c_str(), MNT_DETACH);
    mounted_ = false;
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      int status = 0;
      waitpid(pid_, &status, 0);
      pid_ = -1;
    }
  }

  std::string target_;
  pid_t pid_ = -1;
  bool mounted_ = false;
  std::string why_;
};

#endif  // TULMORA_TESTS_SUPPORT_FUSE_MOUNT_H
