#include "tests/support/ui_wait.h"

#include <cstring>
#include <vector>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <dlfcn.h>
#include <gdk/gdk.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <wx/app.h>

#include <atomic>
#include <chrono>

// The keys and clicks of wxUIActionSimulator reach the X server through a
// connection of its own, so a round trip on the toolkit's connection does
// not prove that the server has handled them. Instead the test process
// counts the key and button releases it sends (the simulator's calls into
// XTest pass through here) and the ones that come back to its windows (a
// filter ahead of the toolkit's event handling), and Settle waits until
// every one has come back.
namespace {

std::atomic<long> g_sent_releases{0};
std::atomic<long> g_seen_releases{0};

template <typename Fn>
Fn Real(const char* name) {
  return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

int g_xi_opcode = -1;

GdkFilterReturn CountReleases(GdkXEvent* native, GdkEvent*, gpointer) {
  const XEvent* event = static_cast<const XEvent*>(native);
  if (event->type == KeyRelease || event->type == ButtonRelease) {
    ++g_seen_releases;
  } else if (event->type == GenericEvent && event->xcookie.extension == g_xi_opcode &&
             (event->xcookie.evtype == XI_KeyRelease || event->xcookie.evtype == XI_ButtonRelease)) {
    ++g_seen_releases;
  }
  return GDK_FILTER_CONTINUE;
}

void WatchReleases() {
  static bool watching = false;
  if (watching) return;
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr || !GDK_IS_X11_DISPLAY(display)) return;
  int event = 0, error = 0;
  if (!XQueryExtension(gdk_x11_display_get_xdisplay(display), "XInputExtension", &g_xi_opcode,
                       &event, &error)) {
    g_xi_opcode = -1;
  }
  gdk_window_add_filter(nullptr, CountReleases, nullptr);
  watching = true;
}

}  // namespace

extern "C" {

int XTestFakeKeyEvent(Display* display, unsigned int keycode, Bool is_press, unsigned long delay) {
  using Fn = int (*)(Display*, unsigned int, Bool, unsigned long);
  static const Fn real = Real<Fn>("XTestFakeKeyEvent");
  WatchReleases();
  if (!is_press) ++g_sent_releases;
  return real != nullptr ? real(display, keycode, is_press, delay) : 0;
}

int XTestFakeButtonEvent(Display* display, unsigned int button, Bool is_press, unsigned long delay) {
  using Fn = int (*)(Display*, unsigned int, Bool, unsigned long);
  static const Fn real = Real<Fn>("XTestFakeButtonEvent");
  WatchReleases();
  if (!is_press) ++g_sent_releases;
  return real != nullptr ? real(display, button, is_press, delay) : 0;
}

}  // extern "C"

namespace uitest {

namespace {

using Clock = std::chrono::steady_clock;

Clock::time_point Deadline(double seconds) {
  return Clock::now() + std::chrono::microseconds(static_cast<long long>(seconds * 1e6));
}

void SyncWithServer() {
  GdkDisplay* display = gdk_display_get_default();
  if (display != nullptr) gdk_display_sync(display);
}

// One round of everything pending; true when something ran.
bool RunPendingRound() {
  bool ran = false;
  if (wxTheApp != nullptr && wxTheApp->HasPendingEvents()) {
    wxTheApp->ProcessPendingEvents();
    ran = true;
  }
  while (gtk_events_pending()) {
    gtk_main_iteration_do(FALSE);
    ran = true;
  }
  if (wxTheApp != nullptr && wxTheApp->ProcessIdle()) ran = true;
  return ran;
}

gboolean WakeUp(gpointer woken) {
  *static_cast<bool*>(woken) = true;
  return G_SOURCE_REMOVE;
}

// Nothing to run yet: what is awaited comes from a timer, another process
// or the server. Sleeps in the toolkit's main loop until one of its sources
// is ready (the X connection, a timer, a pipe) or 5 ms pass, whichever comes
// first. (A fixed 2 ms sleep made a long wait look every 2 ms, each look a
// round trip to the server and a round of idle handlers that found nothing.)
void Nap() {
  bool woken = false;
  const guint id = g_timeout_add(5, WakeUp, &woken);
  g_main_context_iteration(nullptr, TRUE);
  // Something else ran first (a wait nested in it may have run the loop
  // past this one's timer too): the timer must not outlive the flag.
  if (!woken) {
    GSource* source = g_main_context_find_source_by_id(nullptr, id);
    if (source != nullptr) g_source_destroy(source);
  }
}

}  // namespace

void RunPendingOnce() { RunPendingRound(); }

void Settle(double seconds) {
  const Clock::time_point end = Deadline(seconds);
  // Every key and click sent has come back (one sent to another program's
  // window never does: the deadline ends the wait).
  while (g_seen_releases.load() < g_sent_releases.load() && Clock::now() < end) {
    SyncWithServer();
    if (!RunPendingRound()) Nap();
  }
  // Then twice: what the first round's handlers asked of the server (a map,
  // a focus change, a repaint) comes back as events of its own.
  for (int round = 0; round < 2; ++round) {
    SyncWithServer();
    while (RunPendingRound() && Clock::now() < end) {
    }
  }
}

bool WaitUntil(const std::function<bool()>& done, double seconds) {
  const Clock::time_point end = Deadline(seconds);
  for (;;) {
    if (done()) return true;
    if (Clock::now() >= end) return done();
    SyncWithServer();
    if (!RunPendingRound()) Nap();
  }
}

namespace {
std::vector<const char*>& Tolerated() {
  static std::vector<const char*> texts;
  return texts;
}
}  // namespace

ToleratedToolkitWarning::ToleratedToolkitWarning(const char* text) { Tolerated().push_back(text); }

ToleratedToolkitWarning::~ToleratedToolkitWarning() { Tolerated().pop_back(); }

bool IsToleratedToolkitWarning(const char* message) {
  for (const char* text : Tolerated()) {
    if (message != nullptr && std::strstr(message, text) != nullptr) return true;
  }
  return false;
}

}  // namespace uitest
