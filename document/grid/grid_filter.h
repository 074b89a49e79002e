// The pieces of the grid filter (CryptDBGrid::FilterRows, crypt_db_grid.h)
// that are plain text work.
#ifndef TULMORA_DOCUMENT_GRID_GRID_FILTER_H
#define TULMORA_DOCUMENT_GRID_GRID_FILTER_H

#include <cstddef>
#include <string>

#include <wx/string.h>

// The search text as the filter compares it: folded (title_fold.h), then
// trimmed of ASCII white space at both ends.
std::wstring FilterNeedle(const wxString& text);

// Decodes n bytes of UTF-8 into out, folding every code unit (title_fold.h).
// out is replaced; the caller wipes it when done.
void FoldUtf8Into(const char* text, std::size_t n, std::wstring& out);

#endif  // TULMORA_DOCUMENT_GRID_GRID_FILTER_H
