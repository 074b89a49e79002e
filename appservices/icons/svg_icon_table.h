// The program's icon set: a table of SVG icons drawn for this program.
//
// SvgIconTable is a constant array of {name, SVG text} pairs ended by a pair
// whose name is null. It holds 32 icons, in this order: new_db, open, lock,
// unlocked, add_record, edit, delete, find, copy, copy_user, open_link,
// print, undo, redo, password, key_file, rsa_key, smart_card, token, users,
// security, generate, preferences, help, eye, eye_off, rescan, warning,
// check, clock, terminal, app.
//
// Icons 1 to 31 share one form: one svg element (SVG namespace) with
// viewBox "0 0 24 24", fill "none", stroke-width "1.75", round line caps and
// joins, and one or two path elements drawn as outlines. Their stroke is
// kIconStrokeGrey, except new_db, add_record, smart_card and security,
// whose stroke is the accent colour kIconStrokeAccent. "app", the
// application icon, has viewBox "0 0 64 64": a blue square with corner
// radius 14, a white database cylinder (stroke width 4) and, at the lower
// right, a white disc holding a blue padlock.
//
// Sizes used by the windows: 16 pixels for menu items and small buttons, 20
// for section icons, 24 for the tool bar, 32 for dialog headings, 64
// device-independent pixels for the About box.
#ifndef TULMORA_APPSERVICES_ICONS_SVG_ICON_TABLE_H
#define TULMORA_APPSERVICES_ICONS_SVG_ICON_TABLE_H

struct SvgIcon {
  const char* name;
  const char* svg;
};

constexpr char kIconStrokeGrey[] = "#1B1F24";
constexpr char kIconStrokeAccent[] = "#1F5FBF";
// What the grey stroke becomes in the dark appearance.
constexpr char kIconStrokeDarkMode[] = "#E6E9EE";

constexpr int kSvgIconCount = 32;
extern const SvgIcon SvgIconTable[kSvgIconCount + 1];

// The SVG text of the first entry whose name equals name exactly, or null
// (also for a null name).
const char* FindSvgIcon(const char* name);

#endif  // TULMORA_APPSERVICES_ICONS_SVG_ICON_TABLE_H
