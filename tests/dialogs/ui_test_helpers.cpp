/*
 * Drives real pointer and key input through wxUIActionSimulator and waits on the wx event loop
 * through the uitest helpers. Click, Type and Key settle after each step. ClickUntil and TypeUntil
 * instead run events until a caller's condition holds. ReadSelection runs xclip in a child process
 * while this process keeps dispatching events, so it can still answer the selection request.
 * SaveScreenshot copies the window's on-screen pixels into a PNG.
 */
#include "tests/dialogs/ui_test_helpers.h"

#include "tests/support/ui_wait.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <chrono>
#include <thread>

#include <wx/app.h>
#include <wx/clipbrd.h>
#include <wx/dcmemory.h>
#include <wx/dcscreen.h>
#include <wx/image.h>
#include <wx/imagpng.h>
#include <wx/toplevel.h>
#include <wx/uiaction.h>
#include <wx/utils.h>
#include <wx/window.h>

namespace dialogs_test {

namespace {

// Runs one pass of pending events; ReadSelection calls it each poll so the selection owner keeps
// responding.
void Yield() { uitest::RunPendingOnce(); }

}  // namespace

bool RunUntil(const std::function<bool()>& done, int timeout_ms) {
  // Milliseconds become seconds: 1500 becomes 1.5.
  return uitest::WaitUntil(done, timeout_ms / 1000.0);
}

void Settle() { uitest::Settle(); }

void Click(wxWindow* window) {
  wxUIActionSimulator sim;
  const wxRect r = window->GetScreenRect();
  // Settling between the move and the click lets the server see the pointer over the window before
  // the button goes down.
  sim.MouseMove(r.x + r.width / 2, r.y + r.height / 2);
  Settle();
  sim.MouseClick();
  Settle();
}

bool ClickUntil(wxWindow* window, const std::function<bool()>& done, int timeout_ms) {
  wxUIActionSimulator sim;
  const wxRect r = window->GetScreenRect();
  const wxPoint middle(r.x + r.width / 2, r.y + r.height / 2);
  sim.MouseMove(middle);
  // Returns false without clicking if the pointer never arrives. The click and done() then get a
  // fresh timeout, so the whole call can take up to twice timeout_ms.
  if (!RunUntil([&middle] { return wxGetMousePosition() == middle; }, timeout_ms)) return false;
  sim.MouseClick();
  return RunUntil(done, timeout_ms);
}

bool TypeUntil(const std::string& text, const std::function<bool()>& done, int timeout_ms) {
  // The keys of the server's US layout: an upper-case letter or a shifted
  // sign is its key with Shift.
  static const std::string kShifted = "!@#$%^&*()_+{}|:\"<>?~";
  // Aligned by index with kShifted: '?' sits at index 19 and is sent as '/' with Shift, and '{' at
  // 12 as '['.
  static const std::string kBase = "1234567890-=[]\\;',./`";
  wxUIActionSimulator sim;
  for (const char c : text) {
    const size_t shifted = kShifted.find(c);
    // 'Q' is sent as 'q' with Shift.
    if (c >= 'A' && c <= 'Z') {
      sim.Char(c - 'A' + 'a', wxMOD_SHIFT);
    } else if (shifted != std::string::npos) {
      sim.Char(static_cast<unsigned char>(kBase[shifted]), wxMOD_SHIFT);
    } else {
      // The unsigned cast keeps bytes above 127 from turning into negative key codes.
      sim.Char(static_cast<unsigned char>(c));
    }
  }
  // Characters go out back to back with no settling, unlike Type; only done() is waited for.
  return RunUntil(done, timeout_ms);
}

void Type(const std::string& text) {
  wxUIActionSimulator sim;
  for (const char c : text) {
    sim.Char(static_cast<unsigned char>(c));
    Settle();
  }
  Settle();
}

void Key(int keycode, int modifiers) {
  wxUIActionSimulator sim;
  sim.Char(keycode, modifiers);
  Settle();
}

// The pointer is moved onto the window as well as focusing it. The wait uses RunUntil's default
// 30000 ms.
bool FocusForKeys(wxWindow* window) {
  wxTopLevelWindow* top = wxDynamicCast(wxGetTopLevelParent(window), wxTopLevelWindow);
  if (top != nullptr) top->Raise();
  wxUIActionSimulator sim;
  const wxRect r = window->GetScreenRect();
  sim.MouseMove(r.x + r.width / 2, r.y + r.height / 2);
  window->SetFocus();
  return RunUntil([window] { return wxWindow::FindFocus() == window; });
}

bool SetClipboardText(const wxString& text) {
  if (!wxTheClipboard->Open()) return false;
  // The clipboard is always closed, even when SetData fails, and SetData's result is returned.
  const bool ok = wxTheClipboard->SetData(new wxTextDataObject(text));
  wxTheClipboard->Close();
  Settle();
  return ok;
}

// In the child, stdout goes to the pipe and stderr to /dev/null before exec. Exit code 127 marks
// an exec that failed.
std::string ReadSelection(const char* name, int* exit_status) {
  int out[2];
  if (pipe(out) != 0) return std::string();
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], 1);
    const int devnull = open("/dev/null", O_WRONLY);
    if (devnull >= 0) dup2(devnull, 2);
    close(out[0]);
    close(out[1]);
    execlp("xclip", "xclip", "-o", "-selection", name, static_cast<char*>(nullptr));
    _exit(127);
  }
  close(out[1]);
  // Non-blocking reads return at once when xclip has written nothing yet, so the loop can keep
  // serving events.
  fcntl(out[0], F_SETFL, O_NONBLOCK);
  std::string text;
  int status = -1;
  bool ended = false;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // Each pass of the 30 s loop yields to events, drains the pipe, checks the child without
  // blocking, and sleeps 5 ms while it still runs.
  while (!ended && std::chrono::steady_clock::now() < end) {
    Yield();
    char buf[512];
    ssize_t n;
    while ((n = read(out[0], buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
    ended = waitpid(pid, &status, WNOHANG) == pid;
    if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (!ended) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  }
  // A last drain picks up output written between the final read in the loop and the child's exit.
  char buf[512];
  ssize_t n;
  while ((n = read(out[0], buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
  close(out[0]);
  // A child killed by a signal, including the SIGKILL above, reports -1.
  if (exit_status != nullptr) *exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return text;
}

bool SaveScreenshot(wxWindow* window, const std::string& path) {
  // The PNG handler is registered only when it is not present yet.
  if (wxImage::FindHandler(wxBITMAP_TYPE_PNG) == nullptr) wxImage::AddHandler(new wxPNGHandler);
  window->Raise();
  window->Update();
  RunUntil([window] { return window->IsShownOnScreen(); });
  Settle();
  const wxRect r = window->GetScreenRect();
  wxScreenDC screen;
  wxBitmap bitmap(r.width, r.height);
  {
    wxMemoryDC mem(bitmap);
    mem.Blit(0, 0, r.width, r.height, &screen, r.x, r.y);
  }
  return bitmap.ConvertToImage().SaveFile(path, wxBITMAP_TYPE_PNG);
}

}  // namespace dialogs_test
