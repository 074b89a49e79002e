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
//
// One race inside GTK's own file chooser is let through, here and nowhere
// else: a chooser ended (or destroyed unshown) while it is still filling its
// lists asks its already disposed tree view and selection afterwards. Its
// messages pass only while a real GTK file chooser lives in the process or
// shortly after the last one went; every other message stays a failure.
// TULMORA_TEST_LIST_FILE_CHOOSERS=1 names each test that makes a real file
// chooser.
#include <glib.h>
#include <gtk/gtk.h>
#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/init.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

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

// GTK's file choosers made in this process: how many live, and when the
// last one was disposed of (monotonic microseconds, 0 for never).
int g_live_file_choosers = 0;
gint64 g_last_file_chooser_gone = 0;

// How long after the last chooser went its race may still report: its
// pending folder loads and idle handlers run on the next turns of the event
// loop, which a loaded machine can hold back for seconds.
constexpr gint64 kChooserRaceMicroseconds = 60 * G_USEC_PER_SEC;

void FileChooserGone(gpointer, GObject*) {
  --g_live_file_choosers;
  g_last_file_chooser_gone = g_get_monotonic_time();
}

// Every chooser widget is put into its dialog as it is made, shown or not.
gboolean NoteFileChooser(GSignalInvocationHint*, guint count, const GValue* values, gpointer) {
  if (count < 1) return TRUE;
  GObject* object = static_cast<GObject*>(g_value_get_object(&values[0]));
  if (object == nullptr || !GTK_IS_FILE_CHOOSER_WIDGET(object)) return TRUE;
  static GQuark noted = g_quark_from_static_string("tulmora-test-file-chooser");
  if (g_object_get_qdata(object, noted) != nullptr) return TRUE;
  g_object_set_qdata(object, noted, GINT_TO_POINTER(1));
  ++g_live_file_choosers;
  g_object_weak_ref(object, FileChooserGone, nullptr);
  static const bool list = std::getenv("TULMORA_TEST_LIST_FILE_CHOOSERS") != nullptr;
  if (list) {
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    std::fprintf(stderr, "[ chooser  ] a GTK file chooser is made in %s.%s\n",
                 test != nullptr ? test->test_suite_name() : "(no test)",
                 test != nullptr ? test->name() : "");
  }
  return TRUE;
}

void WatchFileChoosers() {
  const guint parent_set = g_signal_lookup("parent-set", GTK_TYPE_WIDGET);
  if (parent_set != 0) {
    g_signal_add_emission_hook(parent_set, 0, NoteFileChooser, nullptr, nullptr);
  }
}

// The messages of the chooser's race: GTK asking a disposed tree view or its
// selection, "<function>: assertion '<check>' failed".
bool IsFileChooserRaceMessage(const std::string& message) {
  static const char* const kFunctions[] = {
      "gtk_tree_view_get_selection", "gtk_tree_view_get_model", "gtk_tree_selection_unselect_all",
      "gtk_tree_selection_get_mode", "gtk_tree_selection_get_selected"};
  static const char* const kChecks[] = {"'GTK_IS_TREE_VIEW (tree_view)' failed",
                                        "'GTK_IS_TREE_SELECTION (selection)' failed"};
  bool function = false;
  for (const char* f : kFunctions) {
    function = function || message.rfind(std::string(f) + ": assertion ", 0) == 0;
  }
  if (!function) return false;
  for (const char* c : kChecks) {
    const std::size_t length = std::strlen(c);
    if (message.size() >= length && message.compare(message.size() - length, length, c) == 0) {
      return true;
    }
  }
  return false;
}

bool IsFileChooserRace(const char* domain, const char* message) {
  if (std::strcmp(domain, "Gtk") != 0 || !IsFileChooserRaceMessage(message)) return false;
  return g_live_file_choosers > 0 ||
         (g_last_file_chooser_gone != 0 &&
          g_get_monotonic_time() - g_last_file_chooser_gone < kChooserRaceMicroseconds);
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
    if (!uitest::IsToleratedToolkitWarning(message) && !IsTransientSearchEntryDraw(message) &&
        !IsFileChooserRace(domain, message)) {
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
  WatchFileChoosers();
  const int result = RUN_ALL_TESTS();
  wxTheApp->OnExit();
  wxEntryCleanup();
  return result;
}
