/*
 * Each colour has two overloads, one taking the dark flag and one reading IsDarkAppearance; labels
 * and the monospace font start from the system's default GUI font. WrapTextToWidth splits text at
 * its line breaks and passes each paragraph to WrapParagraph, which fills lines greedily word by
 * word using a measure the caller gives.
 */
#include "appservices/theme.h"

#include <wx/settings.h>
#include <wx/stattext.h>
#include <wx/window.h>

#include "appservices/icons/icon_bundles.h"

wxColour SecondaryTextColour() { return SecondaryTextColour(IsDarkAppearance()); }

wxColour SecondaryTextColour(bool dark) {
  return dark ? wxColour(168, 174, 184) : wxColour(91, 99, 110);
}

wxColour GridTextColour() { return wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOWTEXT); }

wxColour GridBackgroundColour() { return wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOW); }

wxColour AlternateRowColour() {
  return AlternateRowColour(IsDarkAppearance(), GridBackgroundColour());
}

wxColour AlternateRowColour(bool dark, const wxColour& background) {
  // Dark: the background made lighter (ChangeLightness above 100 lightens); light: a fixed pale
  // yellow, whatever the background.
  return dark ? background.ChangeLightness(125) : wxColour(254, 255, 206);
}

wxColour WarningTextColour() { return WarningTextColour(IsDarkAppearance()); }

wxColour WarningTextColour(bool dark) {
  return dark ? wxColour(242, 177, 75) : wxColour(154, 91, 0);
}

wxStaticText* MakeLabel(wxWindow* parent, const wxString& text, bool larger) {
  auto* label = new wxStaticText(parent, wxID_ANY, text, wxDefaultPosition, wxDefaultSize, 0,
                                 "staticText");
  wxFont font = wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT);
  font.SetNumericWeight(wxFONTWEIGHT_BOLD);
  if (larger) font = font.Scaled(1.15f);
  label->SetFont(font);
  return label;
}

wxStaticText* MakeSecondaryLabel(wxWindow* parent, const wxString& text, int wrap_dip) {
  auto* label = new wxStaticText(parent, wxID_ANY, text, wxDefaultPosition, wxDefaultSize, 0,
                                 "staticText");
  label->SetForegroundColour(SecondaryTextColour());
  // Wrap takes pixels, so the width in device-independent pixels is converted at the label's scale
  // first.
  if (wrap_dip > 0) label->Wrap(label->FromDIP(wrap_dip));
  return label;
}

wxFont MakeMonospaceFont() {
  const wxFont gui = wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT);
  wxFontInfo info(gui.GetFractionalPointSize());
  info.Family(wxFONTFAMILY_TELETYPE);
  return wxFont(info);
}

namespace {

// Appends one paragraph (no line breaks in it) wrapped to width.
void WrapParagraph(const wxString& paragraph, int width,
                   const std::function<int(const wxString&)>& measure, wxString& out) {
  wxString line;
  const auto flush = [&out, &line]() {
    out += line;
    out += '\n';
    line.clear();
  };
  size_t start = 0;
  // The <= runs the loop once more with start at the end, so an empty paragraph, or one ending in
  // a blank, still reads its last, empty word.
  while (start <= paragraph.length()) {
    size_t end = paragraph.find(' ', start);
    if (end == wxString::npos) end = paragraph.length();
    wxString word = paragraph.substr(start, end - start);
    start = end + 1;
    const wxString joined = line.empty() ? word : line + ' ' + word;
    // Example, width 10 and one unit per character: line "hello" and word "world" join to 11, so
    // "hello" is flushed and "world" starts the next line.
    if (measure(joined) <= width) {
      line = joined;
      continue;
    }
    if (!line.empty()) flush();
    // A word too wide for a line of its own is cut between characters.
    while (measure(word) > width && word.length() > 1) {
      size_t fits = 1;
      while (fits < word.length() && measure(word.substr(0, fits + 1)) <= width) ++fits;
      line = word.substr(0, fits);
      flush();
      word.erase(0, fits);
    }
    line = word;
  }
  // The last line gets no break; WrapTextToWidth adds one only between paragraphs.
  out += line;
}

}  // namespace

wxString WrapTextToWidth(const wxString& text, int width,
                         const std::function<int(const wxString&)>& measure) {
  wxString out;
  size_t start = 0;
  for (;;) {
    const size_t end = text.find('\n', start);
    WrapParagraph(text.substr(start, end == wxString::npos ? wxString::npos : end - start), width,
                  measure, out);
    if (end == wxString::npos) break;
    out += '\n';
    start = end + 1;
  }
  return out;
}

wxString WrapTextToWidth(const wxWindow* window, const wxString& text, int width) {
  return WrapTextToWidth(text, width,
                         [window](const wxString& piece) { return window->GetTextExtent(piece).x; });
}
