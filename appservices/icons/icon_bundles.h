// Bitmaps from the icon set (svg_icon_table.h), in the light or the dark
// appearance, and the application's icon bundle.
#ifndef TULMORA_APPSERVICES_ICONS_ICON_BUNDLES_H
#define TULMORA_APPSERVICES_ICONS_ICON_BUNDLES_H

#include <string>

#include <wx/bmpbndl.h>
#include <wx/iconbndl.h>

// Whether the system appearance is dark (wxSystemSettings).
bool IsDarkAppearance();

// The SVG text of the named icon for the given appearance: in the dark one
// every grey stroke "#1B1F24" becomes "#E6E9EE"; the accent colour and the
// colours of "app" stay. Empty for a name that is not in the table.
std::string SvgIconText(const char* name, bool dark);

// A bitmap bundle of the named icon with size by size pixels as its default
// size, for the system's current appearance (or the one given). An empty
// bundle for a name that is not in the table.
wxBitmapBundle GetSvgIconBundle(const char* name, int size);
wxBitmapBundle GetSvgIconBundle(const char* name, int size, bool dark);

// The application's icons: "app" rendered at 16, 20, 24, 32, 40, 48, 64,
// 128 and 256 pixels (empty when the icon cannot be rendered).
wxIconBundle GetAppIconBundle();

#endif  // TULMORA_APPSERVICES_ICONS_ICON_BUNDLES_H
