// The busy cursor while windows close and work ends under it, with the X
// connection synchronous (as GDK_SYNCHRONIZE=1 makes it): every X error is
// then raised by the very request that caused it, and an X error the
// toolkit does not expect ends the process (after a Gdk warning, which
// fails the test on its own).
// GoogleTest first: the X headers define None and Bool as macros.
#include <gtest/gtest.h>
#include <wx/dialog.h>
#include <wx/frame.h>
#include <wx/utils.h>
#include <wx/weakref.h>

#include <X11/Xlib.h>
#include <dlfcn.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <vector>

#include "appservices/busy_cursor.h"
#include "tests/support/ui_wait.h"

namespace {

Display* XDisplay() { return GDK_DISPLAY_XDISPLAY(gdk_display_get_default()); }

class BusyCursorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(GDK_IS_X11_DISPLAY(gdk_display_get_default()));
    XSynchronize(XDisplay(), True);
  }
  void TearDown() override {
    for (wxWindow* w : windows_) {
      if (w != nullptr) w->Destroy();
    }
    uitest::Settle();
    XSynchronize(XDisplay(), False);
  }

  // A shown top-level window: a frame, or a modeless dialog over the first
  // window.
  wxTopLevelWindow* Show(bool dialog) {
    wxTopLevelWindow* w = nullptr;
    if (dialog) {
      wxWindow* parent = windows_.empty() ? nullptr : windows_.front().get();
      w = new wxDialog(parent, wxID_ANY, "Busy dialog");
    } else {
      w = new wxFrame(nullptr, wxID_ANY, "Busy frame");
    }
    w->Show();
    EXPECT_TRUE(uitest::WaitUntil([w] { return w->IsShownOnScreen(); }));
    windows_.emplace_back(w);
    return w;
  }

  // Destroys the window and runs events until it is gone.
  static void Close(wxTopLevelWindow* window) {
    wxWeakRef<wxTopLevelWindow> ref(window);
    window->Destroy();
    EXPECT_TRUE(uitest::WaitUntil([&ref] { return ref.get() == nullptr; }));
    uitest::Settle();
  }

  std::vector<wxWeakRef<wxTopLevelWindow>> windows_;
};

TEST_F(BusyCursorTest, WindowsClosedAndWorkEndedUnderTheBusyCursorRaiseNoXError) {
  wxTopLevelWindow* first = Show(false);
  wxTopLevelWindow* dialog = Show(true);
  wxTopLevelWindow* other = Show(false);
  ASSERT_NE(first, nullptr);
  {
    BusyCursor busy;
    EXPECT_TRUE(IsBusyCursorShown());
    EXPECT_TRUE(wxIsBusy());
    // A dialog closes while the work runs and lets events run.
    Close(dialog);
    {
      // Nested work that shows a window of its own and closes it again
      // before it ends.
      BusyCursor inner;
      wxTopLevelWindow* during = Show(true);
      Close(during);
    }
    EXPECT_TRUE(wxIsBusy()) << "the inner busy cursor ended the outer one";
    // The window the work was started from closes before the work ends.
    Close(other);
  }
  EXPECT_FALSE(IsBusyCursorShown());
  EXPECT_FALSE(wxIsBusy());
  uitest::Settle();
  // A busy cursor begun while a window is being destroyed, ended after.
  wxTopLevelWindow* last = Show(false);
  last->Destroy();
  {
    BusyCursor busy;
    uitest::Settle();
  }
  uitest::Settle();
  EXPECT_EQ(DroppedCursorErrorCount(), 0) << "no X error was needed to be dropped";
}

// A window gone on the X server before the toolkit learns of it (what a
// destruction still on its way, or another client, leaves): the busy
// cursor's change on it is trapped, and with the program's X error filter a
// cursor change of the toolkit itself is dropped instead of ending the
// program.
TEST_F(BusyCursorTest, ACursorChangeOnAWindowGoneOnTheServerEndsNothing) {
  Display* display = XDisplay();
  const Window gone =
      XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 10, 10, 0, 0, 0);
  XDestroyWindow(display, gone);
  const Cursor watch = XCreateFontCursor(display, 150 /* XC_watch */);
  using XIDefineCursorFn = Status (*)(Display*, int, Window, Cursor);
  auto define = reinterpret_cast<XIDefineCursorFn>(dlsym(RTLD_DEFAULT, "XIDefineCursor"));
  using XIGetClientPointerFn = Bool (*)(Display*, Window, int*);
  auto client_pointer =
      reinterpret_cast<XIGetClientPointerFn>(dlsym(RTLD_DEFAULT, "XIGetClientPointer"));
  ASSERT_NE(define, nullptr) << "the toolkit has not loaded the X input library";
  ASSERT_NE(client_pointer, nullptr);
  int pointer = 0;
  ASSERT_TRUE(client_pointer(display, None, &pointer));

  IgnoreCursorChangesOnGoneWindows();
  const int before = DroppedCursorErrorCount();
  // The input extension's XIChangeCursor and the core ChangeWindowAttributes
  // on the gone window, untrapped: synchronous, so the error comes now.
  define(display, pointer, gone, watch);
  XDefineCursor(display, gone, watch);
  EXPECT_EQ(DroppedCursorErrorCount(), before + 2);
  XFreeCursor(display, watch);
  // The toolkit still answers.
  uitest::Settle();
  wxTopLevelWindow* w = Show(false);
  {
    BusyCursor busy;
    Close(w);
  }
}

// The filter drops only what it exists for: a ChangeWindowAttributes on a
// gone window that sets anything but the cursor (its background, the
// events it takes) still reaches the toolkit's handler (here one that
// counts, installed before the filter, as the toolkit's is), while the
// cursor changes on that window are dropped.
int g_passed_on = 0;
int CountPassedOn(Display*, XErrorEvent* error) {
  if (error->error_code == BadWindow) ++g_passed_on;
  return 0;
}

TEST_F(BusyCursorTest, OnlyCursorChangesOnAGoneWindowAreDroppedNotOtherAttributeChanges) {
  Display* display = XDisplay();
  XErrorHandler toolkit = XSetErrorHandler(CountPassedOn);
  IgnoreCursorChangesOnGoneWindows();
  const Window gone =
      XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 10, 10, 0, 0, 0);
  XDestroyWindow(display, gone);
  const int dropped = DroppedCursorErrorCount();

  // Synchronous: each error comes as its request is made.
  XSetWindowBackground(display, gone, 0);
  EXPECT_EQ(g_passed_on, 1);
  XSetWindowAttributes attributes = {};
  attributes.event_mask = ExposureMask;
  XChangeWindowAttributes(display, gone, CWEventMask, &attributes);
  EXPECT_EQ(g_passed_on, 2);
  EXPECT_EQ(DroppedCursorErrorCount(), dropped);

  const Cursor watch = XCreateFontCursor(display, 150 /* XC_watch */);
  XDefineCursor(display, gone, watch);
  XUndefineCursor(display, gone);
  EXPECT_EQ(DroppedCursorErrorCount(), dropped + 2);
  EXPECT_EQ(g_passed_on, 2);
  // A cursor set through XChangeWindowAttributes itself is not told from
  // any other attribute change: it goes on too.
  attributes.cursor = watch;
  XChangeWindowAttributes(display, gone, CWCursor, &attributes);
  EXPECT_EQ(g_passed_on, 3);
  XFreeCursor(display, watch);
  XSetErrorHandler(toolkit);
}

}  // namespace
