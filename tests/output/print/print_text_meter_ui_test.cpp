// The page layout's measuring: every wrap and every page laid out with
// estimated widths is the one that measuring every candidate line gives,
// on real fonts at the scales a preview and a print use, for plain and
// other texts, kerning pairs, ligatures, runs of spaces and words too long
// for a line; and far fewer texts are measured.
#include "output/print/print_text_meter.h"
#include "output/print/tlmr_printout.h"

#include <gtest/gtest.h>
#include <wx/bitmap.h>
#include <wx/dcmemory.h>
#include <wx/settings.h>

#include <random>
#include <string>
#include <vector>

namespace {

// The wrap as the layout made it before estimates: every candidate line
// measured.
std::vector<wxString> Split(const wxString& text, wxUniChar sep) {
  // Cuts text at every sep and keeps empty pieces. For example, "a  b" split at ' ' gives "a", "",
  // "b", and an empty text gives one empty piece, so callers always get at least one.
  std::vector<wxString> pieces;
  wxString current;
  for (wxUniChar c : text) {
    if (c == sep) {
      pieces.push_back(current);
      current.clear();
    } else {
      current += c;
    }
  }
  pieces.push_back(current);
  return pieces;
}

// Width in the DC's current font, in the logical units GetTextExtent reports under the DC's user
// scale. The height is dropped.
double Measure(wxDC& dc, const wxString& text) {
  wxCoord w = 0, h = 0;
  dc.GetTextExtent(text, &w, &h);
  return w;
}

std::vector<wxString> ReferenceWrap(wxDC& dc, const wxString& text, double width) {
  // A line may use 97% of width but never less than 10. Width 180 gives 174.6, width 60 gives
  // 58.2, and width 5 gives 10.
  const double limit = std::max(0.97 * width, 10.0);
  std::vector<wxString> lines;
  // Each paragraph is wrapped on its own. An empty paragraph splits into one empty word that
  // measures 0, so it still yields one empty line, and a trailing newline adds one.
  for (const wxString& paragraph : Split(text, '\n')) {
    wxString current;
    bool started = false;
    for (const wxString& word : Split(paragraph, ' ')) {
      // Empty words from runs of spaces are joined like any other word, so the extra spaces stay
      // inside the line's text.
      const wxString candidate = started ? current + " " + word : word;
      // Greedy: the line grows while the joined candidate fits the limit.
      if (Measure(dc, candidate) <= limit) {
        current = candidate;
        started = true;
        continue;
      }
      // The candidate overflowed, so the line so far is closed and the word is tried alone on a
      // fresh line.
      if (started) lines.push_back(current);
      current.clear();
      started = false;
      if (Measure(dc, word) <= limit) {
        current = word;
        started = true;
        continue;
      }
      // The word alone is wider than the limit, so it is cut by characters; the remainder that
      // fits becomes the open line and can take the next word.
      wxString rest = word;
      while (!rest.empty()) {
        if (Measure(dc, rest) <= limit) {
          current = rest;
          started = true;
          break;
        }
        wxArrayInt widths;
        // GetPartialTextExtents gives the width of each prefix of rest, so take counts the leading
        // characters whose prefix fits.
        dc.GetPartialTextExtents(rest, widths);
        size_t take = 0;
        while (take < widths.size() && widths[take] <= limit) ++take;
        // Taking at least one character guarantees progress when a single character is wider than
        // the limit.
        if (take == 0) take = 1;
        lines.push_back(rest.Left(take));
        rest = rest.Mid(take);
      }
    }
    // Closes the paragraph's last open line.
    if (started) lines.push_back(current);
  }
  return lines;
}

// Texts of every kind a record holds.
std::vector<wxString> Corpus() {
  // Fixed texts for the edge cases: an empty text, spaces only, leading and doubled spaces,
  // kerning pairs, ligatures, runs of narrow and of wide letters, UTF-8 escapes read by FromUTF8,
  // newlines with an empty and a trailing line, and a tab.
  const char* const kTexts[] = {
      "",
      " ",
      "  leading and  double  spaces  ",
      "Notes about this account 1234 abcdefghij klmno pqrst uvw xyz and more words to wrap",
      "https://www.example.com/login/some/rather/long/path?with=query&and=more",
      "AVAVAVAVAVAVAVAVAVAVAVAVAVAVAVAV AVAVAV AVAV AV AVAVAVAVAVAV",
      "T.T.T.T. Yo Yo Yo Te Te LT LT P. P. Y. r, r. -T -T Wf Sf ( f) 'T",
      "ffi ffl fi fl ff office affluent difficult fjord ffffffff fifififi",
      "W W W W W W W W W W W W W W W W W W W W W W W W W W W W W W W",
      "i i i i i i i i i i i i i i i i i i i i i i i i i i i i i i i i i i",
      "Z\xC3\xBCrich M\xC3\xBCller \xC3\x85ngstr\xC3\xB6m \xC5\x81\xC3\xB3" "d\xC5\xBA \xC3\x9F\xC3\xA6\xC3\xB8",
      "price 12 \xE2\x82\xAC" " and 13 \xE2\x82\xAC, a \xE2\x80\x94 dash",
      "\xE5\xAF\x86\xE7\xA0\x81 \xE5\xAF\x86\xE7\xA0\x81\xE5\xAF\x86\xE7\xA0\x81 \xE4\xB8\xAD\xE6\x96\x87",
      "\xD9\x83\xD9\x84\xD9\x85\xD8\xA9 \xD8\xA7\xD9\x84\xD8\xB3\xD8\xB1 arabic mixed",
      "soft\xC2\xADhyphen and e\xCC\x81 combining",
      "line one\nline two\n\nline four after an empty line\n",
      "Q: first pet?\nA: Rex\nQ: mother's maiden name?\nA: Smith-Jones",
      "\tTab\there",
  };
  std::vector<wxString> texts;
  for (const char* text : kTexts) texts.push_back(wxString::FromUTF8(text));
  // Words of random letters and punctuation, of every length.
  std::mt19937 rng(7);
  const std::string letters =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.,;:!?-_/@#'\"()&%$";
  // The generator's fixed seed makes these seventy texts the same on every run. Every tenth text,
  // at t of 0, 10 and so on, has words of up to 90 characters, so some are too long for any width;
  // the others stay at up to 14 characters.
  for (int t = 0; t < 70; ++t) {
    wxString text;
    const int words = 1 + static_cast<int>(rng() % 30);
    for (int w = 0; w < words; ++w) {
      // About one separator in nine is a double space.
      if (w > 0) text << (rng() % 9 == 0 ? "  " : " ");
      const int length = 1 + static_cast<int>(rng() % (t % 10 == 0 ? 90 : 14));
      for (int i = 0; i < length; ++i) text << wxUniChar(letters[rng() % letters.size()]);
      // About one word in thirteen ends its paragraph.
      if (rng() % 13 == 0) text << "\n";
    }
    texts.push_back(text);
  }
  return texts;
}

// Four fonts: the default GUI font at 9.5 and 12 points, each regular and at weight 700. The
// regular copy is pushed before the weight changes, and each size starts from a fresh font.
std::vector<wxFont> Fonts() {
  std::vector<wxFont> fonts;
  for (double size : {9.5, 12.0}) {
    wxFont font = wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT);
    font.SetFractionalPointSize(size);
    fonts.push_back(font);
    font.SetNumericWeight(700);
    fonts.push_back(font);
  }
  return fonts;
}

class PrintTextMeterTest : public ::testing::Test {
 protected:
  // UseEstimates is called on the class, so its setting outlives a test. TearDown turns estimates
  // back on even when an assertion stopped the test midway.
  void TearDown() override { PrintTextMeter::UseEstimates(true); }
  // Members are built in declaration order, so bitmap_ exists before dc_ selects it.
  wxBitmap bitmap_{400, 400};
  wxMemoryDC dc_{bitmap_};
};

TEST_F(PrintTextMeterTest, EveryWrapIsTheOneOfMeasuringEveryCandidate) {
  const std::vector<wxString> corpus = Corpus();
  long with_estimates = 0, without = 0;
  // Scales below and above 1 give the same font different logical widths.
  for (double scale : {1.0, 0.37, 1.7}) {
    dc_.SetUserScale(scale, scale);
    for (const wxFont& font : Fonts()) {
      for (const double width : {5.0, 60.0, 180.0, 560.0}) {
        // The setting is switched before building each meter and again before each Wrap, so each
        // meter works under its own setting whenever the setting is read.
        PrintTextMeter::UseEstimates(true);
        PrintTextMeter fast(dc_);
        fast.SetFont(font);
        PrintTextMeter::UseEstimates(false);
        PrintTextMeter every(dc_);
        every.SetFont(font);
        for (const wxString& text : corpus) {
          // dc_ is shared with the meters, and the reference measures in whatever font the DC
          // holds, so the font is set again before each reference wrap.
          dc_.SetFont(font);
          const std::vector<wxString> want = ReferenceWrap(dc_, text, width);
          PrintTextMeter::UseEstimates(true);
          ASSERT_EQ(fast.Wrap(text, width), want)
              << "scale " << scale << " width " << width << " font "
              << font.GetNativeFontInfoDesc() << " text " << text;
          PrintTextMeter::UseEstimates(false);
          ASSERT_EQ(every.Wrap(text, width), want) << text;
        }
        // Narrow lines are mostly words cut by characters, measured alike.
        if (width >= 180) {
          // Counts are summed only for widths 180 and 560.
          with_estimates += fast.Measured();
          without += every.Measured();
        }
      }
    }
  }
  // Estimates spare most of the measuring (the widths of each font's
  // characters included).
  EXPECT_LT(with_estimates * 2, without) << with_estimates << " of " << without;
}

// The widest width offered must equal the greatest width of any single line of any text, measured
// directly.
TEST_F(PrintTextMeterTest, TheWidestIsTheGreatestMeasuredWidth) {
  const std::vector<wxString> corpus = Corpus();
  for (double scale : {1.0, 0.37}) {
    dc_.SetUserScale(scale, scale);
    for (const wxFont& font : Fonts()) {
      dc_.SetFont(font);
      double want = 0;
      for (const wxString& text : corpus) {
        for (const wxString& line : Split(text, '\n')) want = std::max(want, Measure(dc_, line));
      }
      PrintTextMeter meter(dc_);
      meter.SetFont(font);
      meter.BeginWidest();
      for (int round = 0; round < 2; ++round) {
        for (const wxString& text : corpus) {
          size_t begin = 0;
          // Offers each line as a range [begin, end) of text. "a\n" gives [0,1) and then the empty
          // [2,2), and an empty text gives [0,0).
          for (;;) {
            size_t end = text.find('\n', begin);
            if (end == wxString::npos) end = text.length();
            // Both rounds offer the same lines, so Widest must come out the same as one pass over
            // every line would give.
            meter.OfferWidest(round, text, begin, end);
            if (end >= text.length()) break;
            begin = end + 1;
          }
        }
      }
      EXPECT_EQ(meter.Widest(), want) << scale << " " << font.GetNativeFontInfoDesc();
    }
  }
}

// A job of a few hundred records whose fields hold texts of every kind.
PrintJob MixedJob(int layout) {
  PrintJob job;
  job.settings.layout = layout;
  // Every one of the eight fields is printed.
  for (int f = 0; f < 8; ++f) job.settings.fields[f] = 1;
  const char* labels[] = {"Title", "Username", "Password", "Previous Password",
                          "Security Questions", "Account Information", "Website Link", "Notes"};
  for (int i = 0; i < 8; ++i) job.labels[i] = labels[i];
  const std::vector<wxString> corpus = Corpus();
  for (int r = 0; r < 120; ++r) {
    PrintJobRow row;
    // Titles are unique per row; their text after the number comes from up to 30 characters of a
    // corpus text.
    row.fields[0] = wxString::Format("Account %d ", r) + corpus[r % corpus.size()].Left(30);
    // The corpus has 88 texts, and field f of row r takes text (r*7+f*3) mod 88. For example, row
    // 2, field 1 takes text 17, and rows from 88 on wrap around.
    for (int f = 1; f < 8; ++f) row.fields[f] = corpus[(r * 7 + f * 3) % corpus.size()];
    job.rows.push_back(row);
  }
  job.title = "Mixed";
  job.info = "records";
  job.date = "2026-12-14 10:00";
  return job;
}

struct Laid {
  std::vector<PrintPage> pages;
  std::vector<double> widths;
  // How many texts the layout measured, read from the printout after it laid out the pages.
  long measured = 0;
};

Laid LayOut(const PrintJob& job, bool estimates, double scale) {
  // The setting is in force while OnPreparePrinting lays out the pages, then put back to estimates
  // before returning.
  PrintTextMeter::UseEstimates(estimates);
  wxBitmap bitmap(816, 1056);
  wxMemoryDC dc(bitmap);
  TLMRPrintout out(job);
  out.SetDC(&dc);
  // The screen PPI scales with scale while the printer stays at 96, so scale 0.5 gives 48 and
  // changes the ratio the layout measures at.
  out.SetPPIScreen(static_cast<int>(96 * scale), static_cast<int>(96 * scale));
  out.SetPPIPrinter(96, 96);
  out.SetPageSizePixels(816, 1056);
  out.SetPaperRectPixels(wxRect(0, 0, 816, 1056));
  out.SetPageSizeMM(216, 279);
  out.OnPreparePrinting();
  PrintTextMeter::UseEstimates(true);
  return Laid{out.Pages(), out.ColumnWidths(), out.Measured()};
}

// Compares the pages item by item; each ASSERT stops at the first difference, with the page and
// item in the message.
void ExpectSamePages(const Laid& a, const Laid& b) {
  ASSERT_EQ(a.pages.size(), b.pages.size());
  EXPECT_EQ(a.widths, b.widths);
  for (size_t p = 0; p < a.pages.size(); ++p) {
    ASSERT_EQ(a.pages[p].size(), b.pages[p].size()) << "page " << p;
    for (size_t i = 0; i < a.pages[p].size(); ++i) {
      const PrintItem& x = a.pages[p][i];
      const PrintItem& y = b.pages[p][i];
      ASSERT_EQ(x.kind, y.kind);
      ASSERT_EQ(x.index, y.index);
      ASSERT_EQ(x.firstLine, y.firstLine);
      ASSERT_EQ(x.lineCount, y.lineCount);
      ASSERT_EQ(x.y, y.y);
      ASSERT_EQ(x.height, y.height);
      ASSERT_EQ(x.line.text, y.line.text) << "page " << p << " item " << i;
      ASSERT_EQ(x.line.firstLine, y.line.firstLine);
    }
  }
}

TEST_F(PrintTextMeterTest, CardsAndTablesAreLaidOutAsWhenEveryLineIsMeasured) {
  for (int layout : {kPrintLayoutCards, kPrintLayoutTable}) {
    for (double scale : {1.0, 0.5}) {
      SCOPED_TRACE("layout " + std::to_string(layout) + " scale " + std::to_string(scale));
      const PrintJob job = MixedJob(layout);
      const Laid fast = LayOut(job, true, scale);
      const Laid every = LayOut(job, false, scale);
      ExpectSamePages(fast, every);
      // A table of eight columns on a Letter page has narrow columns, whose
      // texts are mostly cut by characters and measured alike.
      if (layout == kPrintLayoutCards) {
        // Cards must measure fewer than a third as many texts with estimates; tables only must not
        // measure more.
        EXPECT_LT(fast.measured * 3, every.measured) << fast.measured << " of " << every.measured;
      } else {
        EXPECT_LE(fast.measured, every.measured);
      }
    }
  }
}

}  // namespace
