// How top-level windows take their size and place. A window manager gives a
// window its frame (title bar, borders) only once the window is shown, and
// places a newly mapped window by its own rules; a size or position set
// while the window was hidden may therefore be off by the frame or ignored.
// So a window is fitted and placed again each time it appears on the screen
// (when the frame is known), through ArrangeWhenShown.
#ifndef TULMORA_APPSERVICES_WINDOW_FIT_H
#define TULMORA_APPSERVICES_WINDOW_FIT_H

#include <wx/gdicmn.h>

#include <functional>

class wxToolBar;
class wxTopLevelWindow;
class wxWindow;

// Resizes a top-level window to the client size its content needs without
// making it narrower: resets the minimum size, lays the window out, makes
// the fitting client size (at most the display's work area) the minimum
// client size and sets the client size to the larger of the present and the
// fitting width by the fitting height. Nothing for a window without a sizer.
void FitWindowToContent(wxTopLevelWindow* window);

// Gives every single-line field, choice and spin control below root that
// is lower than its text and a small margin at least the height GTK asks
// for it: with larger text (GDK_DPI_SCALE) the toolkit's own estimate of a
// field's height is shorter than its text.
void GiveFieldsTheirHeight(wxWindow* root);

// Packs the tools of a realized tool bar closely: each tool gets the width
// of its own icon and label (GTK otherwise widens every tool with a short
// label to the width of the widest one) and a small room beside its label.
// With larger text the theme's widths put the last tools behind the bar's
// overflow arrow at the window's first size.
void PackToolsClosely(wxToolBar* toolbar);
// The toolkit's own tool bar widget of toolbar (a GtkToolbar*), or null.
void* ToolkitToolbar(wxToolBar* toolbar);

// From now on every message box of the toolkit (GTK's own message dialog,
// which wxMessageBox and wxMessageDialog show) is made at least as wide as
// its caption needs in a window manager's title bar: a short question would
// otherwise get a box so narrow that the caption is cut ("Progr... sage").
// Only the box's width changes, never its texts. Safe to call more than once.
void WidenMessageBoxesToTheirCaption();

// From now on every box of the toolkit's own (GTK's message dialog, which
// wxMessageBox and wxMessageDialog show, and its About dialog) is centred,
// once mapped, frame over frame on the window it belongs to, as
// CentreWindow places the program's own dialogs (GTK centres it over the
// window's client area). Safe to call more than once.
void CentreToolkitBoxesOverTheirWindows();

// The least width of a message box with a caption text_width pixels wide:
// the caption, with room on both sides for a window manager's buttons and
// icon.
int MessageBoxWidthForCaption(int text_width);

// The top-left corner that centres a window of the given outer size over
// the rectangle `over`, kept inside the work area `area` (its top-left
// corner when the window is larger).
wxPoint CentredPosition(const wxSize& size, const wxRect& over, const wxRect& area);

// The width and height a window manager's frame adds around the window
// (title bar and borders), rounded up to whole pixels of the toolkit; 0 by
// 0 while the window has no frame.
wxSize FrameDecorationSize(const wxTopLevelWindow* window);

// Centres window in both directions over `over` (a top-level window's
// frame over the other's frame) when that window is shown, else on the
// display the window is on.
void CentreWindow(wxTopLevelWindow* window, const wxWindow* over);

// Makes the window's X window now, before it is first shown. Shown
// unrealized under a window manager, the toolkit first waits for the
// frame's size, then maps the window at a stand-in size (its controls are
// laid out in a few pixels, which GTK reports as negative sizes) and at
// the top-left corner, where the window manager keeps it.
void RealizeBeforeShowing(wxTopLevelWindow* window);

enum ShownArrangement {
  kFitWhenShown = 1,      // FitWindowToContent
  kCentreWhenShown = 2,   // CentreWindow over the given window
  kArrangeOnlyOnce = 4,   // only the first time the window is shown
};

// Arranges window (what: ShownArrangement values or-ed) now and again each
// time it appears on the screen, after the window manager has framed and
// placed it. `over` may be null (the display); it is not kept past its
// destruction.
void ArrangeWhenShown(wxTopLevelWindow* window, const wxWindow* over, int what);

// As above, with fit (instead of FitWindowToContent) sizing the window when
// what has kFitWhenShown.
void ArrangeWhenShown(wxTopLevelWindow* window, const wxWindow* over, int what,
                      std::function<void()> fit);

#endif  // TULMORA_APPSERVICES_WINDOW_FIT_H
