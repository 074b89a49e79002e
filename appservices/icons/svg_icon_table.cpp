#include "appservices/icons/svg_icon_table.h"

#include <cstring>

// Every outline icon is one svg element on a 24 by 24 grid, drawn with
// round-capped 1.75 strokes and no fill. The accent icons use the blue
// stroke; GetSvgIconBundle swaps the grey stroke for a light one in the dark
// appearance.
#define TLMR_OUTLINE_ICON(stroke, paths)                                               \
  "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 24 24\" fill=\"none\" "    \
  "stroke=\"" stroke "\" stroke-width=\"1.75\" stroke-linecap=\"round\" "             \
  "stroke-linejoin=\"round\">" paths "</svg>"
#define TLMR_GREY_ICON(paths) TLMR_OUTLINE_ICON("#1B1F24", paths)
#define TLMR_BLUE_ICON(paths) TLMR_OUTLINE_ICON("#1F5FBF", paths)
#define TLMR_PATH(d) "<path d=\"" d "\"/>"

static_assert(sizeof(kIconStrokeGrey) == 8 && sizeof(kIconStrokeAccent) == 8,
              "colours are #RRGGBB");

const SvgIcon SvgIconTable[kSvgIconCount + 1] = {
    // A database cylinder with a plus sign.
    {"new_db",
     TLMR_BLUE_ICON(TLMR_PATH("M5 5.5c0-1.38 3.13-2.5 7-2.5s7 1.12 7 2.5-3.13 2.5-7 2.5-7-1.12-7-2.5z")
                        TLMR_PATH("M5 5.5v13c0 1.38 3.13 2.5 7 2.5s7-1.12 7-2.5v-13"
                                  "M12 11v6.5M8.75 14.25h6.5"))},
    // A folder.
    {"open",
     TLMR_GREY_ICON(TLMR_PATH("M3 6.5A1.5 1.5 0 0 1 4.5 5H9l2 2.5h8.5A1.5 1.5 0 0 1 21 9v9.5"
                              "a1.5 1.5 0 0 1-1.5 1.5h-15A1.5 1.5 0 0 1 3 18.5z")
                        TLMR_PATH("M3 11h18"))},
    // A closed padlock.
    {"lock",
     TLMR_GREY_ICON(TLMR_PATH("M7 10.5h10a2 2 0 0 1 2 2v6a2 2 0 0 1-2 2H7a2 2 0 0 1-2-2v-6"
                              "a2 2 0 0 1 2-2z")
                        TLMR_PATH("M8 10.5v-3a4 4 0 0 1 8 0v3M12 14.25v2.5"))},
    // An open padlock.
    {"unlocked",
     TLMR_GREY_ICON(TLMR_PATH("M7 10.5h10a2 2 0 0 1 2 2v6a2 2 0 0 1-2 2H7a2 2 0 0 1-2-2v-6"
                              "a2 2 0 0 1 2-2z")
                        TLMR_PATH("M8 10.5v-3a4 4 0 0 1 7.75-1.4M12 14.25v2.5"))},
    // A card with a plus sign.
    {"add_record",
     TLMR_BLUE_ICON(TLMR_PATH("M5.5 4h13A1.5 1.5 0 0 1 20 5.5v13a1.5 1.5 0 0 1-1.5 1.5h-13"
                              "A1.5 1.5 0 0 1 4 18.5v-13A1.5 1.5 0 0 1 5.5 4z")
                        TLMR_PATH("M12 8.5v7M8.5 12h7"))},
    // A pencil.
    {"edit",
     TLMR_GREY_ICON(TLMR_PATH("M15.5 4.5l4 4L9 19l-5 1 1-5z") TLMR_PATH("M13.25 6.75l4 4"))},
    // A waste bin.
    {"delete",
     TLMR_GREY_ICON(TLMR_PATH("M4 6.5h16M9.5 6.5v-2h5v2M6.5 6.5l1 13.5h9l1-13.5")
                        TLMR_PATH("M10 10.5v6M14 10.5v6"))},
    // A magnifying glass.
    {"find",
     TLMR_GREY_ICON(TLMR_PATH("M16.5 10.5a6 6 0 1 1-12 0 6 6 0 0 1 12 0z")
                        TLMR_PATH("M15 15l5 5"))},
    // Two overlapping sheets.
    {"copy",
     TLMR_GREY_ICON(TLMR_PATH("M8 8V5.5A1.5 1.5 0 0 1 9.5 4h9A1.5 1.5 0 0 1 20 5.5v9"
                              "a1.5 1.5 0 0 1-1.5 1.5H16")
                        TLMR_PATH("M5.5 8h9A1.5 1.5 0 0 1 16 9.5v9a1.5 1.5 0 0 1-1.5 1.5h-9"
                                  "A1.5 1.5 0 0 1 4 18.5v-9A1.5 1.5 0 0 1 5.5 8z"))},
    // A person with a small padlock.
    {"copy_user",
     TLMR_GREY_ICON(TLMR_PATH("M12.5 7.5a3.5 3.5 0 1 1-7 0 3.5 3.5 0 0 1 7 0z"
                              "M3 20c0-3.3 2.7-6 6-6 1.1 0 2.2.3 3.1.85")
                        TLMR_PATH("M15 16h6v4.5h-6zM16.5 16v-1.25a1.5 1.5 0 0 1 3 0V16"))},
    // A box with an arrow leaving it.
    {"open_link",
     TLMR_GREY_ICON(TLMR_PATH("M18 13.5v5a1.5 1.5 0 0 1-1.5 1.5h-11A1.5 1.5 0 0 1 4 18.5v-11"
                              "A1.5 1.5 0 0 1 5.5 6h5")
                        TLMR_PATH("M14 4h6v6M20 4l-9 9"))},
    // A printer.
    {"print",
     TLMR_GREY_ICON(TLMR_PATH("M7 9V4h10v5M7 17H5.5A1.5 1.5 0 0 1 4 15.5v-5A1.5 1.5 0 0 1 5.5 9"
                              "h13a1.5 1.5 0 0 1 1.5 1.5v5a1.5 1.5 0 0 1-1.5 1.5H17")
                        TLMR_PATH("M7 14h10v6H7z"))},
    // An arrow bending back to the left.
    {"undo",
     TLMR_GREY_ICON(TLMR_PATH("M9 14L4 9l5-5") TLMR_PATH("M4 9h10.5a5.5 5.5 0 0 1 0 11H11"))},
    // An arrow bending to the right.
    {"redo",
     TLMR_GREY_ICON(TLMR_PATH("M15 14l5-5-5-5") TLMR_PATH("M20 9H9.5a5.5 5.5 0 0 0 0 11H13"))},
    // An input field with two asterisks and a cursor.
    {"password",
     TLMR_GREY_ICON(TLMR_PATH("M4.5 7h15A1.5 1.5 0 0 1 21 8.5v7a1.5 1.5 0 0 1-1.5 1.5h-15"
                              "A1.5 1.5 0 0 1 3 15.5v-7A1.5 1.5 0 0 1 4.5 7z")
                        TLMR_PATH("M7.5 10v4M5.77 11l3.46 2M5.77 13l3.46-2"
                                  "M12.5 10v4M10.77 11l3.46 2M10.77 13l3.46-2M17.5 9.75v4.5"))},
    // A page with a folded corner and a key.
    {"key_file",
     TLMR_GREY_ICON(TLMR_PATH("M13.5 3h-7A1.5 1.5 0 0 0 5 4.5v15A1.5 1.5 0 0 0 6.5 21h11"
                              "a1.5 1.5 0 0 0 1.5-1.5V8.5zM13.5 3v5.5H19")
                        TLMR_PATH("M11.5 14.5a2 2 0 1 1-4 0 2 2 0 0 1 4 0zM11.5 14.5h4.5"
                                  "M14.5 14.5v2"))},
    // A key.
    {"rsa_key",
     TLMR_GREY_ICON(TLMR_PATH("M11.5 15.5a4 4 0 1 1-8 0 4 4 0 0 1 8 0z")
                        TLMR_PATH("M10.35 12.65L20 3M16.5 6.5l3 3M14 9l2 2"))},
    // A card with a chip and two lines.
    {"smart_card",
     TLMR_BLUE_ICON(TLMR_PATH("M4.5 5h15A1.5 1.5 0 0 1 21 6.5v11a1.5 1.5 0 0 1-1.5 1.5h-15"
                              "A1.5 1.5 0 0 1 3 17.5v-11A1.5 1.5 0 0 1 4.5 5z")
                        TLMR_PATH("M6.5 8.5H10V12H6.5zM13 10.25h5M6.5 15.5h11.5"))},
    // A hardware token: a tall body with a circular button.
    {"token",
     TLMR_GREY_ICON(TLMR_PATH("M9 2.5h6A1.5 1.5 0 0 1 16.5 4v16a1.5 1.5 0 0 1-1.5 1.5H9"
                              "A1.5 1.5 0 0 1 7.5 20V4A1.5 1.5 0 0 1 9 2.5z")
                        TLMR_PATH("M14 15a2 2 0 1 1-4 0 2 2 0 0 1 4 0zM10.5 6.5h3"))},
    // Two people.
    {"users",
     TLMR_GREY_ICON(TLMR_PATH("M12.5 8a3.5 3.5 0 1 1-7 0 3.5 3.5 0 0 1 7 0z"
                              "M2.5 20c0-3.6 2.9-6.5 6.5-6.5s6.5 2.9 6.5 6.5")
                        TLMR_PATH("M15 4.6a3.5 3.5 0 0 1 0 6.8M18 13.9c2.1.95 3.5 3.1 3.5 5.6"))},
    // A shield with a check mark.
    {"security",
     TLMR_BLUE_ICON(TLMR_PATH("M12 3l7.5 3v5.5c0 4.6-3.2 8.2-7.5 9.5-4.3-1.3-7.5-4.9-7.5-9.5V6z")
                        TLMR_PATH("M8.75 12l2.25 2.25 4.25-4.75"))},
    // A die showing four.
    {"generate",
     TLMR_GREY_ICON(TLMR_PATH("M6 4h12a2 2 0 0 1 2 2v12a2 2 0 0 1-2 2H6a2 2 0 0 1-2-2V6"
                              "a2 2 0 0 1 2-2z")
                        TLMR_PATH("M9.25 8.5a.75.75 0 1 1-1.5 0 .75.75 0 0 1 1.5 0z"
                                  "M16.25 8.5a.75.75 0 1 1-1.5 0 .75.75 0 0 1 1.5 0z"
                                  "M9.25 15.5a.75.75 0 1 1-1.5 0 .75.75 0 0 1 1.5 0z"
                                  "M16.25 15.5a.75.75 0 1 1-1.5 0 .75.75 0 0 1 1.5 0z"))},
    // Three sliders.
    {"preferences",
     TLMR_GREY_ICON(TLMR_PATH("M4 6h3M11 6h9M4 12h9M17 12h3M4 18h1M9 18h11")
                        TLMR_PATH("M11 6a2 2 0 1 1-4 0 2 2 0 0 1 4 0z"
                                  "M17 12a2 2 0 1 1-4 0 2 2 0 0 1 4 0z"
                                  "M9 18a2 2 0 1 1-4 0 2 2 0 0 1 4 0z"))},
    // A question mark in a circle.
    {"help",
     TLMR_GREY_ICON(TLMR_PATH("M21 12a9 9 0 1 1-18 0 9 9 0 0 1 18 0z")
                        TLMR_PATH("M9.5 9.5a2.5 2.5 0 1 1 3.5 2.3c-.6.3-1 .9-1 1.6v.6"
                                  "M12 17h.01"))},
    // An open eye.
    {"eye",
     TLMR_GREY_ICON(TLMR_PATH("M2.5 12S6 5.5 12 5.5 21.5 12 21.5 12 18 18.5 12 18.5 2.5 12 2.5 12z")
                        TLMR_PATH("M15 12a3 3 0 1 1-6 0 3 3 0 0 1 6 0z"))},
    // A crossed-out eye.
    {"eye_off",
     TLMR_GREY_ICON(TLMR_PATH("M2.5 12S6 5.5 12 5.5 21.5 12 21.5 12 18 18.5 12 18.5 2.5 12 2.5 12z")
                        TLMR_PATH("M15 12a3 3 0 1 1-6 0 3 3 0 0 1 6 0zM3.5 3.5l17 17"))},
    // Two circular arrows.
    {"rescan",
     TLMR_GREY_ICON(TLMR_PATH("M20 12a8 8 0 0 1-13.66 5.66M4 12a8 8 0 0 1 13.66-5.66")
                        TLMR_PATH("M18 2.75v4h-4M6 21.25v-4h4"))},
    // An exclamation mark in a triangle.
    {"warning",
     TLMR_GREY_ICON(TLMR_PATH("M10.7 4.25a1.5 1.5 0 0 1 2.6 0l8 14A1.5 1.5 0 0 1 20 20.5H4"
                              "a1.5 1.5 0 0 1-1.3-2.25z")
                        TLMR_PATH("M12 9.5v4.5M12 17.25h.01"))},
    // A check mark.
    {"check", TLMR_GREY_ICON(TLMR_PATH("M4.5 12.5l5 5 10-11"))},
    // A clock face.
    {"clock",
     TLMR_GREY_ICON(TLMR_PATH("M21 12a9 9 0 1 1-18 0 9 9 0 0 1 18 0z")
                        TLMR_PATH("M12 7v5l3.5 2"))},
    // A window with a prompt.
    {"terminal",
     TLMR_GREY_ICON(TLMR_PATH("M4.5 4h15A1.5 1.5 0 0 1 21 5.5v13a1.5 1.5 0 0 1-1.5 1.5h-15"
                              "A1.5 1.5 0 0 1 3 18.5v-13A1.5 1.5 0 0 1 4.5 4z")
                        TLMR_PATH("M7 9l3 3-3 3M12.5 15h4.5"))},
    // The application: a white database cylinder on a blue rounded square,
    // with a blue padlock on a white disc at the lower right.
    {"app",
     "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 64 64\">"
     "<rect width=\"64\" height=\"64\" rx=\"14\" fill=\"#1F5FBF\"/>"
     "<g fill=\"none\" stroke=\"#FFFFFF\" stroke-width=\"4\" stroke-linecap=\"round\" "
     "stroke-linejoin=\"round\">"
     "<ellipse cx=\"26\" cy=\"16\" rx=\"13\" ry=\"5\"/>"
     "<path d=\"M13 16v28c0 2.76 5.82 5 13 5M39 16v12M13 30c0 2.76 5.82 5 13 5 1.6 0 3.1-.1 4.5-.3\"/>"
     "</g>"
     "<circle cx=\"46\" cy=\"46\" r=\"14\" fill=\"#FFFFFF\"/>"
     "<rect x=\"39.5\" y=\"44.5\" width=\"13\" height=\"10\" rx=\"2\" fill=\"#1F5FBF\"/>"
     "<path d=\"M42 44.5v-3a4 4 0 0 1 8 0v3\" fill=\"none\" stroke=\"#1F5FBF\" stroke-width=\"2.5\" "
     "stroke-linecap=\"round\"/>"
     "</svg>"},
    {nullptr, nullptr},
};

const char* FindSvgIcon(const char* name) {
  if (name == nullptr) return nullptr;
  for (const SvgIcon* icon = SvgIconTable; icon->name != nullptr; ++icon) {
    if (std::strcmp(icon->name, name) == 0) return icon->svg;
  }
  return nullptr;
}
