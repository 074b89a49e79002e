/*
 * Builds the file row shared by the database dialogs: a stretching text field and a Browse button,
 * both children of parent, returned through optional out-pointers.
 */
#include "dialogs/database/file_row.h"

#include <algorithm>

#include <wx/button.h>
#include <wx/sizer.h>
#include <wx/textctrl.h>

wxBoxSizer* MakeFileRow(wxWindow* parent, wxTextCtrl** field, wxButton** button, int button_id,
                        const wxString& initial_text) {
  auto* row = new wxBoxSizer(wxHORIZONTAL);
  auto* text = new wxTextCtrl(parent, wxID_ANY, initial_text);
  // The -1 keeps the default height, and the width scales with the parent's DPI.
  text->SetMinSize(wxSize(parent->FromDIP(260), -1));
  auto* browse = new wxButton(parent, button_id, "Browse...");
  row->Add(text, 1, wxALIGN_CENTER_VERTICAL);
  row->Add(browse, 0, wxALIGN_CENTER_VERTICAL | wxLEFT, parent->FromDIP(6));
  if (field != nullptr) *field = text;
  if (button != nullptr) *button = browse;
  return row;
}

