// The automatic lock while a mouse button is held on a document window.
//
// Real X input (XTest through wxUIActionSimulator) presses a button on the
// document's notebook tab, the grid's scroll bar thumb, a column border or
// a grid cell, and moves the pointer with the button held: the notebook,
// the grid or the scroll bar takes the mouse as it does for a drag. The lock
// then comes (nobody has touched the program for the lock time) and closes
// the document window under the held button. Afterwards the button comes
// up, File > Open Database (Ctrl+O) shows its dialog, and a click on the
// menu bar opens a menu: no window that is gone is asked about the mouse
// any more (the process would end with a sanitizer report), and no click is
// swallowed.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <wx/aui/auibook.h>
#include <wx/grid.h>
#include <wx/menu.h>
#include <wx/uiaction.h>

#include <functional>
#include <string>
#include <vector>

#include "app/activity_clock.h"
#include "appservices/lock/pointer_release.h"
#include "dialogs/database/unlock_dialog.h"
#include "document/grid/crypt_db_grid.h"
#include "tests/app/main_window_test_base.h"
#include "tests/support/ui_wait.h"

namespace {

class LockDuringDragTest;

struct DragCase {
  const char* name;
  // Where the button goes down and where the pointer goes with it held
  // (screen coordinates).
  std::function<void(LockDuringDragTest&, wxPoint* from, wxPoint* to)> where;
};

void PrintTo(const DragCase& c, std::ostream* out) { *out << c.name; }

class LockDuringDragTest : public apptest::MainWindowTestBase,
                           public ::testing::WithParamInterface<DragCase> {
 public:
  void SetUp() override {
    MainWindowTestBase::SetUp();
    frame_position_ = wxPoint(0, 0);
    frame_size_ = wxSize(1000, 700);
    StartBare([](AppSettings& settings) { settings.AutoLockMinutes = 1; });
    std::vector<std::string> titles;
    for (int i = 0; i < 80; ++i) titles.push_back("Record " + std::to_string(100 + i));
    vault_ = MakeDatabase("vault", key_, Samples(titles));
    document_ = Open(vault_, key_);
    ASSERT_NE(document_, nullptr);
    grid_ = document_->grid_frame->grid;
    frame_->Raise();
    uitest::Settle();
  }

  void TearDown() override {
    // A failed case may leave the button down.
    if (button_down_) {
      wxUIActionSimulator().MouseUp();
      uitest::Settle();
    }
    MainWindowTestBase::TearDown();
  }

  // The document's tab in the notebook's tab row.
  void Tab(wxPoint* from, wxPoint* to) {
    wxAuiTabCtrl* tabs = frame_->GetNotebook()->GetActiveTabCtrl();
    ASSERT_NE(tabs, nullptr);
    const wxRect row = tabs->GetScreenRect();
    *from = wxPoint(row.x + 40, row.y + row.height / 2);
    *to = *from + wxPoint(120, 0);
  }

  // The thumb of the grid's vertical scroll bar.
  void ScrollBarThumb(wxPoint* from, wxPoint* to) {
    GtkRange* bar = grid_->m_scrollBar[wxWindow::ScrollDir_Vert];
    ASSERT_NE(bar, nullptr);
    ASSERT_TRUE(gtk_widget_get_visible(GTK_WIDGET(bar))) << "the grid shows no scroll bar";
    int start = 0, end = 0;
    gtk_range_get_slider_range(bar, &start, &end);
    ASSERT_GT(end, start);
    GtkAllocation a;
    gtk_widget_get_allocation(GTK_WIDGET(bar), &a);
    int x = 0, y = 0;
    gdk_window_get_origin(gtk_widget_get_window(GTK_WIDGET(bar)), &x, &y);
    *from = wxPoint(x + a.x + a.width / 2, y + a.y + (start + end) / 2);
    *to = *from + wxPoint(0, 40);
  }

  // The border between the first and second column labels.
  void ColumnBorder(wxPoint* from, wxPoint* to) {
    wxWindow* labels = grid_->GetGridColLabelWindow();
    const wxRect cell = grid_->CellToRect(0, 0);
    int x = 0, y = 0;
    grid_->CalcScrolledPosition(cell.GetRight() + 1, 0, &x, &y);
    *from = labels->ClientToScreen(wxPoint(x, labels->GetClientSize().y / 2));
    *to = *from + wxPoint(60, 0);
  }

  // From one cell to another, selecting the cells between.
  void CellSelection(wxPoint* from, wxPoint* to) {
    *from = CellCentre(1, 1);
    *to = CellCentre(4, 3);
  }

  wxPoint CellCentre(int row, int col) {
    const wxRect cell = grid_->CellToRect(row, col);
    int x = 0, y = 0;
    grid_->CalcScrolledPosition(cell.x + cell.width / 2, cell.y + cell.height / 2, &x, &y);
    return grid_->GetGridWindow()->ClientToScreen(wxPoint(x, y));
  }

  // The automatic lock as its timer fires it after two idle minutes.
  void FireAutoLock() {
    frame_->SetLastActivity(ActivityClockNow() - 120);
    wxTimerEvent tick(*frame_->AutoLockTimer());
    frame_->GetEventHandler()->ProcessEvent(tick);
  }

  SecureBuffer key_ = doctest::MakeKey(0x44);
  std::string vault_;
  CryptDBDocument* document_ = nullptr;
  wxGrid* grid_ = nullptr;
  bool button_down_ = false;
  apptest::DialogAnswers answers_{apptest::DialogAnswers::Unqueued::kCancel};
};

TEST_P(LockDuringDragTest, TheWindowStaysWholeAfterTheLock) {
  wxPoint from, to;
  GetParam().where(*this, &from, &to);
  if (HasFatalFailure()) return;

  // The button goes down and the pointer moves with it held, in steps as a
  // hand moves it.
  wxUIActionSimulator sim;
  sim.MouseMove(from);
  uitest::Settle();
  sim.MouseDown();
  button_down_ = true;
  uitest::Settle();
  for (int step = 1; step <= 6; ++step) {
    sim.MouseMove(from + (to - from) * step / 6);
    uitest::Settle();
  }
  EXPECT_TRUE(PointerHeld()) << "the drag did not take the mouse";

  // Nobody moves for the lock time: the lock closes the document under the
  // held button.
  FireAutoLock();
  ASSERT_TRUE(uitest::WaitUntil([] { return TheOpenDocumentList().empty(); }))
      << "not locked";
  EXPECT_FALSE(PointerHeld());

  // The button comes up.
  sim.MouseUp();
  button_down_ = false;
  uitest::Settle();

  // Ctrl+O: the Unlock Database dialog opens and is cancelled.
  bool unlock_shown = false;
  answers_.Queue([&unlock_shown](wxDialog* dialog) {
    auto* unlock = dynamic_cast<UnlockDialog*>(dialog);
    EXPECT_NE(unlock, nullptr) << dialog->GetTitle();
    if (unlock == nullptr) return static_cast<int>(wxID_CANCEL);
    wxTheApp->CallAfter([unlock, &unlock_shown] {
      unlock_shown = uitest::WaitUntil([unlock] { return unlock->IsModal() && unlock->IsShownOnScreen(); });
      uitest::Settle();
      if (unlock->IsModal()) unlock->EndModal(wxID_CANCEL);
    });
    return apptest::DialogAnswers::kShowForReal;
  });
  frame_->Raise();
  frame_->SetFocus();
  uitest::Settle();
  sim.MouseMove(frame_->GetScreenRect().GetPosition() + wxPoint(500, 400));
  sim.MouseClick();
  uitest::Settle();
  sim.Char('O', wxMOD_CONTROL);
  ASSERT_TRUE(uitest::WaitUntil([&unlock_shown] { return unlock_shown; }))
      << "Ctrl+O opened no dialog: " << answers_.Describe();
  uitest::Settle();

  // A click on the menu bar's first title opens its menu.
  bool menu_opened = false;
  bool menu_closed = false;
  frame_->Bind(wxEVT_MENU_OPEN, [&menu_opened](wxMenuEvent& event) {
    menu_opened = true;
    event.Skip();
  });
  frame_->Bind(wxEVT_MENU_CLOSE, [&menu_closed](wxMenuEvent& event) {
    menu_closed = true;
    event.Skip();
  });
  const wxRect bar = frame_->GetMenuBar()->GetScreenRect();
  sim.MouseMove(bar.x + 20, bar.y + bar.height / 2);
  uitest::Settle();
  sim.MouseClick();
  EXPECT_TRUE(uitest::WaitUntil([&menu_opened] { return menu_opened; }, 10))
      << "a click on the menu bar opened no menu";
  sim.Char(WXK_ESCAPE);
  if (menu_opened) {
    EXPECT_TRUE(uitest::WaitUntil([&menu_closed] { return menu_closed; }));
  }
  uitest::Settle();
}

std::vector<DragCase> Cases() {
  return {
      {"NotebookTab", [](LockDuringDragTest& t, wxPoint* a, wxPoint* b) { t.Tab(a, b); }},
      {"GridScrollBarThumb",
       [](LockDuringDragTest& t, wxPoint* a, wxPoint* b) { t.ScrollBarThumb(a, b); }},
      {"ColumnBorder", [](LockDuringDragTest& t, wxPoint* a, wxPoint* b) { t.ColumnBorder(a, b); }},
      {"CellSelection",
       [](LockDuringDragTest& t, wxPoint* a, wxPoint* b) { t.CellSelection(a, b); }},
  };
}

std::string CaseName(const ::testing::TestParamInfo<DragCase>& info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(HeldButton, LockDuringDragTest, ::testing::ValuesIn(Cases()), CaseName);

}  // namespace
