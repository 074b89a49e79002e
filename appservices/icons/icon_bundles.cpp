/*
 * Turns the table's SVG text into bitmap bundles, swapping the grey stroke in the dark appearance,
 * and renders "app" at fixed sizes into the program's icon bundle.
 */
#include "appservices/icons/icon_bundles.h"

#include <cstring>

#include <wx/icon.h>
#include <wx/settings.h>

#include "appservices/icons/svg_icon_table.h"

bool IsDarkAppearance() { return wxSystemSettings::GetAppearance().IsDark(); }

std::string SvgIconText(const char* name, bool dark) {
  const char* svg = FindSvgIcon(name);
  if (svg == nullptr) return std::string();
  std::string text(svg);
  if (dark) {
    const size_t width = std::strlen(kIconStrokeGrey);
    // Each search resumes just past the replacement, which is as long as the grey text, so a
    // replaced colour is never matched again.
    for (size_t at = text.find(kIconStrokeGrey); at != std::string::npos;
         at = text.find(kIconStrokeGrey, at + width)) {
      text.replace(at, width, kIconStrokeDarkMode);
    }
  }
  return text;
}

wxBitmapBundle GetSvgIconBundle(const char* name, int size) {
  return GetSvgIconBundle(name, size, IsDarkAppearance());
}

wxBitmapBundle GetSvgIconBundle(const char* name, int size, bool dark) {
  const std::string svg = SvgIconText(name, dark);
  if (svg.empty()) return wxBitmapBundle();
  // The table is UTF-8 (plain ASCII) already.
  return wxBitmapBundle::FromSVG(svg.c_str(), wxSize(size, size));
}

wxIconBundle GetAppIconBundle() {
  // The program file carries no icon resources on this platform: the
  // bundle is rendered from the "app" drawing.
  wxIconBundle icons;
  // "app" has no grey stroke, so the dark swap is skipped.
  const wxBitmapBundle app = GetSvgIconBundle("app", 64, false);
  if (!app.IsOk()) return icons;
  for (int size : {16, 20, 24, 32, 40, 48, 64, 128, 256}) {
    const wxBitmap bitmap = app.GetBitmap(wxSize(size, size));
    // A size the bundle fails to render is left out of the icons.
    if (!bitmap.IsOk()) continue;
    wxIcon icon;
    icon.CopyFromBitmap(bitmap);
    if (icon.IsOk()) icons.AddIcon(icon);
  }
  return icons;
}
