// A GoogleTest main for window tests: starts a wxWidgets application (on
// the display the test runner gives the process), runs the tests on the GUI
// thread, then shuts the application down. Listing the tests needs no
// display.
//
// A warning or critical message from GTK, GDK, GLib or Pango during a test
// is a fault: the log writer below prints it as usual and fails the running
// test (or the whole run, when it comes outside a test). Messages of the
// toolkit's loadable modules about services the machine lacks (the print
// backends' D-Bus and colord) are only printed. TULMORA_TEST_GTK_WARNINGS=print
// only prints every message.
#include <glib.h>
#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/init.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tests/support/ui_wait.h"

namespace {

class WindowTestApp : public wxApp {
 public:
  bool OnInit() override { return true; }
};

// Whether the message comes from the toolkit itself.
bool IsToolkitDomain(const GLogField* fields, gsize count) {
  static const char* const kDomains[] = {"Gtk", "Gdk", "GLib", "GLib-GObject", "GLib-GIO",
                                         "Pango", "GdkPixbuf", "Atk"};
  for (gsize i = 0; i < count; ++i) {
    if (std::strcmp(fields[i].key, "GLIB_DOMAIN") != 0 || fields[i].length >= 0) continue;
    const char* domain = static_cast<const char*>(fields[i].value);
    for (const char* known : kDomains) {
      if (std::strcmp(domain, known) == 0) return true;
    }
    return false;
  }
  return false;
}

// GTK's search entry, drawn in the moment between showing its clear icon
// (the first character typed) and GTK's next layout pass, which a repaint
// forced by the toolkit can reach on a loaded machine, reports the icon's
// not yet allocated size; the next frame draws it right. Only that message,
// for that widget, is let through.
bool IsTransientSearchEntryDraw(const char* message) {
  return std::strstr(message, "Drawing a gadget with negative dimensions") != nullptr &&
         std::strstr(message, "owner GtkSearchEntry") != nullptr;
}

GLogWriterOutput FailOnWarning(GLogLevelFlags level, const GLogField* fields, gsize count,
                               gpointer data) {
  static const bool fail = [] {
    const char* mode = std::getenv("TULMORA_TEST_GTK_WARNINGS");
    return mode == nullptr || std::strcmp(mode, "print") != 0;
  }();
  if (fail && (level & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING)) != 0 &&
      IsToolkitDomain(fields, count)) {
    const char* domain = "";
    const char* message = "";
    for (gsize i = 0; i < count; ++i) {
      if (std::strcmp(fields[i].key, "GLIB_DOMAIN") == 0 && fields[i].length < 0)
        domain = static_cast<const char*>(fields[i].value);
      if (std::strcmp(fields[i].key, "MESSAGE") == 0 && fields[i].length < 0)
        message = static_cast<const char*>(fields[i].value);
    }
    if (!uitest::IsToleratedToolkitWarning(message) && !IsTransientSearchEntryDraw(message)) {
      ADD_FAILURE() << "the toolkit logged a warning: " << domain << ": " << message;
    }
  }
  return g_log_writer_default(level, fields, count, data);
}

}  // namespace

// At exit LeakSanitizer matches every leak it found against the suppressions
// (support/lsan_suppressions.txt: the caches the GUI libraries keep, named
// by library). With symbols on, it looks up the frames of those leaks
// that lie outside the named libraries (the allocator's, the toolkit
// wrapper's) on the way: 0.6 to 2 s of processor time in each window test
// process, for leaks it then drops by their library's name, which needs no
// symbols. So the window test
// processes make their reports without symbols, into files that
// support/xvfb_run_one names from the program's debug information and prints
// after the test (TULMORA_TEST_SANITIZER_LOG). LSAN_OPTIONS=symbolize=1
// switches symbols back on.
extern "C" const char* __lsan_default_options() { return "symbolize=0"; }
extern "C" __attribute__((weak)) void __sanitizer_set_report_path(const char* path);

// Before the program's other static constructors, so that a fault in one
// of them is reported there too.
__attribute__((constructor(101))) static void ReportSanitizerFindingsToTheLog() {
  const char* report = std::getenv("TULMORA_TEST_SANITIZER_LOG");
  if (report != nullptr && *report != '\0' && __sanitizer_set_report_path != nullptr) {
    __sanitizer_set_report_path(report);
  }
}

wxIMPLEMENT_APP_NO_MAIN(WindowTestApp);

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (::testing::GTEST_FLAG(list_tests)) return RUN_ALL_TESTS();
  g_log_set_writer_func(FailOnWarning, nullptr, nullptr);
  if (!wxEntryStart(argc, argv)) {
    std::fprintf(stderr, "The window tests cannot start: no display?\n");
    return 1;
  }
  wxTheApp->CallOnInit();
  const int result = RUN_ALL_TESTS();
  wxTheApp->OnExit();
  wxEntryCleanup();
  return result;
}
