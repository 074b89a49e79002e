// Measuring and wrapping the texts of a page layout on its device context,
// with the answers of the context's own measurement (wxDC::GetTextExtent)
// while measuring few texts.
//
// The widths of plain characters (printable ASCII, Latin-1 and Latin
// Extended-A; no soft hyphen) are measured once per font, each as a run of
// 32 of the character. The width of a text of plain characters is estimated
// as the sum of its characters' widths, within a margin of its measured
// width: per character 0.15 of the font's line height and 0.6 of a device
// pixel (what a kerning pair or a ligature changes, rounded to device
// pixels), and two device pixels. When that does not decide whether the
// text fits, the positions of the characters in the whole paragraph are
// taken (one measurement of the paragraph): a part of it differs from its
// own measured width only by the kerning at its two ends and by rounding.
// Only a text that neither decides is measured, and so is every text that
// holds another character. Each decision is therefore the one the measured
// width gives, and a wrap is the one made by measuring every candidate
// line.
#ifndef TULMORA_OUTPUT_PRINT_PRINT_TEXT_METER_H
#define TULMORA_OUTPUT_PRINT_PRINT_TEXT_METER_H

#include <wx/font.h>
#include <wx/string.h>

#include <cstddef>
#include <memory>
#include <vector>

class wxDC;

class PrintTextMeter {
 public:
  // Measures on dc, whose font SetFont chooses; the widths are those of the
  // dc's current scale. Nothing else sets the dc's font while the meter is
  // used.
  explicit PrintTextMeter(wxDC& dc);
  ~PrintTextMeter();
  PrintTextMeter(const PrintTextMeter&) = delete;
  PrintTextMeter& operator=(const PrintTextMeter&) = delete;

  // The font of the measurements that follow; the dc gets it when a text
  // is measured.
  void SetFont(const wxFont& font);

  // The measured width of text (wxDC::GetTextExtent).
  double Width(const wxString& text);
  // The measured width of text[begin, end).
  double Width(const wxString& text, std::size_t begin, std::size_t end);
  // The greatest measured width among the texts offered since BeginWidest,
  // each given as text[begin, end): texts whose width cannot reach the
  // greatest are not measured. Offer every text twice, in two rounds
  // (round 0, then round 1), in the same order; Widest then answers.
  void BeginWidest();
  void OfferWidest(int round, const wxString& text, std::size_t begin, std::size_t end);
  double Widest() const { return widest_; }

  // The text wrapped to width with the font set: paragraphs at LF, words
  // at single spaces (runs of spaces survive inside a line), a line as many
  // words as fit within 0.97 x width (at least 10 units), a word longer
  // than a line cut into the longest pieces that fit (one character at the
  // least). Every paragraph gives at least one line.
  std::vector<wxString> Wrap(const wxString& text, double width);

  // Texts measured on the dc so far (tests and benchmarks).
  long Measured() const { return measured_; }

  // Tests: with estimates off every decision measures its text, as a
  // reference for the answers with estimates.
  static void UseEstimates(bool on);

 private:
  struct Font;
  // The estimate of text[begin, end) and whether it is made of plain
  // characters; prefix sums of the paragraph's character widths.
  bool Prefix(const wxString& text, std::size_t begin, std::size_t end, std::vector<double>& sums);
  double Margin(std::size_t characters) const;
  // Whether text[begin, end) is at most limit wide.
  bool Fits(const wxString& text, std::size_t begin, std::size_t end, double limit,
            const std::vector<double>* sums);
  void WrapParagraph(const wxString& text, std::size_t begin, std::size_t end, double limit,
                     std::vector<wxString>& lines);
  void CutWord(const wxString& text, std::size_t begin, std::size_t end, double limit,
               std::vector<wxString>& lines, std::size_t& rest);
  // The paragraph's character positions (positions_state_ 1), or none
  // usable (-1).
  void Positions(const wxString& text);
  // Sets the font on the dc when it does not have it.
  void UseFont();

  wxDC& dc_;
  std::vector<std::unique_ptr<Font>> fonts_;
  Font* font_ = nullptr;
  Font* dc_font_ = nullptr;  // the font the dc was given last
  double unit_ = 1;  // one device pixel, in units
  long measured_ = 0;
  double widest_ = 0;
  double widest_floor_ = 0;  // round 0: the greatest lower bound
  std::vector<double> sums_;   // the paragraph's prefix sums of widths
  std::size_t base_ = 0;       // where the paragraph of sums_ begins
  std::size_t paragraph_end_ = 0;
  std::vector<int> positions_;  // the paragraph's character positions
  int positions_state_ = 0;     // 0 not taken, 1 usable, -1 not usable
  bool several_words_ = false;  // the paragraph has a space
};

#endif  // TULMORA_OUTPUT_PRINT_PRINT_TEXT_METER_H
