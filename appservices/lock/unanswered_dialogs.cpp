#include "appservices/lock/unanswered_dialogs.h"

#include <wx/anybutton.h>
#include <wx/app.h>
#include <wx/dialog.h>
#include <wx/modalhook.h>
#include <wx/msgdlg.h>
#include <wx/timer.h>

#include <chrono>
#include <iterator>
#include <utility>
#include <vector>

#ifdef __WXGTK__
#include <gtk/gtk.h>
#endif

namespace {

// A modal window is asked once; one that is still open this long after is
// asked again.
constexpr auto kAskAgainAfter = std::chrono::seconds(1);

#ifdef __WXGTK__

// The visible modal top-level windows (the program's dialogs and the
// toolkit's), each with the length of its chain of parents it is transient
// for: a dialog opened from another lies deeper.
struct ModalWindow {
  GtkWindow* window;
  int depth;
};

std::vector<ModalWindow> OpenModalWindows() {
  std::vector<ModalWindow> open;
  GList* all = gtk_window_list_toplevels();
  for (GList* l = all; l != nullptr; l = l->next) {
    GtkWindow* window = GTK_WINDOW(l->data);
    if (!gtk_widget_get_visible(GTK_WIDGET(window)) || !gtk_window_get_modal(window)) continue;
    int depth = 0;
    for (GtkWindow* parent = gtk_window_get_transient_for(window); parent != nullptr && depth < 64;
         parent = gtk_window_get_transient_for(parent)) {
      ++depth;
    }
    open.push_back(ModalWindow{window, depth});
  }
  g_list_free(all);
  return open;
}

// The response of a toolkit dialog that cancels it: Cancel, No, Close or
// Reject where it has one of them, OK where that is its only answer.
int CancellingResponse(GtkDialog* dialog) {
  for (int response : {GTK_RESPONSE_CANCEL, GTK_RESPONSE_NO, GTK_RESPONSE_CLOSE,
                       GTK_RESPONSE_REJECT}) {
    if (gtk_dialog_get_widget_for_response(dialog, response) != nullptr) return response;
  }
  if (gtk_dialog_get_widget_for_response(dialog, GTK_RESPONSE_OK) != nullptr) {
    return GTK_RESPONSE_OK;
  }
  return GTK_RESPONSE_DELETE_EVENT;
}

#endif  // __WXGTK__

// The dialogs inside ShowModal, innermost last. Registered before any other
// hook (hooks are asked newest first), it hears of a dialog only when no
// other hook answered it instead, so every dialog it records is shown and
// leaves ShowModal again.
class ShownDialogs : public wxModalDialogHook {
 public:
  ShownDialogs() { Register(); }
  const std::vector<wxDialog*>& stack() const { return stack_; }

 protected:
  int Enter(wxDialog* dialog) override {
    stack_.push_back(dialog);
    return wxID_NONE;
  }
  void Exit(wxDialog* dialog) override {
    for (auto it = stack_.rbegin(); it != stack_.rend(); ++it) {
      if (*it == dialog) {
        stack_.erase(std::next(it).base());
        break;
      }
    }
  }

 private:
  std::vector<wxDialog*> stack_;
};

// Made when the program starts, before any hook of its own, and never
// freed (the toolkit's list of hooks goes first at the end).
ShownDialogs& Shown() {
  static ShownDialogs* shown = new ShownDialogs;
  return *shown;
}
[[maybe_unused]] const bool g_shown_dialogs_made = (Shown(), true);

// Where the dialog whose window that is stands in the stack of dialogs
// inside ShowModal (the innermost last), or -1.
int ShownIndexOf(const void* widget) {
  const std::vector<wxDialog*>& stack = Shown().stack();
  for (int i = static_cast<int>(stack.size()) - 1; i >= 0; --i) {
#ifdef __WXGTK__
    if (stack[i]->m_widget != nullptr && stack[i]->m_widget == widget) return i;
#endif
  }
  return -1;
}

// True for a dialog whose ShowModal runs a modal loop of the toolkit's
// wrapper (the program's dialogs, file choosers, colour and font
// dialogs), false for a message box, which GTK runs itself.
bool RunsWrapperLoop(const wxDialog* dialog) {
  return dynamic_cast<const wxMessageDialogBase*>(dialog) == nullptr;
}

// Ends a dialog of the program's own as its Cancel (or No) button does,
// else as its close box does.
void CancelProgramDialog(wxDialog* dialog) {
  for (int id : {static_cast<int>(wxID_CANCEL), static_cast<int>(wxID_NO)}) {
    auto* button = dynamic_cast<wxAnyButton*>(dialog->FindWindow(id));
    if (button == nullptr || !button->IsShown() || !button->IsEnabled()) continue;
    wxCommandEvent click(wxEVT_BUTTON, id);
    click.SetEventObject(button);
    button->GetEventHandler()->ProcessEvent(click);
    return;
  }
  dialog->Close();
}

// Answers every modal dialog about to be shown with its cancelling answer.
class AnswerWithCancel : public wxModalDialogHook {
 protected:
  int Enter(wxDialog* dialog) override { return CancellingAnswer(*dialog); }
  void Exit(wxDialog*) override {}
};

class StepTimer : public wxTimer {
 public:
  void Notify() override;
};

struct EnderState {
  std::function<bool()> wanted;
  bool running = false;
  AnswerWithCancel hook;
  StepTimer* timer = nullptr;  // made once, when first needed; never freed
  std::vector<std::function<void()>> after;  // WhenModalDialogsEnded
  const void* last_asked = nullptr;
  std::chrono::steady_clock::time_point last_asked_at;
};

// Made once and never freed: the hook must not be destroyed after the
// toolkit's own list of hooks at the program's end.
EnderState& State() {
  static EnderState* state = new EnderState;
  return *state;
}

void StepTimer::Notify() {
  EnderState& s = State();
  if (!s.running) return;
  if (!s.wanted || !s.wanted()) {
    StopEndingModalDialogs();
    return;
  }
  EndInnermostModalDialog();
}

}  // namespace

int CancellingAnswer(const wxDialog& dialog) {
  if (const auto* box = dynamic_cast<const wxMessageDialogBase*>(&dialog)) {
    const long style = box->GetMessageDialogStyle();
    if ((style & wxCANCEL) != 0) return wxID_CANCEL;
    if ((style & wxYES_NO) != 0) return wxID_NO;
    return wxID_OK;
  }
  return wxID_CANCEL;
}

bool EndInnermostModalDialog() {
#ifdef __WXGTK__
  const std::vector<ModalWindow> open = OpenModalWindows();
  if (open.empty()) return false;
  // The innermost: a window the toolkit opened itself inside the last
  // dialog's ShowModal (a print dialog, a chooser's question), the deepest
  // of them; else the window of the dialog that entered ShowModal last.
  const ModalWindow* innermost = nullptr;
  int innermost_index = -2;
  for (const ModalWindow& m : open) {
    const int index = ShownIndexOf(m.window);
    const bool deeper = innermost == nullptr ||
                        (index == -1 && (innermost_index != -1 || m.depth > innermost->depth)) ||
                        (index >= 0 && innermost_index >= 0 && index > innermost_index);
    if (deeper) {
      innermost = &m;
      innermost_index = index;
    }
  }
  GtkWindow* window = innermost->window;
  wxDialog* dialog = innermost_index >= 0 ? Shown().stack()[innermost_index] : nullptr;
  // A dialog whose modal loop the toolkit's wrapper runs ends only while
  // that loop is the innermost one: the dialog is the last to have entered
  // ShowModal and has not yet been ended. Otherwise a dialog inside it is
  // still on its way in or out, and this step waits for it (a loop told to
  // end while another runs inside it would never return).
  if (dialog != nullptr && RunsWrapperLoop(dialog) &&
      (Shown().stack().back() != dialog || !dialog->IsModal())) {
    return true;
  }
  // A window asked a moment ago is still closing: it is left to do so.
  EnderState& s = State();
  const auto now = std::chrono::steady_clock::now();
  if (s.last_asked == window && now - s.last_asked_at < kAskAgainAfter) return true;
  s.last_asked = window;
  s.last_asked_at = now;
  if (GTK_IS_DIALOG(window)) {
    // A toolkit dialog (of a wrapper or not): its cancelling response.
    gtk_dialog_response(GTK_DIALOG(window), CancellingResponse(GTK_DIALOG(window)));
    return true;
  }
  if (dialog != nullptr) {
    CancelProgramDialog(dialog);
    return true;
  }
  // A modal window that is neither: closed as its close box closes it.
  gtk_window_close(window);
  return true;
#else
  return false;
#endif
}

void EndModalDialogsWhile(std::function<bool()> wanted) {
  EnderState& s = State();
  s.wanted = std::move(wanted);
  if (s.running) return;
  s.running = true;
  s.last_asked = nullptr;
  s.hook.Register();
  if (s.timer == nullptr) s.timer = new StepTimer;
  s.timer->Start(kUnansweredDialogStepMs);
}

void StopEndingModalDialogs() {
  EnderState& s = State();
  if (!s.running) return;
  s.running = false;
  s.wanted = nullptr;
  s.last_asked = nullptr;
  s.hook.Unregister();
  if (s.timer != nullptr) s.timer->Stop();
  std::vector<std::function<void()>> after;
  after.swap(s.after);
  for (std::function<void()>& then : after) {
    if (wxTheApp != nullptr) wxTheApp->CallAfter(std::move(then));
  }
}

bool EndingModalDialogs() { return State().running; }

bool ModalDialogOpen() {
#ifdef __WXGTK__
  return !OpenModalWindows().empty();
#else
  return false;
#endif
}

void WhenModalDialogsEnded(std::function<void()> then) {
  EnderState& s = State();
  if (!s.running) {
    then();
    return;
  }
  s.after.push_back(std::move(then));
}
