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
// wxString, and the grid repaints once at the end of the pass. The rows are
// then shown and hidden all at once (RecordGrid::SetRowsShown), so that a
// pass costs in proportion to the rows, whatever it hides.
#include <wx/grid.h>

#include <string>
#include <string_view>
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

int CryptDBGrid::FilterRows(const wxString& text, int field) {
  RecordTable* table = Table();
  if (grid == nullptr || table == nullptr) return 0;
  std::wstring needle = FilterNeedle(text);
  std::wstring folded;
  int count = 0;
  const int rows = grid->GetNumberRows();
  std::vector<std::uint8_t> shown(static_cast<std::size_t>(rows), 0);
  for (int r = 0; r < rows; ++r) {
    const bool titled = table->HasTitle(r);
    bool match = needle.empty();
    if (!match && titled) {
      for (int f = 0; f < RecordTable::kColumns && !match; ++f) {
        if (f == 2 || f == 3 || (field != -1 && field != f)) continue;
        const std::string_view cell = table->CellUtf8(r, f);
        if (cell.empty() || cell.size() < needle.size()) continue;
        FoldUtf8Into(cell.data(), cell.size(), folded);
        match = folded.find(needle) != std::wstring::npos;
      }
    }
    if (match) {
      shown[static_cast<std::size_t>(r)] = 1;
      if (titled) ++count;
    }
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
  Wipe(folded);
  Wipe(needle);
  return count;
}
