// A library the journeys preload into the real tulmora program to see its
// windows from inside, as a user sees them, without a line of test code in
// the program itself. Every quarter of a second it looks at each shown,
// titled top-level window and writes what it finds into
// $TULMORA_LAYOUT_PROBE_DIR/<title>.txt (rewritten only when it changes):
//
//   size <width> <height>
//   <problem>...
//
// A problem is a control that reaches outside its window, two controls of
// one panel that cover each other, or a text label lower or narrower than
// its text. Controls inside a scrolled area are left out (they scroll into
// view), and so are the pages a notebook does not show.
#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Control {
  GtkWidget* widget;
  GdkRectangle rect;  // in the window's coordinates
};

std::string Describe(GtkWidget* widget) {
  std::string text = G_OBJECT_TYPE_NAME(widget);
  if (GTK_IS_LABEL(widget)) {
    text += " \"" + std::string(gtk_label_get_text(GTK_LABEL(widget))) + "\"";
  } else if (GTK_IS_BUTTON(widget) && gtk_button_get_label(GTK_BUTTON(widget)) != nullptr) {
    text += " \"" + std::string(gtk_button_get_label(GTK_BUTTON(widget))) + "\"";
  }
  return text;
}

std::string Rect(const GdkRectangle& r) {
  std::ostringstream out;
  out << r.width << "x" << r.height << "+" << r.x << "+" << r.y;
  return out.str();
}

bool InWindow(GtkWidget* widget, GtkWidget* window, GdkRectangle& rect) {
  GtkAllocation a;
  gtk_widget_get_allocation(widget, &a);
  int x = 0;
  int y = 0;
  if (!gtk_widget_translate_coordinates(widget, window, 0, 0, &x, &y)) return false;
  rect = {x, y, a.width, a.height};
  return true;
}

bool Overlap(const GdkRectangle& a, const GdkRectangle& b) {
  // A pixel's touch is no overlap: themes draw focus rings a little outside.
  constexpr int kSlack = 1;
  return a.x + kSlack < b.x + b.width && b.x + kSlack < a.x + a.width &&
         a.y + kSlack < b.y + b.height && b.y + kSlack < a.y + a.height;
}

// wxWidgets puts each control of a panel into the panel's own container.
bool IsPanelContainer(GtkWidget* widget) {
  return std::strcmp(G_OBJECT_TYPE_NAME(widget), "wxPizza") == 0;
}

struct Walk {
  GtkWidget* window;
  int width;
  int height;
  std::vector<std::string> problems;
};

void Visit(GtkWidget* widget, Walk& walk);

void VisitChild(GtkWidget* child, gpointer data) { Visit(child, *static_cast<Walk*>(data)); }

void CheckLabel(GtkWidget* widget, const GdkRectangle& rect, Walk& walk) {
  GtkLabel* label = GTK_LABEL(widget);
  if (gtk_label_get_ellipsize(label) != PANGO_ELLIPSIZE_NONE) return;
  if (*gtk_label_get_text(label) == '\0') return;
  int least_height = 0;
  int natural_height = 0;
  gtk_widget_get_preferred_height_for_width(widget, rect.width, &least_height, &natural_height);
  if (rect.height < least_height) {
    walk.problems.push_back("label cut in height: " + Describe(widget) + " " + Rect(rect) +
                            " needs " + std::to_string(least_height));
  }
  if (!gtk_label_get_line_wrap(label)) {
    int least_width = 0;
    int natural_width = 0;
    gtk_widget_get_preferred_width(widget, &least_width, &natural_width);
    if (rect.width < least_width) {
      walk.problems.push_back("label cut in width: " + Describe(widget) + " " + Rect(rect) +
                              " needs " + std::to_string(least_width));
    }
  }
}

void Visit(GtkWidget* widget, Walk& walk) {
  if (!gtk_widget_is_drawable(widget)) return;
  // What scrolls may lie outside; the scrolled area itself is checked.
  const bool scrolls = GTK_IS_SCROLLED_WINDOW(widget) || GTK_IS_VIEWPORT(widget);
  GdkRectangle rect;
  if (widget != walk.window && InWindow(widget, walk.window, rect)) {
    if (rect.x < 0 || rect.y < 0 || rect.x + rect.width > walk.width ||
        rect.y + rect.height > walk.height) {
      walk.problems.push_back("outside the window: " + Describe(widget) + " " + Rect(rect));
    }
    if (GTK_IS_LABEL(widget)) CheckLabel(widget, rect, walk);
  }
  if (IsPanelContainer(widget)) {
    // The panel's own controls must not cover each other (a group box's
    // frame holds others by design).
    std::vector<Control> controls;
    GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
    for (GList* l = children; l != nullptr; l = l->next) {
      GtkWidget* child = GTK_WIDGET(l->data);
      GdkRectangle r;
      if (!gtk_widget_is_drawable(child) || GTK_IS_FRAME(child)) continue;
      if (!InWindow(child, walk.window, r) || r.width <= 1 || r.height <= 1) continue;
      controls.push_back({child, r});
    }
    g_list_free(children);
    for (size_t i = 0; i < controls.size(); ++i) {
      for (size_t j = i + 1; j < controls.size(); ++j) {
        if (Overlap(controls[i].rect, controls[j].rect)) {
          walk.problems.push_back("controls cover each other: " + Describe(controls[i].widget) +
                                  " " + Rect(controls[i].rect) + " and " +
                                  Describe(controls[j].widget) + " " + Rect(controls[j].rect));
        }
      }
    }
  }
  if (scrolls || !GTK_IS_CONTAINER(widget)) return;
  gtk_container_forall(GTK_CONTAINER(widget), VisitChild, &walk);
}

std::string FileName(const char* title) {
  std::string name;
  for (const char* c = title; *c != '\0'; ++c) {
    const bool plain = (*c >= 'a' && *c <= 'z') || (*c >= 'A' && *c <= 'Z') ||
                       (*c >= '0' && *c <= '9') || *c == '-' || *c == '.';
    name += plain ? *c : '_';
  }
  return name + ".txt";
}

std::map<std::string, std::string>& Written() {
  static std::map<std::string, std::string> written;
  return written;
}

gboolean Look(gpointer) {
  const char* dir = std::getenv("TULMORA_LAYOUT_PROBE_DIR");
  if (dir == nullptr || gdk_display_get_default() == nullptr) return G_SOURCE_CONTINUE;
  GList* windows = gtk_window_list_toplevels();
  for (GList* l = windows; l != nullptr; l = l->next) {
    GtkWidget* widget = GTK_WIDGET(l->data);
    GtkWindow* window = GTK_WINDOW(widget);
    const char* title = gtk_window_get_title(window);
    if (title == nullptr || *title == '\0' || !gtk_widget_get_mapped(widget) ||
        gtk_window_get_window_type(window) != GTK_WINDOW_TOPLEVEL) {
      continue;
    }
    Walk walk;
    walk.window = widget;
    walk.width = gtk_widget_get_allocated_width(widget);
    walk.height = gtk_widget_get_allocated_height(widget);
    Visit(widget, walk);
    std::string report =
        "size " + std::to_string(walk.width) + " " + std::to_string(walk.height) + "\n";
    for (const std::string& p : walk.problems) report += p + "\n";
    const std::string path = std::string(dir) + "/" + FileName(title);
    std::string& last = Written()[path];
    if (last == report) continue;
    last = report;
    const std::string part = path + ".part";
    if (FILE* f = std::fopen(part.c_str(), "w")) {
      std::fwrite(report.data(), 1, report.size(), f);
      std::fclose(f);
      std::rename(part.c_str(), path.c_str());
    }
  }
  g_list_free(windows);
  return G_SOURCE_CONTINUE;
}

__attribute__((constructor)) void StartProbe() {
  // Only this process: the programs it starts (the About box asks
  // lsb_release about the system) run without the probe.
  unsetenv("LD_PRELOAD");
  if (std::getenv("TULMORA_LAYOUT_PROBE_DIR") != nullptr) g_timeout_add(250, Look, nullptr);
}

}  // namespace
