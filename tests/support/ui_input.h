// Window tests: real mouse clicks and keys (XTest through
// wxUIActionSimulator), waiting for the event loop to run dry, and reading
// an X selection with another program (xclip) while this process keeps
// serving it. Waits are by wall-clock deadline (ui_wait.h).
#ifndef TULMORA_TESTS_SUPPORT_UI_INPUT_H
#define TULMORA_TESTS_SUPPORT_UI_INPUT_H

#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include <wx/app.h>
#include <wx/toplevel.h>
#include <wx/uiaction.h>
#include <wx/window.h>

#include "tests/support/ui_wait.h"

namespace uiinput {

// Generous: CI may be a loaded two-core machine running sanitizers.
inline constexpr double kDeadlineSeconds = 60;

// Runs the event loop until nothing is left to do: no pending events, no
// window waiting to be deleted, and idle handlers asking for no more.
inline bool UntilIdle(double seconds = kDeadlineSeconds) {
  return uitest::WaitUntil(
      [] {
        wxTheApp->ProcessPendingEvents();
        const bool more_idle = wxTheApp->ProcessIdle();
        return !wxTheApp->HasPendingEvents() && wxPendingDelete.IsEmpty() && !more_idle;
      },
      seconds);
}

// Brings the window's top-level window up, gives the window the focus
// (no window manager runs) and waits until it has it.
inline bool Focus(wxWindow* window) {
  if (auto* top = wxDynamicCast(wxGetTopLevelParent(window), wxTopLevelWindow)) top->Raise();
  window->SetFocus();
  return uitest::WaitUntil([window] { return wxWindow::FindFocus() == window; });
}

// Moves the pointer to the middle of the window and clicks button 1; the
// caller waits for the click's effect.
inline void Click(wxWindow* window) {
  wxUIActionSimulator sim;
  const wxRect r = window->GetScreenRect();
  sim.MouseMove(r.x + r.width / 2, r.y + r.height / 2);
  sim.MouseClick();
}

// Presses and releases a key with modifiers (wxMOD_*) on the focused
// window; the caller waits for its effect.
inline void Key(int keycode, int modifiers = 0) {
  wxUIActionSimulator sim;
  sim.Char(keycode, modifiers);
}

// What another X client gets for a selection ("primary" or "clipboard")
// and target ("TARGETS", "UTF8_STRING", ...): runs xclip while this process
// keeps serving its event loop. status is xclip's exit status (non-zero when
// the selection gave nothing), -1 when it did not end in time. The read
// buffer is wiped; a caller that reads a secret wipes the text.
struct Selection {
  int status = -1;
  std::string text;
};

inline Selection ReadSelection(const char* selection, const char* target,
                               double seconds = kDeadlineSeconds) {
  Selection result;
  int out[2];
  if (pipe(out) != 0) return result;
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], 1);
    const int devnull = open("/dev/null", O_WRONLY);
    if (devnull >= 0) dup2(devnull, 2);
    close(out[0]);
    close(out[1]);
    execlp("xclip", "xclip", "-o", "-selection", selection, "-t", target,
           static_cast<char*>(nullptr));
    _exit(127);
  }
  close(out[1]);
  fcntl(out[0], F_SETFL, O_NONBLOCK);
  char buf[512];
  int status = -1;
  bool ended = false;
  const auto drain = [&] {
    ssize_t n;
    while ((n = read(out[0], buf, sizeof buf)) > 0) result.text.append(buf, static_cast<size_t>(n));
  };
  uitest::WaitUntil(
      [&] {
        drain();
        ended = waitpid(pid, &status, WNOHANG) == pid;
        return ended;
      },
      seconds);
  if (!ended) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  }
  drain();
  explicit_bzero(buf, sizeof buf);
  close(out[0]);
  result.status = ended && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

// Wipes a text read from a selection.
inline void Wipe(std::string& text) {
  explicit_bzero(text.data(), text.size());
  text.clear();
}

}  // namespace uiinput

#endif  // TULMORA_TESTS_SUPPORT_UI_INPUT_H
