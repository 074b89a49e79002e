#include "appservices/window_fit.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <wx/choice.h>
#include <wx/combobox.h>
#include <wx/dialog.h>
#include <wx/display.h>
#include <wx/spinctrl.h>
#include <wx/textctrl.h>
#include <wx/toolbar.h>
#include <wx/sizer.h>
#include <wx/toplevel.h>
#include <wx/weakref.h>

#include <algorithm>
#include <utility>

namespace {

wxRect WorkAreaOf(const wxWindow* window) {
  int index = wxDisplay::GetFromWindow(window);
  if (index == wxNOT_FOUND) index = 0;
  return wxDisplay(static_cast<unsigned>(index)).GetClientArea();
}

// The least room above and below a field's text, in DIP.
constexpr int kTextMarginDIP = 6;

// Smaller windows are taken for the toolkit's stand-in size at mapping.
constexpr int kStandInSize = 32;

struct FrameExtents {
  int left = 0, right = 0, top = 0, bottom = 0;
};

// The frame's extents around a top-level window's own area, as the window
// manager put them on the window (_NET_FRAME_EXTENTS, in the X server's
// pixels), in the toolkit's pixels rounded up: a part of a pixel of frame is
// a whole one on the screen. False when the window has no X window or no
// frame yet.
bool FrameExtentsOf(GdkWindow* gdk, FrameExtents& out) {
  if (gdk == nullptr || !GDK_IS_X11_WINDOW(gdk)) return false;
  Display* display = GDK_WINDOW_XDISPLAY(gdk);
  Atom type = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long left_over = 0;
  unsigned char* data = nullptr;
  gdk_x11_display_error_trap_push(gdk_window_get_display(gdk));
  const int status = XGetWindowProperty(
      display, GDK_WINDOW_XID(gdk), XInternAtom(display, "_NET_FRAME_EXTENTS", False), 0, 4, False,
      XA_CARDINAL, &type, &format, &count, &left_over, &data);
  gdk_x11_display_error_trap_pop_ignored(gdk_window_get_display(gdk));
  const bool found =
      status == Success && type == XA_CARDINAL && format == 32 && count == 4 && data != nullptr;
  if (found) {
    const auto* extents = reinterpret_cast<const long*>(data);
    const long scale = std::max(1, gdk_window_get_scale_factor(gdk));
    const auto logical = [scale](long pixels) {
      return static_cast<int>((pixels + scale - 1) / scale);
    };
    out.left = logical(extents[0]);
    out.right = logical(extents[1]);
    out.top = logical(extents[2]);
    out.bottom = logical(extents[3]);
  }
  if (data != nullptr) XFree(data);
  return found;
}

// The frame a window manager gave a shown top-level window (title bar and
// borders included), asked of the X server: where the window's own area is
// on the screen, and the frame's extents around it. The toolkit's own idea
// of the place may be the client area's (a configure event of the window
// manager gives that), so it is not used. False when the window is not
// shown.
bool FrameOnScreen(GdkWindow* gdk, wxRect& frame) {
  if (gdk == nullptr || !GDK_IS_X11_WINDOW(gdk) || !gdk_window_is_visible(gdk)) return false;
  int x = 0;
  int y = 0;
  gdk_window_get_origin(gdk, &x, &y);
  frame = wxRect(x, y, gdk_window_get_width(gdk), gdk_window_get_height(gdk));
  FrameExtents e;
  if (FrameExtentsOf(gdk, e)) {
    frame = wxRect(frame.x - e.left, frame.y - e.top, frame.width + e.left + e.right,
                   frame.height + e.top + e.bottom);
  }
  return true;
}

GdkWindow* GdkWindowOf(const wxWindow* window) {
  GtkWidget* widget = static_cast<GtkWidget*>(window->GetHandle());
  return widget != nullptr ? gtk_widget_get_window(widget) : nullptr;
}

// The toolkit's own boxes (message boxes, the About box) are placed by GTK
// over their parent's client area: once mapped, each is centred frame over
// frame on the window it belongs to, as the program's own dialogs are.
gboolean CentreToolkitBox(GSignalInvocationHint*, guint count, const GValue* values, gpointer) {
  if (count < 1) return TRUE;
  GObject* object = static_cast<GObject*>(g_value_get_object(&values[0]));
  if (object == nullptr || !(GTK_IS_MESSAGE_DIALOG(object) || GTK_IS_ABOUT_DIALOG(object))) {
    return TRUE;
  }
  GtkWindow* box = GTK_WINDOW(object);
  GtkWindow* parent = gtk_window_get_transient_for(box);
  GdkWindow* box_gdk = gtk_widget_get_window(GTK_WIDGET(box));
  if (parent == nullptr || box_gdk == nullptr) return TRUE;
  GdkWindow* parent_gdk = gtk_widget_get_window(GTK_WIDGET(parent));
  wxRect over;
  if (!FrameOnScreen(parent_gdk, over)) return TRUE;
  FrameExtents e;
  FrameExtentsOf(box_gdk, e);
  const wxSize size(gdk_window_get_width(box_gdk) + e.left + e.right,
                    gdk_window_get_height(box_gdk) + e.top + e.bottom);
  GdkMonitor* monitor =
      gdk_display_get_monitor_at_window(gdk_window_get_display(parent_gdk), parent_gdk);
  GdkRectangle work{0, 0, 0, 0};
  if (monitor != nullptr) gdk_monitor_get_workarea(monitor, &work);
  const wxRect area = monitor != nullptr ? wxRect(work.x, work.y, work.width, work.height) : over;
  const wxPoint place = CentredPosition(size, over, area);
  gdk_window_move(box_gdk, place.x, place.y);
  return TRUE;
}

// The rectangle a window takes on the screen: for a top-level window its
// frame, for a control its own rectangle.
wxRect OuterRectOf(const wxWindow* window) {
  wxRect frame;
  if (window->IsTopLevel() && FrameOnScreen(GdkWindowOf(window), frame)) return frame;
  return window->IsTopLevel() ? window->GetRect() : window->GetScreenRect();
}

void CentreWindow(wxTopLevelWindow* window, const wxWindow* over, wxSize size) {
  // A dialog's frame as the window manager has it, rounded up to whole
  // pixels (the toolkit's own figure rounds a scaled frame down, and the
  // window then reaches a pixel past the screen's edge).
  const wxSize frame = FrameDecorationSize(window);
  const wxSize client = window->GetClientSize();
  if (dynamic_cast<wxDialog*>(window) != nullptr && (frame.x > 0 || frame.y > 0) &&
      client.x >= kStandInSize && client.y >= kStandInSize) {
    size = client + frame;
  }
  const bool on_window = over != nullptr && over->IsShownOnScreen() && !over->IsBeingDeleted();
  const wxRect area = WorkAreaOf(on_window ? over : window);
  const wxPoint place = CentredPosition(size, on_window ? OuterRectOf(over) : area, area);
  window->Move(place);
  // A window manager may have put the window elsewhere without the toolkit
  // knowing yet, so the move is also asked of the X server directly.
  GtkWidget* widget = static_cast<GtkWidget*>(window->GetHandle());
  if (widget != nullptr && gtk_widget_get_mapped(widget)) {
    GdkWindow* gdk = gtk_widget_get_window(widget);
    if (gdk != nullptr) gdk_window_move(gdk, place.x, place.y);
  }
}

struct Arrangement {
  wxTopLevelWindow* window = nullptr;
  wxWeakRef<wxWindow> over;
  int what = 0;
  std::function<void()> fit;
  // The size the window had when it was last arranged: a window just
  // mapped may still report the stand-in size the toolkit maps it with.
  wxSize size;
};

void Arrange(Arrangement& arrangement) {
  if ((arrangement.what & kFitWhenShown) != 0) {
    GiveFieldsTheirHeight(arrangement.window);
    if (arrangement.fit) {
      arrangement.fit();
    } else {
      FitWindowToContent(arrangement.window);
    }
  }
  wxSize size = arrangement.window->GetSize();
  if (size.x < kStandInSize || size.y < kStandInSize) size = arrangement.size;
  arrangement.size = size;
  if ((arrangement.what & kCentreWhenShown) != 0) {
    CentreWindow(arrangement.window, arrangement.over.get(), size);
  }
}

gboolean OnMapped(GtkWidget*, GdkEvent*, gpointer data) {
  auto* arrangement = static_cast<Arrangement*>(data);
  if (arrangement->what != 0) {
    Arrange(*arrangement);
    if ((arrangement->what & kArrangeOnlyOnce) != 0) arrangement->what = 0;
  }
  return FALSE;
}

void FreeArrangement(gpointer data, GClosure*) { delete static_cast<Arrangement*>(data); }

}  // namespace

void GiveFieldsTheirHeight(wxWindow* root) {
  if (root == nullptr) return;
  for (wxWindow* child : root->GetChildren()) {
    if (child->IsTopLevel()) continue;
    const auto* text = dynamic_cast<wxTextCtrl*>(child);
    const bool field = (text != nullptr && !text->IsMultiLine()) ||
                       dynamic_cast<wxComboBox*>(child) != nullptr ||
                       dynamic_cast<wxChoice*>(child) != nullptr ||
                       dynamic_cast<wxSpinCtrl*>(child) != nullptr;
    // Only a field the toolkit made lower than its text plus a margin is
    // given GTK's height; at the normal text size fields keep their look.
    if (field && child->GetBestSize().y < child->GetCharHeight() + child->FromDIP(kTextMarginDIP)) {
      GtkWidget* widget = static_cast<GtkWidget*>(child->GetHandle());
      int least = 0;
      int natural = 0;
      if (widget != nullptr) gtk_widget_get_preferred_height(widget, &least, &natural);
      const wxSize min = child->GetMinSize();
      if (least > 0 && min.y < least) {
        child->SetMinSize(wxSize(min.x, least));
        child->InvalidateBestSize();
      }
    } else if (!field) {
      GiveFieldsTheirHeight(child);
    }
  }
}

namespace {

void FindToolbarWidget(GtkWidget* widget, gpointer found) {
  auto** toolbar = static_cast<GtkToolbar**>(found);
  if (*toolbar != nullptr) return;
  if (GTK_IS_TOOLBAR(widget)) {
    *toolbar = GTK_TOOLBAR(widget);
  } else if (GTK_IS_CONTAINER(widget)) {
    gtk_container_forall(GTK_CONTAINER(widget), FindToolbarWidget, found);
  }
}

// The name of packed tool bars, which the style below selects.
constexpr char kPackedToolbarName[] = "tulmora-packed-toolbar";

void AddPackedToolbarStyle() {
  static bool added = false;
  GdkScreen* screen = gdk_screen_get_default();
  if (added || screen == nullptr) return;
  added = true;
  GtkCssProvider* provider = gtk_css_provider_new();
  gtk_css_provider_load_from_data(
      provider, "#tulmora-packed-toolbar button { padding-left: 2px; padding-right: 2px; }", -1,
      nullptr);
  gtk_style_context_add_provider_for_screen(screen, GTK_STYLE_PROVIDER(provider),
                                            GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(provider);
}

}  // namespace

namespace {

// Room beside a caption in a title bar: the window manager's buttons on one
// side, its icon or menu button on the other, and the edges.
constexpr int kCaptionRoom = 2 * 80;

// Before a message box is first laid out: a box narrower than its caption
// is given the caption's width.
gboolean WidenMessageBox(GSignalInvocationHint*, guint count, const GValue* values, gpointer) {
  if (count < 1) return TRUE;
  GObject* object = static_cast<GObject*>(g_value_get_object(&values[0]));
  if (object == nullptr || !GTK_IS_MESSAGE_DIALOG(object)) return TRUE;
  GtkWidget* box = GTK_WIDGET(object);
  const gchar* title = gtk_window_get_title(GTK_WINDOW(box));
  if (title == nullptr || *title == '\0') return TRUE;
  // Measured in the bold face of the box's font, as title bars mostly are.
  PangoLayout* layout = gtk_widget_create_pango_layout(box, title);
  PangoAttrList* bold = pango_attr_list_new();
  pango_attr_list_insert(bold, pango_attr_weight_new(PANGO_WEIGHT_BOLD));
  pango_layout_set_attributes(layout, bold);
  pango_attr_list_unref(bold);
  int text_width = 0;
  pango_layout_get_pixel_size(layout, &text_width, nullptr);
  g_object_unref(layout);
  const int least = MessageBoxWidthForCaption(text_width);
  int width = -1;
  int height = -1;
  gtk_widget_get_size_request(box, &width, &height);
  if (width < least) gtk_widget_set_size_request(box, least, height);
  return TRUE;
}

}  // namespace

int MessageBoxWidthForCaption(int text_width) { return std::max(0, text_width) + kCaptionRoom; }

void WidenMessageBoxesToTheirCaption() {
  static bool added = false;
  if (added) return;
  added = true;
  // The class must exist before its signals can be looked up.
  g_type_ensure(GTK_TYPE_MESSAGE_DIALOG);
  const guint realize = g_signal_lookup("realize", GTK_TYPE_WIDGET);
  if (realize != 0) g_signal_add_emission_hook(realize, 0, WidenMessageBox, nullptr, nullptr);
}

void CentreToolkitBoxesOverTheirWindows() {
  static bool added = false;
  if (added) return;
  added = true;
  g_type_ensure(GTK_TYPE_MESSAGE_DIALOG);
  g_type_ensure(GTK_TYPE_ABOUT_DIALOG);
  const guint map = g_signal_lookup("map-event", GTK_TYPE_WIDGET);
  if (map != 0) g_signal_add_emission_hook(map, 0, CentreToolkitBox, nullptr, nullptr);
}

void* ToolkitToolbar(wxToolBar* toolbar) {
  GtkToolbar* bar = nullptr;
  if (toolbar != nullptr) FindToolbarWidget(static_cast<GtkWidget*>(toolbar->GetHandle()), &bar);
  return bar;
}

void PackToolsClosely(wxToolBar* toolbar) {
  if (toolbar == nullptr) return;
  auto* bar = static_cast<GtkToolbar*>(ToolkitToolbar(toolbar));
  if (bar == nullptr) return;
  AddPackedToolbarStyle();
  gtk_widget_set_name(GTK_WIDGET(bar), kPackedToolbarName);
  const int count = gtk_toolbar_get_n_items(bar);
  for (int i = 0; i < count; ++i) {
    GtkToolItem* item = gtk_toolbar_get_nth_item(bar, i);
    if (item != nullptr && !GTK_IS_SEPARATOR_TOOL_ITEM(item)) gtk_tool_item_set_homogeneous(item, FALSE);
  }
  toolbar->InvalidateBestSize();
}

void FitWindowToContent(wxTopLevelWindow* window) {
  if (window == nullptr || window->GetSizer() == nullptr) return;
  GiveFieldsTheirHeight(window);
  const int width = window->GetClientSize().GetWidth();
  // No layout before the fitting size is known: laid out at a smaller
  // present size, controls would be given less than their minimum.
  window->SetMinSize(wxDefaultSize);
  const wxSize fit = window->GetSizer()->ComputeFittingClientSize(window);
  window->SetMinClientSize(fit);
  window->SetClientSize(std::max(width, fit.GetWidth()), fit.GetHeight());
  window->Layout();
}

wxPoint CentredPosition(const wxSize& size, const wxRect& over, const wxRect& area) {
  int x = over.x + (over.width - size.x) / 2;
  int y = over.y + (over.height - size.y) / 2;
  x = std::max(area.x, std::min(x, area.GetRight() + 1 - size.x));
  y = std::max(area.y, std::min(y, area.GetBottom() + 1 - size.y));
  return wxPoint(x, y);
}

wxSize FrameDecorationSize(const wxTopLevelWindow* window) {
  FrameExtents e;
  if (window == nullptr || !FrameExtentsOf(GdkWindowOf(window), e)) return wxSize(0, 0);
  return wxSize(e.left + e.right, e.top + e.bottom);
}

void CentreWindow(wxTopLevelWindow* window, const wxWindow* over) {
  if (window != nullptr) CentreWindow(window, over, window->GetSize());
}

void RealizeBeforeShowing(wxTopLevelWindow* window) {
  if (window == nullptr) return;
  GtkWidget* widget = static_cast<GtkWidget*>(window->GetHandle());
  if (widget != nullptr && !gtk_widget_get_realized(widget)) gtk_widget_realize(widget);
}

void ArrangeWhenShown(wxTopLevelWindow* window, const wxWindow* over, int what) {
  ArrangeWhenShown(window, over, what, std::function<void()>());
}

void ArrangeWhenShown(wxTopLevelWindow* window, const wxWindow* over, int what,
                      std::function<void()> fit) {
  if (window == nullptr) return;
  auto* arrangement = new Arrangement;
  arrangement->fit = std::move(fit);
  arrangement->window = window;
  arrangement->over = const_cast<wxWindow*>(over);
  arrangement->what = what;
  Arrange(*arrangement);
  GtkWidget* widget = static_cast<GtkWidget*>(window->GetHandle());
  if (widget == nullptr) {
    delete arrangement;
    return;
  }
  g_signal_connect_data(widget, "map-event", G_CALLBACK(OnMapped), arrangement, FreeArrangement,
                        GConnectFlags(0));
}
