// The window tests' check on the toolkit's warnings (tests/support/
// wx_test_main.cpp): a message of the toolkit fails the test it comes in,
// around a real file chooser and just after it too. A chooser's late work
// on its freed parts (see appservices/file_chooser.h) is the program's
// fault, not a message to let through.
#include <glib.h>
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <string>

#include "appservices/file_chooser.h"
#include "tests/support/ui_wait.h"

namespace {

void LogCritical(const char* domain, const std::string& message) {
  g_log_structured(domain, G_LOG_LEVEL_CRITICAL, "MESSAGE", "%s", message.c_str());
}

// What GTK says when it works on a freed tree view or its selection.
const char* const kFreedListMessages[] = {
    "gtk_tree_view_get_selection: assertion 'GTK_IS_TREE_VIEW (tree_view)' failed",
    "gtk_tree_selection_unselect_all: assertion 'GTK_IS_TREE_SELECTION (selection)' failed",
    "gtk_tree_view_set_model: assertion 'GTK_IS_TREE_VIEW (tree_view)' failed",
    "gtk_tree_view_column_set_title: assertion 'GTK_IS_TREE_VIEW_COLUMN (tree_column)' failed",
};

void ExpectEachFails() {
  for (const char* message : kFreedListMessages) {
    EXPECT_NONFATAL_FAILURE(LogCritical("Gtk", message), "the toolkit logged a warning");
  }
}

TEST(ToolkitWarningCheck, AToolkitMessageFailsAroundAFileChooserToo) {
  ExpectEachFails();
  {
    // GTK's chooser, made (and filling its lists) but never shown.
    FileChooser chooser(nullptr, "Choose a file", "/usr/share", wxEmptyString, "*", wxFD_OPEN);
    uitest::Settle();
    ExpectEachFails();
    EXPECT_NONFATAL_FAILURE(LogCritical("Gdk", kFreedListMessages[0]),
                            "the toolkit logged a warning");
  }
  uitest::Settle();
  ExpectEachFails();
}

}  // namespace
