/*
 * Works out where top-level windows go on a display. InitialFrameSize, MinimumFrameSize and
 * PlaceOnDisplay are arithmetic on sizes and rectangles only. DisplayAreaOf finds the work area of
 * a window's display, and KeepOnDisplay applies PlaceOnDisplay's decision to a real window.
 */
#include "app/window_placement.h"

#include <wx/display.h>
#include <wx/toplevel.h>

#include <algorithm>

wxSize InitialFrameSize(const wxSize& saved, const wxRect& area) {
  wxSize size;
  if (saved.x >= 1 && saved.y >= 1) {
    size = saved;
  } else {
    // For example, a 1920 x 1040 work area gives 1536 x 832.
    size = wxSize(area.width * 4 / 5, area.height * 4 / 5);
  }
  return wxSize(std::min(size.x, area.width), std::min(size.y, area.height));
}

wxSize MinimumFrameSize(const wxSize& minimum, const wxRect& area) {
  return wxSize(std::min(minimum.x, area.width), std::min(minimum.y, area.height));
}

KeepOnDisplayAction PlaceOnDisplay(const wxRect& window, const wxRect& area, bool maximize,
                                   wxRect* result) {
  int width = window.width;
  int height = window.height;
  if (width > area.width || height > area.height) {
    if (maximize) return KeepOnDisplayAction::kMaximize;
    width = std::min(width, area.width);
    height = std::min(height, area.height);
  }
  int left = std::max(window.x, area.x);
  // For example, in an area from x 0 with width 1920, a 600-wide window at left 1500 would end at
  // 2099, so left becomes 1320.
  if (left + width - 1 > area.x + area.width - 1) left = area.x + area.width - width;
  int top = std::max(window.y, area.y);
  if (top + height - 1 > area.y + area.height - 1) top = area.y + area.height - height;
  const wxRect placed(left, top, width, height);
  // An unchanged rectangle gives kNothing and leaves result untouched.
  if (placed == window) return KeepOnDisplayAction::kNothing;
  if (result != nullptr) *result = placed;
  return KeepOnDisplayAction::kMoveResize;
}

namespace {

int DisplayIndexOf(const wxWindow* window) {
  int index = wxDisplay::GetFromWindow(window);
  // Falls back to the display under the top-left corner, then to display 0.
  if (index == wxNOT_FOUND) index = wxDisplay::GetFromPoint(window->GetPosition());
  if (index == wxNOT_FOUND) index = 0;
  return index;
}

}  // namespace

wxRect DisplayAreaOf(const wxWindow* window) {
  return wxDisplay(static_cast<unsigned>(DisplayIndexOf(window))).GetClientArea();
}

void KeepOnDisplay(wxTopLevelWindow* window, bool maximize) {
  if (window == nullptr || window->IsMaximized() || window->IsIconized()) return;
  const wxRect area = DisplayAreaOf(window);
  wxRect placed;
  switch (PlaceOnDisplay(window->GetRect(), area, maximize, &placed)) {
    case KeepOnDisplayAction::kNothing:
      break;
    case KeepOnDisplayAction::kMaximize:
      window->Maximize(true);
      break;
    case KeepOnDisplayAction::kMoveResize:
      window->SetSize(placed);
      break;
  }
}
