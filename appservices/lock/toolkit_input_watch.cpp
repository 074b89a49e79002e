#include "appservices/lock/toolkit_input_watch.h"

#include <wx/dialog.h>
#include <wx/evtloop.h>
#include <wx/modalhook.h>

#include "appservices/lock/lock_gesture.h"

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
  // The gesture being dropped because it began after the lock time.
  LockGesture gesture;
};

// Made once and never freed: the modal hook below must not be destroyed
// after the toolkit's own list of hooks at the program's end.
WatchState& State() {
  static WatchState* state = new WatchState;
  return *state;
}

// The modifiers and buttons whose being down makes an input part of a held
// gesture (the lock keys, Caps Lock and Num Lock, are not held).
constexpr guint kHeldMask = GDK_SHIFT_MASK | GDK_CONTROL_MASK | GDK_MOD1_MASK | GDK_MOD3_MASK |
                            GDK_MOD4_MASK | GDK_MOD5_MASK | GDK_SUPER_MASK | GDK_HYPER_MASK |
                            GDK_META_MASK | GDK_BUTTON1_MASK | GDK_BUTTON2_MASK |
                            GDK_BUTTON3_MASK | GDK_BUTTON4_MASK | GDK_BUTTON5_MASK;

// The input as the lock's gesture sees it; false for every other event.
bool ToGestureInput(const GdkEvent* event, GestureInput* input) {
  GdkModifierType state = static_cast<GdkModifierType>(0);
  const bool has_state = gdk_event_get_state(event, &state) != FALSE;
  input->held = has_state && (state & kHeldMask) != 0;
  input->at_ms = static_cast<std::uint64_t>(g_get_monotonic_time() / 1000);
  input->code = 0;
  input->modifier = false;
  switch (event->type) {
    case GDK_KEY_PRESS:
    case GDK_KEY_RELEASE:
      input->kind = event->type == GDK_KEY_PRESS ? GestureInputKind::kKeyPress
                                                 : GestureInputKind::kKeyRelease;
      input->code = event->key.hardware_keycode;
      input->modifier = event->key.is_modifier != 0;
      return true;
    case GDK_BUTTON_PRESS:
    case GDK_2BUTTON_PRESS:
    case GDK_3BUTTON_PRESS:
    case GDK_BUTTON_RELEASE:
      input->kind = event->type == GDK_BUTTON_RELEASE ? GestureInputKind::kButtonRelease
                                                      : GestureInputKind::kButtonPress;
      input->code = event->button.button;
      return true;
    case GDK_SCROLL:
      input->kind = GestureInputKind::kScroll;
      return true;
    case GDK_MOTION_NOTIFY:
    case GDK_TOUCH_BEGIN:
    case GDK_TOUCH_UPDATE:
    case GDK_TOUCHPAD_SWIPE:
    case GDK_TOUCHPAD_PINCH:
      input->kind = GestureInputKind::kMotion;
      return true;
    default:
      return false;
  }
}

// True when the input is dropped: it began, or belongs to, a gesture that
// came after the lock time. The note is asked (and counts the input as
// activity) only for an input that may start a gesture.
bool DropInput(WatchState& s, const GdkEvent* event) {
  GestureInput input;
  if (!ToGestureInput(event, &input)) return false;
  return s.gesture.Drop(input, [&s] { return !s.note(true); });
}

// The GDK event handler: every event of the process passes here before
// GTK dispatches it.
void Dispatch(GdkEvent* event, gpointer) {
  WatchState& s = State();
  if (event != nullptr && s.started && s.note && DropInput(s, event)) {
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
  // It can no longer be held back here; the program's own event filter
  // drops what reaches its windows while the gesture is dropped.
  if (event != nullptr && event != s.dispatching) DropInput(s, event);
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

bool ToolkitGestureDropped() {
  const WatchState& s = State();
  return s.started && s.gesture.Dropping();
}

#else

void StartToolkitInputWatch(const void*, ToolkitInputNote) {}
void StopToolkitInputWatch(const void*) {}
void KeepToolkitInputWatch() {}
bool ToolkitInputWatchStarted() { return false; }
bool ToolkitGestureDropped() { return false; }

#endif  // __WXGTK__
