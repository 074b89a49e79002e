// The toolkit's file chooser ended, or destroyed, while a query of its own
// is still out: a name accepted and being checked, a folder being opened,
// the folder of a chooser never shown being looked up. The chooser's
// listing and its typed name's timer are then still to run.
//
// The query's answer is held back for as long as the test wants: GIO
// delivers an answer in the main context that was the thread's default when
// the query started, so a query started while a context of the test's own
// is pushed waits there until the test runs that context. (On a loaded
// machine the answer comes late by itself; here it comes late every time.)
//
// Each case checks that the chooser outlives its dialog whole while the
// query holds it, that its listing and timer run on it without a warning
// from the toolkit (support/wx_test_main.cpp fails the test on one), and
// that it goes once the answer has come.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <wx/app.h>
#include <wx/frame.h>
#include <wx/timer.h>

#include <filesystem>
#include <memory>
#include <string>

#include "appservices/file_chooser.h"
#include "appservices/lock/unanswered_dialogs.h"
#include "tests/support/temp_dir.h"
#include "tests/support/ui_wait.h"

namespace {

// How the dialog is ended, and what query of the chooser is out then.
enum class Ending {
  // A name is accepted (its check is out), and the lock ends the dialog
  // as it ends every dialog nobody answers.
  kLockWhileTheNameIsChecked,
  // Another folder is being opened when Cancel is pressed.
  kCancelWhileAFolderOpens,
  // Another folder is being opened when the close box is clicked.
  kCloseBoxWhileAFolderOpens,
};

struct ChooserCase {
  const char* name;
  bool folder_chooser;  // FolderChooser, else FileChooser
  long style;           // a FileChooser's
  bool header_bar;      // the dialogs' header bar, as GNOME has it
  Ending ending;
};

void PrintTo(const ChooserCase& c, std::ostream* out) { *out << c.name; }

// A main context of the test's own, pushed as the thread's default around
// what starts a query: the query's answer then waits until Run.
class HeldAnswers {
 public:
  HeldAnswers() : context_(g_main_context_new()) {}
  ~HeldAnswers() {
    while (g_main_context_iteration(context_, FALSE)) {
    }
    g_main_context_unref(context_);
  }
  HeldAnswers(const HeldAnswers&) = delete;
  HeldAnswers& operator=(const HeldAnswers&) = delete;

  template <class Start>
  void Around(Start start) {
    g_main_context_push_thread_default(context_);
    start();
    g_main_context_pop_thread_default(context_);
  }
  // Runs the answers that have come.
  void Run() {
    while (g_main_context_iteration(context_, FALSE)) {
    }
  }

 private:
  GMainContext* context_;
};

// What becomes of a chooser widget: whether it was disposed of (its parts
// destroyed), whether it was freed, and its file list (null once disposed).
class ChooserWatch {
 public:
  void Watch(GtkWidget* chooser) {
    ASSERT_NE(chooser, nullptr);
    chooser_ = chooser;
    g_object_weak_ref(G_OBJECT(chooser), &ChooserWatch::Disposed, this);
    g_object_set_data_full(G_OBJECT(chooser), "test-chooser-watch", this, &ChooserWatch::Freed);
    list_ = FindFirst(chooser, GTK_TYPE_TREE_VIEW);
    ASSERT_NE(list_, nullptr);
    g_object_add_weak_pointer(G_OBJECT(list_), reinterpret_cast<gpointer*>(&list_));
    g_signal_connect(chooser, "selection-changed", G_CALLBACK(&ChooserWatch::SelectionChanged),
                     this);
  }
  ~ChooserWatch() {
    if (list_ != nullptr) {
      g_object_remove_weak_pointer(G_OBJECT(list_), reinterpret_cast<gpointer*>(&list_));
    }
    if (chooser_ != nullptr && !disposed_) {
      g_object_weak_unref(G_OBJECT(chooser_), &ChooserWatch::Disposed, this);
      g_signal_handlers_disconnect_by_data(chooser_, this);
    }
    if (chooser_ != nullptr && !freed_) {
      g_object_steal_data(G_OBJECT(chooser_), "test-chooser-watch");
    }
  }

  // The first widget of the type inside the widget, internal children too.
  static GtkWidget* FindFirst(GtkWidget* widget, GType type) {
    if (G_TYPE_CHECK_INSTANCE_TYPE(widget, type)) return widget;
    if (!GTK_IS_CONTAINER(widget)) return nullptr;
    struct Search {
      GType type;
      GtkWidget* found;
    } search{type, nullptr};
    gtk_container_forall(
        GTK_CONTAINER(widget),
        [](GtkWidget* child, gpointer data) {
          auto* s = static_cast<Search*>(data);
          if (s->found == nullptr) s->found = FindFirst(child, s->type);
        },
        &search);
    return search.found;
  }

  bool disposed() const { return disposed_; }
  bool freed() const { return freed_; }
  // The file list lives and the chooser's listing has given it its model.
  bool Listed() const {
    return list_ != nullptr && gtk_tree_view_get_model(GTK_TREE_VIEW(list_)) != nullptr;
  }
  int selection_changes() const { return selection_changes_; }

 private:
  static void Disposed(gpointer self, GObject*) {
    static_cast<ChooserWatch*>(self)->disposed_ = true;
  }
  static void Freed(gpointer self) { static_cast<ChooserWatch*>(self)->freed_ = true; }
  static void SelectionChanged(GtkWidget*, gpointer self) {
    ++static_cast<ChooserWatch*>(self)->selection_changes_;
  }

  GtkWidget* chooser_ = nullptr;
  GtkWidget* list_ = nullptr;
  bool disposed_ = false;
  bool freed_ = false;
  int selection_changes_ = 0;
};

class FileChooserTeardownTest : public TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    for (const char* folder : {"list", "other"}) {
      std::filesystem::create_directory(Path(folder));
      for (int i = 0; i < 40; ++i) {
        WriteText(Path(folder) + "/file" + std::to_string(i) + ".csv", "a,b\n");
      }
    }
    frame_ = new wxFrame(nullptr, wxID_ANY, "Main", wxPoint(0, 0), wxSize(500, 400));
    frame_->Show();
    ASSERT_TRUE(uitest::WaitUntil([this] { return frame_->IsShownOnScreen(); }));
  }
  void TearDown() override {
    if (header_bar_set_) {
      g_object_set(gtk_settings_get_default(), "gtk-dialogs-use-header", FALSE, nullptr);
    }
    frame_->Destroy();
    uitest::Settle();
    TempDirTest::TearDown();
  }

  // The chooser, once it has let go of what it still had to do and has
  // gone: the held answer comes, and with it the chooser's last holder.
  void ExpectTheChooserGoesOnceTheAnswerComes(HeldAnswers& held, const ChooserWatch& watch) {
    EXPECT_TRUE(uitest::WaitUntil([&] {
      held.Run();
      return watch.freed();
    })) << "the chooser never went";
    EXPECT_TRUE(watch.disposed());
  }

  // The failures reported in this test so far (a toolkit warning is one).
  static int ReportsSoFar() {
    return ::testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count();
  }

  wxFrame* frame_ = nullptr;
  bool header_bar_set_ = false;
};

class FileChooserEndingTest : public FileChooserTeardownTest,
                              public ::testing::WithParamInterface<ChooserCase> {};

TEST_P(FileChooserEndingTest, TheChooserOutlivesItsDialogWholeUntilItsQueryIsAnswered) {
  const ChooserCase& c = GetParam();
  if (c.header_bar) {
    g_object_set(gtk_settings_get_default(), "gtk-dialogs-use-header", TRUE, nullptr);
    header_bar_set_ = true;
  }
  const std::string list = Path("list");
  HeldAnswers held;
  ChooserWatch watch;
  bool ended = false;
  int result = wxID_NONE;
  {
    std::unique_ptr<wxDialog> dialog;
    if (c.folder_chooser) {
      dialog = std::make_unique<FolderChooser>(frame_, "Choose a folder", dir_);
    } else {
      dialog = std::make_unique<FileChooser>(frame_, "Choose a file", dir_, wxEmptyString,
                                             "*.csv", c.style);
    }
    auto* widget = static_cast<GtkWidget*>(dialog->GetHandle());
    ASSERT_TRUE(GTK_IS_FILE_CHOOSER_DIALOG(widget));
    watch.Watch(ChooserWatch::FindFirst(widget, GTK_TYPE_FILE_CHOOSER_WIDGET));
    if (c.header_bar) {
      ASSERT_NE(gtk_dialog_get_header_bar(GTK_DIALOG(widget)), nullptr);
    }
    // The moment the chooser shows the folder "list": its listing has just
    // started (the list gets its model when a timer or the folder read
    // ends), and the query and the ending come then.
    struct Step {
      const ChooserCase* c;
      HeldAnswers* held;
      std::string list;
      std::string other;
      bool* ended;
    } step{&c, &held, list, Path("other"), &ended};
    auto on_folder = +[](GtkFileChooser* chooser, gpointer data) {
      auto* s = static_cast<Step*>(data);
      gchar* folder = gtk_file_chooser_get_current_folder(chooser);
      const bool listing = folder != nullptr && s->list == folder;
      g_free(folder);
      if (!listing || *s->ended) return;
      *s->ended = true;
      GtkDialog* dialog = GTK_DIALOG(chooser);
      switch (s->c->ending) {
        case Ending::kLockWhileTheNameIsChecked:
          // A name typed (its timer runs again), then accepted.
          gtk_file_chooser_set_current_name(chooser, "new.csv");
          s->held->Around([dialog] { gtk_dialog_response(dialog, GTK_RESPONSE_ACCEPT); });
          EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(dialog))) << "the name was not checked";
          EXPECT_TRUE(EndInnermostModalDialog());
          break;
        case Ending::kCancelWhileAFolderOpens:
          s->held->Around([chooser, s] {
            gtk_file_chooser_set_current_folder(chooser, s->other.c_str());
          });
          gtk_dialog_response(dialog, GTK_RESPONSE_CANCEL);
          break;
        case Ending::kCloseBoxWhileAFolderOpens:
          s->held->Around([chooser, s] {
            gtk_file_chooser_set_current_folder(chooser, s->other.c_str());
          });
          gtk_window_close(GTK_WINDOW(dialog));
          break;
      }
    };
    g_signal_connect(widget, "current-folder-changed", G_CALLBACK(on_folder), &step);
    wxDialog* shown = dialog.get();
    wxTheApp->CallAfter([shown, widget, list] {
      if (uitest::WaitUntil([shown] { return shown->IsModal() && shown->IsShownOnScreen(); })) {
        gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(widget), list.c_str());
      }
    });
    // Should the chooser never come to the folder, the test ends it.
    wxTimer guard;
    guard.Bind(wxEVT_TIMER, [shown](wxTimerEvent&) {
      if (shown->IsModal()) shown->EndModal(wxID_ABORT);
    });
    guard.StartOnce(static_cast<int>(uitest::kWaitSeconds * 1000));
    result = dialog->ShowModal();
    guard.Stop();
    g_signal_handlers_disconnect_by_data(widget, &step);
  }
  // The dialog is gone; its chooser is not, while the query holds it.
  ASSERT_TRUE(ended) << "the chooser never showed the folder";
  EXPECT_EQ(result, wxID_CANCEL);
  EXPECT_FALSE(watch.disposed()) << "the chooser was destroyed with its dialog";
  // Its listing runs on a whole chooser (else the toolkit's warnings come,
  // and fail the test).
  const int reports = ReportsSoFar();
  EXPECT_TRUE(uitest::WaitUntil([&] { return ReportsSoFar() > reports || watch.Listed(); }))
      << "the listing never ended";
  EXPECT_FALSE(watch.freed());
  ExpectTheChooserGoesOnceTheAnswerComes(held, watch);
}

INSTANTIATE_TEST_SUITE_P(
    Choosers, FileChooserEndingTest,
    ::testing::Values(
        ChooserCase{"SaveChooserLockedWhileTheNameIsChecked", false,
                    wxFD_SAVE | wxFD_OVERWRITE_PROMPT, false, Ending::kLockWhileTheNameIsChecked},
        ChooserCase{"SaveChooserWithHeaderBarLockedWhileTheNameIsChecked", false,
                    wxFD_SAVE | wxFD_OVERWRITE_PROMPT, true, Ending::kLockWhileTheNameIsChecked},
        ChooserCase{"OpenChooserCancelledWhileAFolderOpens", false,
                    wxFD_OPEN | wxFD_FILE_MUST_EXIST, false, Ending::kCancelWhileAFolderOpens},
        ChooserCase{"FolderChooserClosedWhileAFolderOpens", true, 0, false,
                    Ending::kCloseBoxWhileAFolderOpens}),
    [](const ::testing::TestParamInfo<ChooserCase>& info) { return std::string(info.param.name); });

// A chooser answered without being shown (as the lock answers a dialog
// opened while it ends the others, or a test's hook does): its folder is
// still being looked up, and the timer of its name still runs, when it is
// destroyed.
TEST_F(FileChooserTeardownTest, ANeverShownChooserOutlivesItsDialogUntilItsFolderIsFound) {
  HeldAnswers held;
  ChooserWatch watch;
  held.Around([&] {
    FileChooser chooser(frame_, "Save", Path("list"), "new.csv", "*.csv",
                        wxFD_SAVE | wxFD_OVERWRITE_PROMPT);
    watch.Watch(ChooserWatch::FindFirst(static_cast<GtkWidget*>(chooser.GetHandle()),
                                        GTK_TYPE_FILE_CHOOSER_WIDGET));
  });
  EXPECT_FALSE(watch.disposed()) << "the chooser was destroyed with its dialog";
  // The name's timer ends (it tells of a changed selection) on a whole
  // chooser.
  const int reports = ReportsSoFar();
  EXPECT_TRUE(uitest::WaitUntil(
      [&] { return ReportsSoFar() > reports || watch.selection_changes() > 0; }))
      << "the name's timer never ended";
  EXPECT_FALSE(watch.freed());
  ExpectTheChooserGoesOnceTheAnswerComes(held, watch);
}

// With nothing out, the chooser goes with its dialog, as before.
TEST_F(FileChooserTeardownTest, AQuietChooserGoesWithItsDialog) {
  ChooserWatch watch;
  {
    FileChooser chooser(frame_, "Open", Path("list"), wxEmptyString, "*.csv", wxFD_OPEN);
    watch.Watch(ChooserWatch::FindFirst(static_cast<GtkWidget*>(chooser.GetHandle()),
                                        GTK_TYPE_FILE_CHOOSER_WIDGET));
    ASSERT_TRUE(uitest::WaitUntil([&] { return watch.Listed(); }));
  }
  EXPECT_TRUE(watch.disposed());
  EXPECT_TRUE(watch.freed());
}

}  // namespace
