#include "appservices/lock/toolkit_input_watch.h"

#include <wx/dialog.h>
#include <wx/evtloop.h>
#include <wx/modalhook.h>

#ifdef __WXGTK__
#include <gtk/gtk.h>
#endif

namespace {

#ifdef __WXGTK__

struct WatchState {
  const void* owner = nullptr;
  ToolkitInputNote note;
  bool started = false;
  // The hook on GtkWidget's "event" signal (0: none yet) and its signal.
  gulong hook = 0;
  guint signal = 0;
  // The event the watch is handing to GTK now (nested dispatches restore
  // the outer one): what the widgets get from it was seen already.
  const GdkEvent* dispatching = nullptr;
};

// Made once and never freed: the modal hook below must not be destroyed
// after the toolkit's own list of hooks at the program's end.
WatchState& State() {
  static WatchState* state = new WatchState;
  return *state;
}

bool IsUserInput(GdkEventType type) {
  switch (type) {
    case GDK_KEY_PRESS:
    case GDK_BUTTON_PRESS:
    case GDK_2BUTTON_PRESS:
    case GDK_3BUTTON_PRESS:
    case GDK_SCROLL:
    case GDK_MOTION_NOTIFY:
    case GDK_TOUCH_BEGIN:
    case GDK_TOUCH_UPDATE:
    case GDK_TOUCHPAD_SWIPE:
    case GDK_TOUCHPAD_PINCH:
      return true;
    default:
      return false;
  }
}

// The GDK event handler: every event of the process passes here before
// GTK dispatches it.
void Dispatch(GdkEvent* event, gpointer) {
  WatchState& s = State();
  if (event != nullptr && s.started && s.note && IsUserInput(event->type) && !s.note(true)) {
    return;  // dropped: no window hears of it
  }
  const GdkEvent* outer = s.dispatching;
  s.dispatching = event;
  gtk_main_do_event(event);
  s.dispatching = outer;
}

// GTK's own dispatch, as the handler it has by itself.
void PassOn(GdkEvent* event, gpointer) { gtk_main_do_event(event); }

// Every event GTK hands a widget: input that came past the watch still
// counts.
gboolean OnWidgetEvent(GSignalInvocationHint*, guint count, const GValue* values, gpointer) {
  WatchState& s = State();
  if (!s.started || !s.note || count < 2) return TRUE;
  const auto* event = static_cast<const GdkEvent*>(g_value_get_boxed(&values[1]));
  if (event == nullptr || event == s.dispatching || !IsUserInput(event->type)) return TRUE;
  s.note(true);
  return TRUE;
}

// Before a modal dialog runs its loop: the watch in front of it.
class WatchBeforeDialogs : public wxModalDialogHook {
 protected:
  int Enter(wxDialog*) override {
    KeepToolkitInputWatch();
    return wxID_NONE;
  }
  void Exit(wxDialog*) override {}
};

void RegisterDialogHook() {
  static WatchBeforeDialogs* hook = nullptr;  // never freed, as above
  if (hook != nullptr) return;
  hook = new WatchBeforeDialogs;
  hook->Register();
}

#endif  // __WXGTK__

}  // namespace

#ifdef __WXGTK__

void StartToolkitInputWatch(const void* owner, ToolkitInputNote note) {
  WatchState& s = State();
  s.owner = owner;
  s.note = std::move(note);
  s.started = true;
  if (s.hook == 0) {
    s.signal = g_signal_lookup("event", GTK_TYPE_WIDGET);
    if (s.signal != 0) s.hook = g_signal_add_emission_hook(s.signal, 0, OnWidgetEvent, nullptr, nullptr);
  }
  RegisterDialogHook();
  KeepToolkitInputWatch();
}

void StopToolkitInputWatch(const void* owner) {
  WatchState& s = State();
  if (!s.started || s.owner != owner) return;
  s.started = false;
  s.owner = nullptr;
  s.note = nullptr;
  gdk_event_handler_set(PassOn, nullptr, nullptr);
}

void KeepToolkitInputWatch() {
  WatchState& s = State();
  if (!s.started) return;
  // A yield that holds some events back for later dispatches through its
  // own handler, which keeps them: it stays until the yield ends.
  const wxEventLoopBase* loop = wxEventLoopBase::GetActive();
  if (loop != nullptr && loop->IsYielding()) {
    for (wxEventCategory category :
         {wxEVT_CATEGORY_UI, wxEVT_CATEGORY_USER_INPUT, wxEVT_CATEGORY_SOCKET,
          wxEVT_CATEGORY_TIMER, wxEVT_CATEGORY_THREAD, wxEVT_CATEGORY_CLIPBOARD}) {
      if (!loop->IsEventAllowedInsideYield(category)) return;
    }
  }
  gdk_event_handler_set(Dispatch, nullptr, nullptr);
}

bool ToolkitInputWatchStarted() { return State().started; }

#else

void StartToolkitInputWatch(const void*, ToolkitInputNote) {}
void StopToolkitInputWatch(const void*) {}
void KeepToolkitInputWatch() {}
bool ToolkitInputWatchStarted() { return false; }

#endif  // __WXGTK__
