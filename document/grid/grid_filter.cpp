// The grid filter: shows the rows whose text holds the search text and hides
// the others (height 0; a row shown again gets back the height it had).
//
// The needle and every cell are compared in their folded form (title_fold.h:
// a fixed case table that never depends on the process locale), so that
// "GMAIL" finds "gmail". The needle is trimmed of blanks at both ends, a
// cell is not. The password fields (columns 2 and 3) are never searched.
// Rows without a title (the spare rows) are hidden while a needle is given.
//
// The filter reads the table's UTF-8 texts directly and folds them into one
// reused buffer, wiped when the pass ends: no cell text is copied into a
// wxString, and the grid repaints once at the end of the pass. A large grid
// is matched by a few threads, each over its share of the rows (reading
// the table only, while the pass waits for them). The rows are
// then shown and hidden all at once (RecordGrid::SetRowsShown), so that a
// pass costs in proportion to the rows, whatever it hides.
#include <wx/grid.h>

#include <string.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "document/grid/crypt_db_grid.h"
#include "document/grid/grid_filter.h"
#include "document/grid/record_grid.h"
#include "document/grid/title_fold.h"

namespace {

// Decodes one UTF-8 sequence at p (n bytes left); the code point, and the
// bytes taken in used. The table's texts are valid UTF-8; a broken byte is
// taken as U+FFFD so that the pass never stops.
wchar_t DecodeOne(const unsigned char* p, std::size_t n, std::size_t& used) {
  const unsigned char b = p[0];
  if (b < 0x80) {
    used = 1;
    return static_cast<wchar_t>(b);
  }
  std::size_t length = 0;
  std::uint32_t cp = 0;
  if ((b & 0xE0) == 0xC0) {
    length = 2;
    cp = b & 0x1F;
  } else if ((b & 0xF0) == 0xE0) {
    length = 3;
    cp = b & 0x0F;
  } else if ((b & 0xF8) == 0xF0) {
    length = 4;
    cp = b & 0x07;
  } else {
    used = 1;
    return static_cast<wchar_t>(0xFFFD);
  }
  if (length > n) {
    used = 1;
    return static_cast<wchar_t>(0xFFFD);
  }
  for (std::size_t i = 1; i < length; ++i) {
    if ((p[i] & 0xC0) != 0x80) {
      used = 1;
      return static_cast<wchar_t>(0xFFFD);
    }
    cp = (cp << 6) | (p[i] & 0x3F);
  }
  used = length;
  return static_cast<wchar_t>(cp);
}

void Wipe(std::wstring& text) {
  if (text.capacity() == 0) return;
  text.resize(text.capacity());
  volatile wchar_t* p = &text[0];
  for (std::size_t i = 0; i < text.size(); ++i) p[i] = 0;
  text.clear();
}

void WipeBytes(std::string& text) {
  if (text.capacity() == 0) return;
  text.resize(text.capacity());
  volatile char* p = &text[0];
  for (std::size_t i = 0; i < text.size(); ++i) p[i] = 0;
  text.clear();
}

// The cell's bytes with a..z folded to A..Z, into out (its room reused).
void FoldAsciiInto(std::string_view cell, std::string& out) {
  if (cell.size() > out.capacity()) {
    // No unwiped copy is left behind where the room grows.
    WipeBytes(out);
    out.reserve(std::max<std::size_t>(cell.size(), 1024));
  }
  out.resize(cell.size());
  for (std::size_t i = 0; i < cell.size(); ++i) {
    const char b = cell[i];
    out[i] = b >= 'a' && b <= 'z' ? static_cast<char>(b - 32) : b;
  }
}

}  // namespace

void FoldUtf8Into(const char* text, std::size_t n, std::wstring& out) {
  out.clear();
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
  std::size_t i = 0;
  while (i < n) {
    const unsigned char b = p[i];
    if (b < 0x80) {
      // The common case: ASCII, a..z folded to A..Z.
      out.push_back(static_cast<wchar_t>(b >= 'a' && b <= 'z' ? b - 32 : b));
      ++i;
      continue;
    }
    std::size_t used = 1;
    const wchar_t c = DecodeOne(p + i, n - i, used);
    out.push_back(static_cast<wchar_t>(FoldTitleChar(wxUniChar(static_cast<wxUniChar::value_type>(c))).GetValue()));
    i += used;
  }
}

std::wstring FilterNeedle(const wxString& text) {
  wxString folded = FoldTitle(text);
  // Blanks are the ASCII white space of the C library (wxString::Trim takes
  // only code units below 127).
  folded.Trim(true).Trim(false);
  std::wstring needle(folded.wc_str(), folded.length());
  for (wxString::iterator it = folded.begin(); it != folded.end(); ++it) *it = wxUniChar(0);
  return needle;
}

namespace {

// Marks in shown the rows first..last-1 of the table that match the needle
// (see FilterRows); the number of them that have a title. Reads the table
// only; its buffers are its own and wiped.
int MatchRows(RecordTable* table, const std::wstring& needle, int field, int first, int last,
              std::vector<std::uint8_t>& shown) {
  // A needle of ASCII only (the common case) is looked for in the cell's
  // bytes, folded a..z to A..Z: the fold maps no other character to ASCII
  // nor ASCII to another, and a well-formed UTF-8 text (the table holds no
  // other) has an ASCII byte exactly where its text has an ASCII character.
  bool ascii = true;
  for (const wchar_t c : needle) ascii = ascii && c < 0x80;
  std::string ascii_needle;
  if (ascii) {
    for (const wchar_t c : needle) ascii_needle.push_back(static_cast<char>(c));
  }
  std::wstring folded;
  std::string folded_bytes;
  int count = 0;
  for (int r = first; r < last; ++r) {
    const bool titled = table->HasTitle(r);
    bool match = needle.empty();
    if (!match && titled) {
      for (int f = 0; f < RecordTable::kColumns && !match; ++f) {
        if (f == 2 || f == 3 || (field != -1 && field != f)) continue;
        const std::string_view cell = table->CellUtf8(r, f);
        if (cell.empty() || cell.size() < needle.size()) continue;
        if (ascii) {
          FoldAsciiInto(cell, folded_bytes);
          match = memmem(folded_bytes.data(), folded_bytes.size(), ascii_needle.data(),
                         ascii_needle.size()) != nullptr;
          continue;
        }
        FoldUtf8Into(cell.data(), cell.size(), folded);
        match = folded.find(needle) != std::wstring::npos;
      }
    }
    if (match) {
      shown[static_cast<std::size_t>(r)] = 1;
      if (titled) ++count;
    }
  }
  Wipe(folded);
  WipeBytes(folded_bytes);
  WipeBytes(ascii_needle);
  return count;
}

// Rows below this are matched on the calling thread alone; above it the
// rows are shared among up to kFilterThreads threads (the grid waits for
// them: nothing changes the table meanwhile).
constexpr int kFilterThreadRows = 20000;
constexpr unsigned kFilterThreads = 4;

}  // namespace

int CryptDBGrid::FilterRows(const wxString& text, int field) {
  RecordTable* table = Table();
  if (grid == nullptr || table == nullptr) return 0;
  std::wstring needle = FilterNeedle(text);
  const int rows = grid->GetNumberRows();
  std::vector<std::uint8_t> shown(static_cast<std::size_t>(rows), 0);
  int count = 0;
  const unsigned threads =
      needle.empty() || rows < kFilterThreadRows
          ? 1u
          : std::max(1u, std::min(kFilterThreads, std::thread::hardware_concurrency()));
  if (threads == 1) {
    count = MatchRows(table, needle, field, 0, rows, shown);
  } else {
    std::vector<int> counts(threads, 0);
    std::vector<std::thread> helpers;
    const int share = (rows + static_cast<int>(threads) - 1) / static_cast<int>(threads);
    for (unsigned t = 1; t < threads; ++t) {
      const int first = std::min(rows, static_cast<int>(t) * share);
      const int last = std::min(rows, first + share);
      try {
        helpers.emplace_back([&, t, first, last] {
          counts[t] = MatchRows(table, needle, field, first, last, shown);
        });
      } catch (const std::system_error&) {
        counts[t] = MatchRows(table, needle, field, first, last, shown);  // no thread to be had
      }
    }
    counts[0] = MatchRows(table, needle, field, 0, std::min(rows, share), shown);
    for (std::thread& helper : helpers) helper.join();
    for (const int n : counts) count += n;
  }
  // Every row's state in one pass, one repaint.
  grid->BeginBatch();
  if (auto* records = dynamic_cast<RecordGrid*>(grid)) {
    records->SetRowsShown(shown);
  } else {
    for (int r = 0; r < rows; ++r) {
      if (shown[static_cast<std::size_t>(r)] != 0) {
        if (!grid->IsRowShown(r)) grid->ShowRow(r);
      } else if (grid->IsRowShown(r)) {
        grid->HideRow(r);
      }
    }
  }
  grid->EndBatch();
  Wipe(needle);
  return count;
}
