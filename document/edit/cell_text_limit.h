// How much text a record field takes: at most kCellTextMaxBytes bytes of
// UTF-8 (the limit of the record form, the grid's cell editors and Paste
// Cell alike), and only a text that its cell then stores whole (a cell keeps
// at most 255 bytes of compressed text, so a text that hardly compresses may
// not fit even below the limit). A text that does not fit is refused as a
// whole, never cut: a cut by bytes could end inside a character.
#ifndef TULMORA_DOCUMENT_EDIT_CELL_TEXT_LIMIT_H
#define TULMORA_DOCUMENT_EDIT_CELL_TEXT_LIMIT_H

#include <cstddef>

#include <wx/string.h>

class DBDefinition;

constexpr std::size_t kCellTextMaxBytes = 255;

// Whether text is within kCellTextMaxBytes bytes of UTF-8.
bool CellTextWithinLimit(const wxString& text);
// Whether a field stores text whole: within the limit, and sealed with the
// current key into a cell without a cut (the trial cell is wiped).
bool CellTextFits(const wxString& text);
// The database's label of field col (opened with the current key), else the
// default label.
wxString FieldLabel(DBDefinition& definition, int col);
// The message that refuses a text for the field labelled label.
wxString CellTextRefusedMessage(const wxString& label, const wxString& text);

#endif  // TULMORA_DOCUMENT_EDIT_CELL_TEXT_LIMIT_H
