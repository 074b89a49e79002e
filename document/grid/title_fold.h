// Case folding of record titles and filter texts.
//
// Titles are matched ignoring letter case (finding a row by title, the
// insert position of a new record, the duplicate test of a grid edit). The
// folding is a fixed table and never depends on the process locale:
//   a..z            -> A..Z
//   U+00E0..U+00FE  -> U+00C0..U+00DE, except U+00F7 (division sign)
//   U+00FF          -> U+0178
//   U+0100..U+017F  pairs (even upper, odd lower) of Latin Extended-A,
//                   where the block pairs them that way
// Every other code unit is left as it is.
#ifndef TULMORA_DOCUMENT_GRID_TITLE_FOLD_H
#define TULMORA_DOCUMENT_GRID_TITLE_FOLD_H

#include <wx/string.h>

// The upper-case form of one code unit by the table above.
wxUniChar FoldTitleChar(wxUniChar c);
// The text with every code unit folded.
wxString FoldTitle(const wxString& text);
// True when both texts have the same length and the same folded code units.
bool TitlesEqualFolded(const wxString& a, const wxString& b);

#endif  // TULMORA_DOCUMENT_GRID_TITLE_FOLD_H
