#include "output/print/print_text_meter.h"

#include <wx/dc.h>

#include <algorithm>
#include <cmath>

namespace {

bool g_estimates = true;

// Characters whose widths add up within the margin: printable ASCII,
// Latin-1 and Latin Extended-A, without the soft hyphen (drawn only at a
// line's end).
constexpr unsigned kPlainEnd = 0x180;
bool IsPlain(wxUniChar c) {
  const unsigned v = static_cast<unsigned>(c.GetValue());
  return (v >= 0x20 && v <= 0x7E) || (v >= 0xA0 && v < kPlainEnd && v != 0xAD);
}

// The margin per character: a part of the line height (a kerning pair or a
// ligature changes a pair's width by less) and a part of a device pixel
// (the pair's change rounded to whole device pixels).
constexpr double kMarginPerCharacter = 0.15;
constexpr double kMarginPerCharacterUnits = 0.6;
// Each plain character's width is measured as a run of this many.
constexpr int kRun = 32;

// Overwrites a text's characters, then empties it.
void Wipe(wxString& text) {
  for (wxString::iterator it = text.begin(); it != text.end(); ++it) *it = ' ';
  text.clear();
}

}  // namespace

struct PrintTextMeter::Font {
  wxFont font;
  double height = 0;
  double advance[kPlainEnd];
  bool known[kPlainEnd] = {};
};

void PrintTextMeter::UseEstimates(bool on) { g_estimates = on; }

PrintTextMeter::PrintTextMeter(wxDC& dc) : dc_(dc) {
  double user_x = 1, user_y = 1, logical_x = 1, logical_y = 1;
  dc_.GetUserScale(&user_x, &user_y);
  dc_.GetLogicalScale(&logical_x, &logical_y);
  const double scale = std::fabs(user_x * logical_x);
  unit_ = scale > 0 ? std::max(1.0, 1.0 / scale) : 1.0;
  // The font the dc has is the meter's first.
  auto f = std::make_unique<Font>();
  f->font = dc_.GetFont();
  font_ = dc_font_ = f.get();
  fonts_.push_back(std::move(f));
  wxCoord w = 0, h = 0;
  dc_.GetTextExtent("Ag", &w, &h);
  ++measured_;
  font_->height = h;
}

PrintTextMeter::~PrintTextMeter() {
  std::fill(sums_.begin(), sums_.end(), 0.0);
  std::fill(positions_.begin(), positions_.end(), 0);
}

void PrintTextMeter::SetFont(const wxFont& font) {
  // The layout's fonts are the same objects each time: they are told
  // apart by their data (comparing two fonts' descriptions measures them).
  for (const auto& f : fonts_) {
    if (f->font.GetRefData() == font.GetRefData()) {
      font_ = f.get();
      return;
    }
  }
  auto f = std::make_unique<Font>();
  f->font = font;
  font_ = f.get();
  fonts_.push_back(std::move(f));
  UseFont();
  wxCoord w = 0, h = 0;
  dc_.GetTextExtent("Ag", &w, &h);
  ++measured_;
  font_->height = h;
}

void PrintTextMeter::UseFont() {
  // Setting a font on a device context costs about as much as measuring a
  // text: it is set only when a text is measured.
  if (dc_font_ == font_) return;
  dc_.SetFont(font_->font);
  dc_font_ = font_;
}

double PrintTextMeter::Width(const wxString& text) {
  UseFont();
  wxCoord w = 0, h = 0;
  dc_.GetTextExtent(text, &w, &h);
  ++measured_;
  return w;
}

double PrintTextMeter::Width(const wxString& text, std::size_t begin, std::size_t end) {
  if (begin == 0 && end >= text.length()) return Width(text);
  wxString part = text.Mid(begin, end - begin);
  const double w = Width(part);
  Wipe(part);
  return w;
}

bool PrintTextMeter::Prefix(const wxString& text, std::size_t begin, std::size_t end,
                            std::vector<double>& sums) {
  sums.assign(end - begin + 1, 0.0);
  if (!g_estimates || font_ == nullptr) return false;
  double sum = 0;
  for (std::size_t i = begin; i < end; ++i) {
    const wxUniChar c = text[i];
    if (!IsPlain(c)) return false;
    const unsigned v = static_cast<unsigned>(c.GetValue());
    if (!font_->known[v]) {
      font_->advance[v] = Width(wxString(c, kRun)) / kRun;
      font_->known[v] = true;
    }
    sum += font_->advance[v];
    sums[i - begin + 1] = sum;
  }
  return true;
}

double PrintTextMeter::Margin(std::size_t characters) const {
  const double per_character = kMarginPerCharacter * font_->height + kMarginPerCharacterUnits * unit_;
  return per_character * static_cast<double>(characters) + 2 * unit_;
}

bool PrintTextMeter::Fits(const wxString& text, std::size_t begin, std::size_t end, double limit,
                          const std::vector<double>* sums) {
  if (sums != nullptr) {
    // The sum of the characters' widths.
    double estimate = (*sums)[end - base_] - (*sums)[begin - base_];
    double margin = Margin(end - begin);
    if (estimate + margin <= limit) return true;
    if (estimate - margin > limit) return false;
    // The positions of the characters in the paragraph as it is shaped
    // whole: only the kerning at the text's two ends and rounding differ.
    // Taken when the paragraph has more than one word (for one word,
    // measuring it alone costs as much).
    if (positions_state_ == 0 && several_words_) Positions(text);
    if (positions_state_ > 0) {
      const int right = positions_[end - base_ - 1];
      const int left = begin > base_ ? positions_[begin - base_ - 1] : 0;
      estimate = end > begin ? right - left : 0;
      margin = 2 * Margin(1) + unit_;
      if (estimate + margin <= limit) return true;
      if (estimate - margin > limit) return false;
    }
  }
  return Width(text, begin, end) <= limit;
}

void PrintTextMeter::Positions(const wxString& text) {
  positions_state_ = -1;
  const std::size_t n = paragraph_end_ - base_;
  if (n == 0) return;
  wxString paragraph = text.Mid(base_, n);
  wxArrayInt widths;
  UseFont();
  dc_.GetPartialTextExtents(paragraph, widths);
  ++measured_;
  Wipe(paragraph);
  if (widths.size() != n) return;
  positions_.assign(n, 0);
  // Every plain character has a width: positions that do not grow mean
  // that characters were shaped together (a ligature), and the positions
  // no longer stand at their characters.
  int before = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (widths[i] <= before) return;
    positions_[i] = widths[i];
    before = widths[i];
  }
  positions_state_ = 1;
}

void PrintTextMeter::BeginWidest() {
  widest_ = 0;
  widest_floor_ = 0;
}

void PrintTextMeter::OfferWidest(int round, const wxString& text, std::size_t begin,
                                 std::size_t end) {
  const bool plain = Prefix(text, begin, end, sums_);
  if (!plain) {
    // Measured once, in the first round.
    if (round == 0) {
      const double w = Width(text, begin, end);
      widest_ = std::max(widest_, w);
      widest_floor_ = std::max(widest_floor_, w);
    }
    return;
  }
  const double estimate = sums_.back();
  const double margin = Margin(end - begin);
  if (round == 0) {
    widest_floor_ = std::max(widest_floor_, estimate - margin);
    return;
  }
  // Only a text that may reach the greatest lower bound can be the widest.
  if (estimate + margin < widest_floor_) return;
  widest_ = std::max(widest_, Width(text, begin, end));
}

std::vector<wxString> PrintTextMeter::Wrap(const wxString& text, double width) {
  const double limit = std::max(0.97 * width, 10.0);
  std::vector<wxString> lines;
  const std::size_t n = text.length();
  std::size_t begin = 0;
  for (;;) {
    std::size_t end = begin;
    while (end < n && text[end] != '\n') ++end;
    WrapParagraph(text, begin, end, limit, lines);
    if (end >= n) break;
    begin = end + 1;
  }
  return lines;
}

void PrintTextMeter::CutWord(const wxString& text, std::size_t begin, std::size_t end,
                             double limit, std::vector<wxString>& lines, std::size_t& rest) {
  // The word alone is known not to fit: cut it into the longest pieces
  // that fit, one character at the least, until a rest fits.
  rest = begin;
  bool whole_known_too_wide = true;
  while (rest < end) {
    if (!whole_known_too_wide && Width(text, rest, end) <= limit) return;
    whole_known_too_wide = false;
    wxString part = text.Mid(rest, end - rest);
    wxArrayInt widths;
    UseFont();
    dc_.GetPartialTextExtents(part, widths);
    ++measured_;
    Wipe(part);
    std::size_t take = 0;
    while (take < widths.size() && widths[take] <= limit) ++take;
    if (take == 0) take = 1;
    take = std::min(take, end - rest);
    lines.push_back(text.Mid(rest, take));
    rest += take;
  }
}

void PrintTextMeter::WrapParagraph(const wxString& text, std::size_t begin, std::size_t end,
                                   double limit, std::vector<wxString>& lines) {
  const bool plain = Prefix(text, begin, end, sums_);
  const std::vector<double>* sums = plain ? &sums_ : nullptr;
  base_ = begin;
  paragraph_end_ = end;
  positions_state_ = 0;
  several_words_ = false;
  for (std::size_t i = begin; i < end && !several_words_; ++i) several_words_ = text[i] == ' ';

  bool started = false;
  std::size_t line_begin = 0, line_end = 0;
  std::size_t word = begin;  // where the next word starts
  for (;;) {
    std::size_t stop = word;
    while (stop < end && text[stop] != ' ') ++stop;
    if (started && Fits(text, line_begin, stop, limit, sums)) {
      // The line goes on with a space and the word.
      line_end = stop;
    } else {
      if (started) lines.push_back(text.Mid(line_begin, line_end - line_begin));
      started = false;
      if (Fits(text, word, stop, limit, sums)) {
        line_begin = word;
        line_end = stop;
        started = true;
      } else {
        std::size_t rest = 0;
        CutWord(text, word, stop, limit, lines, rest);
        if (rest < stop) {
          line_begin = rest;
          line_end = stop;
          started = true;
        }
      }
    }
    if (stop >= end) break;
    word = stop + 1;
  }
  // An empty paragraph is one empty word, which starts an empty line.
  if (started) lines.push_back(text.Mid(line_begin, line_end - line_begin));
  std::fill(positions_.begin(), positions_.end(), 0);
}
