// The window tests' check on the toolkit's warnings (tests/support/
// wx_test_main.cpp): it lets through the race inside GTK's own file
// chooser, around a real chooser only, and every other message fails.
#include <glib.h>
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <wx/filedlg.h>

#include <string>

#include "tests/support/ui_wait.h"

namespace {

void LogCritical(const char* domain, const std::string& message) {
  g_log_structured(domain, G_LOG_LEVEL_CRITICAL, "MESSAGE", "%s", message.c_str());
}

const char* const kRaceMessages[] = {
    "gtk_tree_view_get_selection: assertion 'GTK_IS_TREE_VIEW (tree_view)' failed",
    "gtk_tree_selection_unselect_all: assertion 'GTK_IS_TREE_SELECTION (selection)' failed",
    "gtk_tree_view_get_model: assertion 'GTK_IS_TREE_VIEW (tree_view)' failed",
    "gtk_tree_selection_get_mode: assertion 'GTK_IS_TREE_SELECTION (selection)' failed",
    "gtk_tree_selection_get_selected: assertion 'GTK_IS_TREE_SELECTION (selection)' failed",
};

TEST(ToolkitWarningCheck, TheFileChoosersRacePassesAroundARealChooserOnly) {
  // No chooser yet: the same messages are faults.
  for (const char* message : kRaceMessages) {
    EXPECT_NONFATAL_FAILURE(LogCritical("Gtk", message), "the toolkit logged a warning");
  }
  {
    // GTK's chooser, made (and filling its lists) but never shown.
    wxFileDialog chooser(nullptr, "Choose a file", "/usr/share", wxEmptyString, "*",
                         wxFD_OPEN);
    uitest::Settle();
    for (const char* message : kRaceMessages) LogCritical("Gtk", message);
    // Anything else, and the race's words from another library, still fail.
    EXPECT_NONFATAL_FAILURE(
        LogCritical("Gtk",
                    "gtk_widget_set_allocation: assertion '_gtk_widget_get_visible (widget) || "
                    "_gtk_widget_is_toplevel (widget)' failed"),
        "the toolkit logged a warning");
    EXPECT_NONFATAL_FAILURE(
        LogCritical("Gtk", "gtk_tree_view_get_selection: assertion 'tree_view != NULL' failed"),
        "the toolkit logged a warning");
    EXPECT_NONFATAL_FAILURE(LogCritical("Gdk", kRaceMessages[0]), "the toolkit logged a warning");
  }
  uitest::Settle();
  // Just after the chooser went, its late callbacks still pass.
  for (const char* message : kRaceMessages) LogCritical("Gtk", message);
}

}  // namespace
