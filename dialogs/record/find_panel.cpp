/*
 * Implements the Find Records dialog. ShowCurrentDocument must run first: it records document_,
 * fills the field choice with that document's labels and runs the panel modally. Search turns the
 * typed text into a FindRequest and runs SearchDocumentRecords on document_ while a CommandHold
 * makes any close wait. It then asks whether to show the hits and passes the document to the
 * Display Records panel. Copies of the search text are zeroed with Wipe once used, and
 * ForgetDocument empties the text box and drops document_.
 */
#include "dialogs/record/find_panel.h"

#include <wx/button.h>
#include <wx/choice.h>
#include <wx/msgdlg.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <memory>

#include "appservices/command_hold.h"
#include "appservices/main_window_services.h"
#include "appservices/theme.h"
#include "appservices/window_fit.h"
#include "dialogs/record/display_panel.h"
#include "document/grid/crypt_db_grid.h"
#include "document/search/record_search.h"
#include "document/window/crypt_db_document.h"
#include "document/window/open_documents.h"
#include "securedb/format/current_key.h"
#include "securedb/format/db_definition.h"
#include "storage/program_message.h"

namespace {

constexpr long kFindPanelStyle = wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX | wxRESIZE_BORDER;
constexpr int kMarginDIP = 12;
constexpr int kGapDIP = 6;
constexpr int kHintWrapDIP = 360;

void Message(const wxString& text) { ProgramMessage(nullptr, text.utf8_str().data(), " ", " "); }

// Overwrites every character of this string with zero before clearing it, so its own characters
// are not left holding the text.
void Wipe(wxString& text) {
  for (wxString::iterator it = text.begin(); it != text.end(); ++it) *it = wxUniChar(0);
  text.clear();
}

// The label of field i for the document: its database's own, else the
// default one.
wxString FieldLabel(CryptDBDocument* document, int i) {
  wxString text;
  DBDefinition* definition = document != nullptr ? document->Definition() : nullptr;
  if (definition != nullptr && definition->Database() != nullptr) {
    // Receives the decrypted label; zeroed below once the label has been copied into text.
    char buffer[kCellSize + 1];
    CurrentKeyGuard key(definition->key);
    const char* label = definition->config.GetFieldName(i, buffer);
    if (label != nullptr) text = wxString::FromUTF8(label);
    wxSecureZeroMemory(buffer, sizeof(buffer));
  }
  // Reached with no document, no database, a null label or an empty one.
  if (text.empty()) text = wxString::FromUTF8(DBDefinition::DefaultFieldName(i));
  return text;
}

}  // namespace

// Example: "  *bank* " trims to "*bank*", loses both wildcards and searches "bank" as a substring;
// "bank" alone is a whole-field search. Blank input returns ok false with the other members at
// their defaults, and an empty wildcard always means a whole-field search.
FindRequest MakeFindRequest(const wxString& typed, const wxString& wildcard) {
  FindRequest request;
  wxString text = typed;
  text.Trim(true).Trim(false);
  if (text.empty()) return request;
  request.ok = true;
  if (!wildcard.empty() && text.find(wildcard) != wxString::npos) {
    text.Replace(wildcard, wxString());
    request.mode = kSearchSubstring;
    request.status = "Searching for string " + text + " ...";
  } else {
    request.mode = kSearchWholeField;
    request.status = "Searching for string " + text + "...";
  }
  request.text = text;
  return request;
}

wxString FoundQuestion(int count) {
  if (count == 1) return wxString::Format("Found %d matching object\nDisplay the object?", count);
  return wxString::Format("Found %d matching objects\nDisplay the objects?\n", count);
}

FindPanel::FindPanel(wxWindow* parent, DisplayPanel* display)
    : wxDialog(parent, kFindPanelId, "Find Records", wxDefaultPosition, wxDefaultSize,
               kFindPanelStyle),
      display_(display) {
  SetIcons(wxIconBundle());
  auto* outer = new wxBoxSizer(wxVERTICAL);
  // Two columns; column 1 grows so the text box and the choice take any extra width.
  auto* grid = new wxFlexGridSizer(2, FromDIP(kGapDIP), FromDIP(8));
  grid->AddGrowableCol(1, 1);
  grid->Add(new wxStaticText(this, wxID_ANY, "Find"), 0, wxALIGN_CENTER_VERTICAL);
  text_ = new wxTextCtrl(this, kFindTextId, wxString(), wxDefaultPosition,
                         wxSize(FromDIP(280), -1), wxTE_PROCESS_ENTER);
  grid->Add(text_, 1, wxEXPAND);
  grid->Add(new wxStaticText(this, wxID_ANY, "In field"), 0, wxALIGN_CENTER_VERTICAL);
  choice_ = new wxChoice(this, kFindFieldChoiceId);
  // Placeholder labels until ShowCurrentDocument puts in the document's own.
  for (int i = 0; i < 8; ++i) choice_->Append(wxString::FromUTF8(DBDefinition::DefaultFieldName(i)));
  choice_->SetSelection(0);
  grid->Add(choice_, 0, wxEXPAND);
  outer->Add(grid, 0, wxEXPAND | wxALL, FromDIP(kMarginDIP));

  outer->Add(MakeSecondaryLabel(this,
                                "Finds the records and shows them one at a time. To filter the "
                                "list, type in the search box above the records (Ctrl+F).",
                                kHintWrapDIP),
             0, wxLEFT | wxRIGHT, FromDIP(kMarginDIP));

  auto* buttons = new wxBoxSizer(wxHORIZONTAL);
  buttons->AddStretchSpacer(1);
  buttons->Add(new wxButton(this, kFindCloseId, "Close"), 0);
  auto* find = new wxButton(this, kFindButtonId, "Find");
  find->SetDefault();
  buttons->Add(find, 0, wxLEFT, FromDIP(kGapDIP));
  outer->Add(buttons, 0, wxEXPAND | wxALL, FromDIP(kMarginDIP));

  SetSizer(outer);
  // Escape acts as Close, which only hides the dialog.
  SetEscapeId(kFindCloseId);
  // Built hidden and fitted and centred only when shown, since it is reused for every search.
  ArrangeWhenShown(this, parent, kFitWhenShown | kCentreWhenShown);
  Hide();

  Bind(wxEVT_BUTTON, &FindPanel::OnFind, this, kFindButtonId);
  Bind(wxEVT_TEXT_ENTER, &FindPanel::OnFind, this, kFindTextId);
  Bind(wxEVT_BUTTON, &FindPanel::OnCloseButton, this, kFindCloseId);
  Bind(wxEVT_CLOSE_WINDOW, &FindPanel::OnCloseWindow, this);
}

// The control's text is wiped through a copy and then emptied, so the last search text does not
// outlive the dialog.
FindPanel::~FindPanel() {
  wxString text = text_->GetValue();
  Wipe(text);
  text_->ChangeValue(wxString());
}

// Shared by Close, the window's close box, ForgetDocument and Search; ending the modal loop lets
// ShowModal in ShowCurrentDocument return.
void FindPanel::HideDialog() {
  if (IsModal()) EndModal(wxID_CANCEL);
  Hide();
}

void FindPanel::OnCloseButton(wxCommandEvent&) { HideDialog(); }

void FindPanel::OnCloseWindow(wxCloseEvent&) { HideDialog(); }

void FindPanel::OnFind(wxCommandEvent&) { Search(); }

void FindPanel::ForgetDocument(CryptDBDocument* document) {
  // Returns only when both pointers are set and differ: a null argument, or no document tracked,
  // always forgets. Example: tracking A, ForgetDocument(B) does nothing; ForgetDocument(nullptr)
  // clears.
  if (document_ != nullptr && document != nullptr && document_ != document) return;
  HideDialog();
  wxString text = text_->GetValue();
  Wipe(text);
  text_->ChangeValue(wxString());
  document_ = nullptr;
}

void FindPanel::ShowCurrentDocument() {
  CryptDBDocument* document = GetActiveDocument();
  if (document == nullptr) {
    Message("No database is currently open\n");
    return;
  }
  document_ = document;
  // Display Records is closed first because a search refills the display list it shows.
  if (display_ != nullptr && display_->IsShownMark()) display_->CloseDialog();
  choice_->Clear();
  for (int i = 0; i < 8; ++i) choice_->Append(FieldLabel(document, i));
  choice_->SetSelection(0);
  text_->SetFocus();
  text_->SelectAll();
  CentreWindow(this, GetParent());
  ShowModal();
}

void FindPanel::Search() {
  // Called from inside the modal loop; the panel is closed first, and the text stays in the
  // control for the next search.
  HideDialog();
  CryptDBDocument* document = document_;
  // document_ may have closed since the dialog opened, so it is checked against the open documents
  // before use.
  if (document == nullptr || !IsOpenDocument(document) || document->Database() == nullptr) {
    Message("No database is currently open\n");
    return;
  }
  // The search and the questions below let events run: a close asked
  // meanwhile waits. The hold ends before Display Records runs, which a
  // lock closes.
  auto hold = std::make_unique<CommandHold>(document->HoldId());
  wxString typed = text_->GetValue();
  FindRequest request = MakeFindRequest(typed);
  Wipe(typed);
  if (!request.ok) {
    Message("You must enter a string to search for\n");
    return;
  }
  // GetSelection gives -1 when nothing is selected; field 0 is searched then.
  const int field = choice_->GetSelection() >= 0 ? choice_->GetSelection() : 0;
  SetStatusField0(request.status);
  const unsigned count = SearchDocumentRecords(document, field, request.text, request.mode);
  SetStatusField0(wxString());
  // Both strings contain the search text and are no longer needed once the status bar is reset.
  Wipe(request.text);
  Wipe(request.status);
  // The document is closing (Lock, automatic lock): nothing more is said.
  if (ClosePending(document->HoldId())) {
    // Hits of a closing document are dropped from the shared list.
    document->display_list.Clear();
    return;
  }
  if (count == 0) {
    Message("No matching objects were found\n");
    return;
  }
  wxMessageDialog ask(GetParent(), FoundQuestion(static_cast<int>(count)), "Program Message",
                      wxYES_NO | wxICON_QUESTION);
  if (ask.ShowModal() != wxID_YES) return;
  // The question ran its own modal loop, so a close may have been asked while it was up.
  if (ClosePending(document->HoldId()) || display_ == nullptr) return;
  hold.reset();
  display_->ShowFirst(document);
}
