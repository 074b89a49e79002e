// A child process forked at construction that waits for the parent's go
// byte on a pipe before it runs fn; its exit status is fn's result.
// Forking early keeps the child free of what the parent takes afterwards
// (locks, descriptors), and lets a name that carries its process id be
// made before it runs.
#ifndef TULMORA_TESTS_SUPPORT_PIPED_CHILD_H
#define TULMORA_TESTS_SUPPORT_PIPED_CHILD_H

#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

class PipedChild {
 public:
  // What becomes of a child never let go when this object ends.
  enum class AtEnd {
    kRun,       // it is let go and waited for
    kEndUnrun,  // it ends without running fn
  };

  template <typename Fn>
  explicit PipedChild(Fn fn, AtEnd at_end = AtEnd::kRun) : at_end_(at_end) {
    int go[2];
    if (pipe(go) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      close(go[1]);
      char c;
      if (read(go[0], &c, 1) != 1) _exit(97);
      _exit(fn());
    }
    close(go[0]);
    go_ = go[1];
  }
  ~PipedChild() {
    if (go_ < 0) return;
    if (at_end_ == AtEnd::kRun) {
      Run();
      return;
    }
    close(go_);
    if (pid_ > 0) waitpid(pid_, nullptr, 0);
  }
  PipedChild(const PipedChild&) = delete;
  PipedChild& operator=(const PipedChild&) = delete;

  pid_t Pid() const { return pid_; }
  // Lets the child run; its exit status (98 when it did not exit, 96 when
  // it could not be let go).
  int Run() {
    if (!Go()) return 96;
    return Wait();
  }
  // Lets the child run without waiting for it. False when it could not be
  // let go.
  bool Go() {
    if (go_ < 0 || pid_ <= 0) return false;
    const char c = 'g';
    const bool sent = write(go_, &c, 1) == 1;
    close(go_);
    go_ = -1;
    if (!sent) {
      waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
    return sent;
  }
  // Waits for a child that was let go; its exit status (98 when it did not
  // exit, 96 when there is none).
  int Wait() {
    if (pid_ <= 0) return 96;
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 98;
  }

 private:
  AtEnd at_end_;
  pid_t pid_ = -1;
  int go_ = -1;
};

#endif  // TULMORA_TESTS_SUPPORT_PIPED_CHILD_H
