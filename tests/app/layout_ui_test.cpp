// The layout of every dialog and of the main window as a user sees it:
// each window inside the screen's work area, every control visible, at
// least its minimum size (fields at least as tall as their text), inside
// its window and clear of the other controls; the grid's text readable on
// its rows. scripts/test also runs these under a window manager, in the
// dark theme and at 1.5 times the text size.
#include <gtest/gtest.h>

#include <chrono>
#include <gtk/gtk.h>

#include <wx/anybutton.h>
#include <wx/bookctrl.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/combobox.h>
#include <wx/spinctrl.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/collpane.h>
#include <wx/display.h>
#include <wx/gauge.h>
#include <wx/msgdlg.h>
#include <wx/statbmp.h>
#include <wx/grid.h>
#include <wx/scrolwin.h>
#include <wx/statbox.h>
#include <wx/statline.h>
#include <wx/statusbr.h>
#include <wx/srchctrl.h>
#include <wx/toolbar.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/colour_contrast.h"
#include "app/main_frame.h"
#include "app/window_placement.h"
#include "appservices/window_fit.h"
#include "app/record_browse_commands.h"
#include "cmdbuilder/command_builder_dialog.h"
#include "dialogs/database/adduser_panel.h"
#include "dialogs/database/new_database_panel.h"
#include "dialogs/database/unlock_dialog.h"
#include "dialogs/password/generate_password_dialog.h"
#include "dialogs/preferences/edit_tab_panel.h"
#include "dialogs/record/display_panel.h"
#include "dialogs/record/find_panel.h"
#include "dialogs/record/add_panel.h"
#include "dialogs/record/change_panel.h"
#include "dialogs/record/record_dialogs.h"
#include "dialogs/security/self_destruct_dialog.h"
#include "document/grid/crypt_db_grid.h"
#include "document/window/crypt_db_document.h"
#include "document/window/details_pane.h"
#include "tests/app/main_window_test_base.h"
#include "tests/document/document_test_database.h"
#include "tests/support/screenshot.h"
#include "tests/support/ui_wait.h"

namespace {

std::string Describe(const wxWindow* w) {
  std::ostringstream out;
  out << w->GetClassInfo()->GetClassName() << " \"" << w->GetName() << "\"";
  if (!w->GetLabel().empty()) out << " (" << w->GetLabel() << ")";
  return out.str();
}

std::string Rect(const wxRect& r) {
  std::ostringstream out;
  out << r.x << "," << r.y << " " << r.width << "x" << r.height;
  return out.str();
}

// A window whose children are laid out by it and checked on their own.
bool IsContainer(wxWindow* w) {
  if (dynamic_cast<wxGrid*>(w) != nullptr) return false;
  if (dynamic_cast<wxBookCtrlBase*>(w) != nullptr || dynamic_cast<wxCollapsiblePane*>(w) != nullptr ||
      dynamic_cast<wxStaticBox*>(w) != nullptr) {
    return true;
  }
  if (dynamic_cast<wxControl*>(w) != nullptr) return false;
  return !w->GetChildren().empty();
}

// Inside a scrolled area a control may be scrolled out of sight.
bool InScrolledArea(wxWindow* w, wxWindow* top) {
  for (wxWindow* p = w->GetParent(); p != nullptr && p != top; p = p->GetParent()) {
    if (dynamic_cast<wxScrolledWindow*>(p) != nullptr) return true;
  }
  return false;
}

// A control of one line of text: a button, label, choice, single-line
// field, check box or spin control.
bool IsOneLine(wxWindow* c) {
  if (auto* text = dynamic_cast<wxTextCtrl*>(c)) return !text->IsMultiLine();
  return dynamic_cast<wxAnyButton*>(c) != nullptr || dynamic_cast<wxStaticText*>(c) != nullptr ||
         dynamic_cast<wxChoice*>(c) != nullptr || dynamic_cast<wxComboBox*>(c) != nullptr ||
         dynamic_cast<wxCheckBox*>(c) != nullptr || dynamic_cast<wxSpinCtrl*>(c) != nullptr;
}

void CollectControls(wxWindow* w, std::vector<wxWindow*>& out) {
  for (wxWindow* child : w->GetChildren()) {
    if (child->IsTopLevel() || !child->IsShown()) continue;
    if (IsContainer(child)) {
      CollectControls(child, out);
    } else {
      out.push_back(child);
    }
  }
}

// Where the window and its controls are on the screen.
std::vector<wxRect> Geometry(wxTopLevelWindow* window) {
  std::vector<wxWindow*> controls;
  CollectControls(window, controls);
  std::vector<wxRect> rects = {window->GetRect(), wxRect(window->GetClientSize())};
  for (wxWindow* c : controls) rects.push_back(c->GetScreenRect());
  return rects;
}

// Waits until a window manager has framed, sized and placed the window and
// the toolkit has laid it out: the geometry stays the same over three
// rounds of events and for at least half a second (on a loaded machine the
// window manager's answer may come after several quiet rounds).
bool WaitForSteadyGeometry(wxTopLevelWindow* window) {
  std::vector<wxRect> last;
  int same = 0;
  auto changed = std::chrono::steady_clock::now();
  return uitest::WaitUntil([&] {
    uitest::Settle(2.0);
    std::vector<wxRect> now = Geometry(window);
    if (now == last) {
      ++same;
    } else {
      same = 0;
      changed = std::chrono::steady_clock::now();
    }
    last.swap(now);
    return same >= 3 && std::chrono::steady_clock::now() - changed >= std::chrono::milliseconds(500);
  });
}

// The checks of one shown window; name says which in a failure.
void ExpectLaidOut(wxTopLevelWindow* window, const std::string& name) {
  SCOPED_TRACE(name);
  ASSERT_TRUE(window->IsShownOnScreen());
  EXPECT_TRUE(WaitForSteadyGeometry(window)) << "the window kept changing";
  int index = wxDisplay::GetFromWindow(window);
  if (index == wxNOT_FOUND) index = 0;
  const wxRect area = wxDisplay(static_cast<unsigned>(index)).GetClientArea();
  const wxRect outer = window->GetRect();
  EXPECT_TRUE(area.Contains(outer)) << "the window " << Rect(outer)
                                    << " is not inside the work area " << Rect(area);
  // The window's own rectangle on the screen (tool and status bars lie
  // outside a frame's client area).
  const wxRect client = window->GetRect();
  std::vector<wxWindow*> controls;
  CollectControls(window, controls);
  EXPECT_FALSE(controls.empty());
  std::vector<wxRect> rects;
  for (wxWindow* c : controls) {
    const wxRect r = c->GetScreenRect();
    rects.push_back(r);
    const std::string what = Describe(c);
    EXPECT_TRUE(c->IsShownOnScreen()) << what;
    if (dynamic_cast<wxStaticLine*>(c) == nullptr) {
      EXPECT_GE(r.width, 4) << what << " is too narrow to see";
      EXPECT_GE(r.height, 4) << what << " is too flat to see";
    }
    const wxSize least = c->GetMinSize();
    if (least.x > 0) {
      EXPECT_GE(r.width, least.x) << what << " is narrower than its minimum";
    }
    if (least.y > 0) {
      EXPECT_GE(r.height, least.y) << what << " is lower than its minimum";
    }
    // Fields, buttons and labels are at least as tall as their text.
    if (IsOneLine(c)) {
      // A field, button or choice has a frame around its line of text
      // (a label is only its text, measured by the toolkit itself).
      const bool label = dynamic_cast<wxStaticText*>(c) != nullptr ||
                         dynamic_cast<wxCheckBox*>(c) != nullptr;
      if (!label) {
        EXPECT_GE(r.height, c->GetCharHeight() + c->FromDIP(4))
            << what << " is lower than its text at " << Rect(r);
      }
    }
    if (!InScrolledArea(c, window)) {
      EXPECT_TRUE(client.Contains(r)) << what << " at " << Rect(r) << " is not inside the window "
                                      << Rect(client);
    }
  }
  for (size_t i = 0; i < controls.size(); ++i) {
    // A control in a scrolled area may lie under the area's edge, clipped.
    if (InScrolledArea(controls[i], window)) continue;
    for (size_t j = i + 1; j < controls.size(); ++j) {
      if (InScrolledArea(controls[j], window)) continue;
      if (rects[i].Intersects(rects[j])) {
        const wxRect both = rects[i].Intersect(rects[j]);
        // A pixel of shared border is how some themes draw joined controls.
        if (both.width <= 1 || both.height <= 1) continue;
        ADD_FAILURE() << Describe(controls[i]) << " at " << Rect(rects[i]) << " overlaps "
                      << Describe(controls[j]) << " at " << Rect(rects[j]);
      }
    }
  }
  if (test_screenshot::Folder() != nullptr) {
    EXPECT_TRUE(test_screenshot::Save(test_screenshot::PathOf("layout_" + name + ".png")));
  }
}

using uitest::Contrast;

// The rectangle of w's client area on the screen.
wxRect ClientOnScreen(wxWindow* w) {
  return wxRect(w->ClientToScreen(wxPoint(0, 0)), w->GetClientSize());
}

// The details pane scrolls only up and down: every control in it must fit
// its width, and the buttons at its end show whole once scrolled to.
void ExpectDetailsPaneWhole(DetailsPane* pane, const std::string& name) {
  SCOPED_TRACE(name);
  ASSERT_NE(pane, nullptr);
  ASSERT_TRUE(uitest::WaitUntil([pane] { return pane->HasControls() && pane->ShownRow() >= 0; }));
  pane->Scroll(0, pane->GetVirtualSize().y);
  uitest::Settle();
  const wxRect visible = ClientOnScreen(pane);
  std::vector<wxWindow*> controls;
  CollectControls(pane, controls);
  for (wxWindow* c : controls) {
    const wxRect r = c->GetScreenRect();
    EXPECT_TRUE(r.x >= visible.x && r.GetRight() <= visible.GetRight())
        << Describe(c) << " at " << Rect(r) << " is wider than the pane " << Rect(visible);
  }
  for (int id : {kEditButtonId, kCopyAsCommandButtonId}) {
    wxWindow* button = pane->FindWindow(id);
    ASSERT_NE(button, nullptr) << id;
    const wxRect r = button->GetScreenRect();
    EXPECT_TRUE(button->IsShownOnScreen()) << Describe(button);
    EXPECT_TRUE(visible.Contains(r)) << Describe(button) << " at " << Rect(r)
                                     << " is not whole in the pane " << Rect(visible);
    EXPECT_GE(r.width, button->GetBestSize().x) << Describe(button) << " is narrower than its text";
  }
  if (test_screenshot::Folder() != nullptr) {
    EXPECT_TRUE(test_screenshot::Save(test_screenshot::PathOf("layout_" + name + ".png")));
  }
}

// Every tool of the tool bar on the bar itself, none only behind its
// overflow arrow; the status fields and the search box wide enough for
// their texts.
void ExpectBarsWhole(MainFrame* frame, CryptDBDocument* document) {
  wxToolBar* tools = frame->GetToolBar();
  ASSERT_NE(tools, nullptr);
  auto* bar = static_cast<GtkToolbar*>(ToolkitToolbar(tools));
  ASSERT_NE(bar, nullptr);
  const int count = gtk_toolbar_get_n_items(bar);
  EXPECT_EQ(static_cast<size_t>(count), tools->GetToolsCount());
  for (int i = 0; i < count; ++i) {
    GtkWidget* item = GTK_WIDGET(gtk_toolbar_get_nth_item(bar, i));
    const wxToolBarToolBase* tool = tools->GetToolByPos(i);
    const std::string what = tool != nullptr ? tool->GetLabel().utf8_string() : std::to_string(i);
    EXPECT_TRUE(gtk_widget_get_child_visible(item) && gtk_widget_get_mapped(item))
        << "the tool " << what << " is only behind the overflow arrow";
  }

  frame->UpdateStatusBar();
  wxStatusBar* status = frame->GetStatusBar();
  ASSERT_NE(status, nullptr);
  ASSERT_EQ(status->GetFieldsCount(), 5);
  const std::vector<std::vector<wxString>> texts = {
      {},
      {},
      {status->GetStatusText(2), "9999 records"},
      {status->GetStatusText(3), "Format v1 (upgrade)"},
      {status->GetStatusText(4), "Auto-lock in 59:59", "Auto-lock off"},
  };
  for (int field = 1; field < 5; ++field) {
    wxRect rect;
    ASSERT_TRUE(status->GetFieldRect(field, rect));
    // The last field's text ends at the size grip, as wide as the bar is
    // high.
    if (field == 4 && status->HasFlag(wxSTB_SIZEGRIP)) rect.width -= status->GetClientSize().y;
    for (const wxString& text : texts[static_cast<size_t>(field)]) {
      EXPECT_LE(status->GetTextExtent(text).x + status->FromDIP(4), rect.width)
          << "status field " << field << " is too narrow for \"" << text << "\"";
    }
  }
  EXPECT_FALSE(status->GetStatusText(2).empty()) << "no record count with a database open";

  wxSearchCtrl* search = document->search_box;
  ASSERT_NE(search, nullptr);
  GtkWidget* entry = static_cast<GtkWidget*>(search->GetHandle());
  ASSERT_TRUE(entry != nullptr && GTK_IS_ENTRY(entry));
  GdkRectangle area;
  gtk_entry_get_text_area(GTK_ENTRY(entry), &area);
  const wxString hint = search->GetDescriptiveText();
  EXPECT_GE(area.width, search->GetTextExtent(hint).x)
      << "the search box's text area is narrower than its hint \"" << hint << "\"";
}

// What the poll below saw of the toolkit's message box.
struct MessageBoxSeen {
  bool answered = false;
  int width = 0;       // the box's width once steady
  int same = 0;        // polls the width has stayed the same
  int least = 0;       // the width its caption needs
  std::string title;
};

// Polls for a shown message box of the toolkit; once its width has stayed
// the same for three polls, notes it (with a picture) and answers No.
gboolean MeasureMessageBox(gpointer data) {
  auto* seen = static_cast<MessageBoxSeen*>(data);
  if (seen->answered) return G_SOURCE_CONTINUE;
  GList* windows = gtk_window_list_toplevels();
  for (GList* l = windows; l != nullptr; l = l->next) {
    GtkWidget* w = GTK_WIDGET(l->data);
    if (!GTK_IS_MESSAGE_DIALOG(w) || !gtk_widget_get_mapped(w)) continue;
    const int width = gtk_widget_get_allocated_width(w);
    seen->same = width == seen->width ? seen->same + 1 : 0;
    seen->width = width;
    if (seen->same < 3) break;
    seen->title = gtk_window_get_title(GTK_WINDOW(w));
    PangoLayout* layout = gtk_widget_create_pango_layout(w, seen->title.c_str());
    int text_width = 0;
    pango_layout_get_pixel_size(layout, &text_width, nullptr);
    g_object_unref(layout);
    seen->least = text_width;
    if (test_screenshot::Folder() != nullptr) {
      GdkRectangle frame;
      gdk_window_get_frame_extents(gtk_widget_get_window(w), &frame);
      EXPECT_TRUE(test_screenshot::Save(test_screenshot::PathOf("layout_delete_question.png"),
                                        wxRect(frame.x, frame.y, frame.width, frame.height)));
    }
    seen->answered = true;
    gtk_dialog_response(GTK_DIALOG(w), GTK_RESPONSE_NO);
    break;
  }
  g_list_free(windows);
  return G_SOURCE_CONTINUE;
}

class LayoutTest : public apptest::MainWindowTestBase {
 protected:
  // Shows window without a modal loop, waits until it is on the screen and
  // settled (framed and placed by a window manager), checks it, hides it.
  void Check(wxTopLevelWindow* window, const std::string& name) {
    ASSERT_NE(window, nullptr) << name;
    window->Show();
    ASSERT_TRUE(uitest::WaitUntil([window] { return window->IsShownOnScreen(); })) << name;
    uitest::Settle();
    ExpectLaidOut(window, name);
    window->Hide();
    uitest::Settle();
  }

  CryptDBDocument* OpenSample() {
    const std::string path =
        MakeDatabase("layout", key_, Samples({"Alpha", "Bravo", "Charlie", "Delta"}));
    return Open(path, key_);
  }

  SecureBuffer key_ = doctest::MakeKey(0x4c);
};

TEST_F(LayoutTest, MainWindowAndItsGridAreLaidOutAndReadable) {
  // The size the program gives the main window when none was saved.
  frame_size_ = InitialFrameSize(wxSize(0, 0), wxDisplay(0u).GetClientArea());
  Start();
  CryptDBDocument* document = OpenSample();
  ASSERT_NE(document, nullptr);
  ExpectLaidOut(frame_, "main_window");
  ExpectBarsWhole(frame_, document);
  ExpectDetailsPaneWhole(document->details_pane, "details_pane");

  wxGrid* grid = document->grid_frame->Grid();
  ASSERT_NE(grid, nullptr);
  ASSERT_GE(grid->GetNumberRows(), 6);
  // Filled rows (the second one shaded), and a spare row past the records.
  for (int row : {0, 1, grid->GetNumberRows() - 1}) {
    for (int col : {0, 1}) {
      const wxColour text = grid->GetCellTextColour(row, col);
      const wxColour back = grid->GetCellBackgroundColour(row, col);
      EXPECT_GE(Contrast(text, back), 4.5)
          << "row " << row << " column " << col << ": text " << text.GetAsString(wxC2S_HTML_SYNTAX)
          << " on " << back.GetAsString(wxC2S_HTML_SYNTAX);
    }
  }
}

TEST_F(LayoutTest, DatabaseDialogsAreLaidOut) {
  Start();
  Check(frame_->NewDatabaseDialog(), "create_database");
  Check(frame_->AddUserDialog(), "add_user");
  UnlockDialog unlock(frame_);
  Check(&unlock, "unlock_database");
}

TEST_F(LayoutTest, RecordDialogsAreLaidOut) {
  Start();
  ASSERT_NE(OpenSample(), nullptr);
  Check(TheFindPanel(), "find_records");
  Check(TheDisplayPanel(), "display_records");
  Check(TheAddPanel(), "add_record");
  Check(TheChangePanel(), "edit_record");
}

TEST_F(LayoutTest, OtherDialogsAreLaidOut) {
  Start();
  Check(frame_->PreferencesDialog(), "preferences");
  GeneratePasswordDialog generate(frame_, nullptr);
  Check(&generate, "generate_password");
  SelfDestructDialog destruct(frame_, true, 5);
  Check(&destruct, "self_destruct");
  CommandBuilderDialog builder(frame_, CommandBuilderContext{});
  Check(&builder, "command_builder");
}

// The delete question is a short text in the toolkit's own message box:
// the box is still wide enough for its whole caption in a title bar.
TEST_F(LayoutTest, AShortQuestionShowsItsWholeCaption) {
  Start();
  MessageBoxSeen seen;
  const guint poll = g_timeout_add(50, &MeasureMessageBox, &seen);
  wxMessageDialog ask(frame_, "Delete the selected items?\n", "Program Message",
                      wxYES_NO | wxICON_QUESTION);
  const int answer = ask.ShowModal();
  g_source_remove(poll);
  ASSERT_TRUE(seen.answered);
  EXPECT_EQ(answer, wxID_NO);
  EXPECT_EQ(seen.title, "Program Message");
  EXPECT_GE(seen.width, MessageBoxWidthForCaption(seen.least))
      << "the box is too narrow for its caption \"" << seen.title << "\"";
}

}  // namespace
