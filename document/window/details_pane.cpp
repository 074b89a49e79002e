#include "document/window/details_pane.h"

#include <wx/app.h>
#include <wx/bmpbuttn.h>
#include <wx/button.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/wrapsizer.h>

#include "appservices/command_gate.h"
#include "appservices/command_hold.h"
#include "appservices/command_ids.h"
#include "appservices/window_fit.h"
#include "appservices/icons/icon_bundles.h"
#include "appservices/main_window_services.h"
#include "appservices/open_link.h"
#include "appservices/secret_text.h"
#include "appservices/theme.h"
#include "document/clipboard/clipboard_commands.h"
#include "document/document_settings.h"
#include "document/grid/crypt_db_grid.h"
#include "document/window/crypt_db_document.h"
#include "document/window/open_documents.h"
#include "securedb/format/current_key.h"
#include "securedb/format/db_definition.h"
#include "storage/stored_text.h"

#include <wx/defs.h>
#include <wx/aui/tabmdi.h>

namespace {

constexpr int kIconSize = 16;

wxBitmapButton* IconButton(wxWindow* parent, int id, const char* icon, const char* tip) {
  auto* button = new wxBitmapButton(parent, id, GetSvgIconBundle(icon, kIconSize));
  if (tip != nullptr) button->SetToolTip(tip);
  return button;
}

// Runs a menu command of the main window from the event loop, once the
// pane's button has finished with its click: the command opens a modal
// dialog, in which the lock may close this document and free the pane with
// its buttons.
void SendMenuCommand(int id, int value) {
  if (wxTheApp == nullptr) return;
  wxTheApp->CallAfter([id, value] {
    MainWindowServices* window = MainWindow();
    if (window == nullptr || window->ParentFrame() == nullptr) return;
    wxCommandEvent event(wxEVT_MENU, id);
    event.SetInt(value);
    window->ParentFrame()->GetEventHandler()->ProcessEvent(event);
  });
}

}  // namespace

MaskedValue::MaskedValue(wxWindow* parent) : wxPanel(parent, wxID_ANY) {
  auto* row = new wxBoxSizer(wxHORIZONTAL);
  masked_ = new wxTextCtrl(this, wxID_ANY, wxString(), wxDefaultPosition, wxDefaultSize,
                           wxTE_PASSWORD | wxTE_READONLY);
  eye_ = new wxBitmapButton(this, wxID_ANY, GetSvgIconBundle("eye", kIconSize));
  eye_->SetToolTip("Show or hide the password");
  KeepOffPrimarySelection(masked_);
  row->Add(masked_, 1, wxALIGN_CENTER_VERTICAL);
  row->Add(eye_, 0, wxALIGN_CENTER_VERTICAL | wxLEFT, FromDIP(4));
  SetSizer(row);
  eye_->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { ShowValue(!shown_); });
}

MaskedValue::~MaskedValue() {
  // The controls go with the panel; their text is wiped first.
  SetSecretText(masked_, wxString());
  if (plain_ != nullptr) SetSecretText(plain_, wxString());
}

void MaskedValue::SetValue(const wxString& text) {
  SetSecretText(masked_, text);
  if (plain_ != nullptr) SetSecretText(plain_, shown_ ? text : wxString());
}

wxString MaskedValue::GetValue() const { return GetSecretText(masked_); }

void MaskedValue::ShowValue(bool show) {
  if (show == shown_) return;
  shown_ = show;
  // The plain control holds the text only while it is shown.
  if (plain_ == nullptr) {
    // Made the first time it is shown: most records are never revealed.
    plain_ = new wxTextCtrl(this, wxID_ANY, wxString(), wxDefaultPosition, wxDefaultSize, wxTE_READONLY);
    KeepOffPrimarySelection(plain_);
    plain_->Hide();
    plain_->MoveAfterInTabOrder(masked_);
    GetSizer()->Insert(1, plain_, 1, wxALIGN_CENTER_VERTICAL);
  }
  wxString value = show ? GetSecretText(masked_) : wxString();
  SetSecretText(plain_, value);
  WipeWxString(value);
  plain_->Show(show);
  masked_->Show(!show);
  eye_->SetBitmap(GetSvgIconBundle(show ? "eye_off" : "eye", kIconSize));
  Layout();
}

DetailsPane::DetailsPane(wxWindow* parent, CryptDBDocument* document)
    : wxScrolledWindow(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxVSCROLL | wxBORDER_NONE),
      document_(document) {
  SetScrollRate(0, FromDIP(10));
  Bind(wxEVT_BUTTON, &DetailsPane::OnCopyUsername, this, kCopyUsernameButtonId);
  Bind(wxEVT_BUTTON, &DetailsPane::OnCopyPassword, this, kCopyPasswordButtonId);
  Bind(wxEVT_BUTTON, &DetailsPane::OnOpenLink, this, kOpenLinkButtonId);
  Bind(wxEVT_BUTTON, &DetailsPane::OnEdit, this, kEditButtonId);
  Bind(wxEVT_BUTTON, &DetailsPane::OnCopyAsCommand, this, kCopyAsCommandButtonId);
}

DetailsPane::~DetailsPane() = default;

void DetailsPane::BuildControlsLater() {
  if (HasControls() || build_asked_) return;
  build_asked_ = true;
  // Queued on the pane itself: a pane destroyed first drops the call.
  CallAfter([this] {
    if (IsOpenDocument(document_) && !document_->IsBeingDeleted()) BuildControls();
  });
}

void DetailsPane::BuildControls() {
  if (built_ || inner_panel_ != nullptr) return;
  // Everything lies on one panel, the pane's only child: scrolling moves
  // the pane's children whether shown or not, and the toolkit refuses to
  // place a hidden one (the empty text or the inner panel).
  auto* content = new wxPanel(this, wxID_ANY);
  auto* outer = new wxBoxSizer(wxVERTICAL);
  empty_text_ = MakeSecondaryLabel(content, kDetailsPaneEmptyText, 0);
  outer->Add(empty_text_, 0, wxALL, FromDIP(12));
  inner_panel_ = new wxPanel(content, wxID_ANY);
  outer->Add(inner_panel_, 1, wxEXPAND | wxALL, FromDIP(12));

  inner_sizer_ = new wxBoxSizer(wxVERTICAL);
  wxPanel* p = inner_panel_;
  heading_ = MakeLabel(p, wxString(), true);
  inner_sizer_->Add(heading_, 0, wxEXPAND | wxBOTTOM, FromDIP(8));
  for (int field = 1; field <= 7; ++field) {
    labels_[field] = MakeSecondaryLabel(p, wxString(), 0);
    inner_sizer_->Add(labels_[field], 0, wxTOP, FromDIP(6));
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    wxWindow* value = nullptr;
    if (field == 2) {
      password_ = new MaskedValue(p);
      value = password_;
    } else if (field == 3) {
      previous_password_ = new MaskedValue(p);
      value = previous_password_;
    } else if (field == 4 || field == 5 || field == 7) {
      values_[field] = new wxTextCtrl(p, wxID_ANY, wxString(), wxDefaultPosition, wxDefaultSize,
                                      wxTE_MULTILINE | wxTE_READONLY | wxTE_NO_VSCROLL);
      values_[field]->SetMinSize(
          wxSize(-1, 3 * values_[field]->GetCharHeight() + FromDIP(8)));
      value = values_[field];
    } else {
      values_[field] = new wxTextCtrl(p, wxID_ANY, wxString(), wxDefaultPosition, wxDefaultSize,
                                      wxTE_READONLY);
      value = values_[field];
    }
    row->Add(value, 1, wxALIGN_CENTER_VERTICAL);
    if (field == 1) {
      row->Add(IconButton(p, kCopyUsernameButtonId, "copy", "Copy to the clipboard"), 0,
               wxALIGN_CENTER_VERTICAL | wxLEFT, FromDIP(4));
    } else if (field == 2) {
      row->Add(IconButton(p, kCopyPasswordButtonId, "copy", "Copy to the clipboard"), 0,
               wxALIGN_CENTER_VERTICAL | wxLEFT, FromDIP(4));
    } else if (field == 6) {
      row->Add(IconButton(p, kOpenLinkButtonId, "open_link", "Open the link in the web browser"), 0,
               wxALIGN_CENTER_VERTICAL | wxLEFT, FromDIP(4));
    }
    inner_sizer_->Add(row, 0, wxEXPAND | wxTOP, FromDIP(2));
  }
  clipboard_note_ = MakeSecondaryLabel(p, wxString(), 300);
  inner_sizer_->Add(clipboard_note_, 0, wxEXPAND | wxTOP, FromDIP(10));
  // The row wraps: with larger text the two buttons are wider than the
  // pane, which scrolls only up and down, and the second goes under the
  // first instead of being cut.
  auto* buttons = new wxWrapSizer(wxHORIZONTAL, wxREMOVE_LEADING_SPACES);
  auto* edit = new wxButton(p, kEditButtonId, "Edit...");
  edit->SetBitmap(GetSvgIconBundle("edit", kIconSize), wxLEFT);
  auto* command = new wxButton(p, kCopyAsCommandButtonId, "Copy as command...");
  command->SetBitmap(GetSvgIconBundle("terminal", kIconSize), wxLEFT);
  command->SetToolTip("Build the tlmr_auth_tool command that reads this record");
  // 6 between the buttons, side by side or one under the other.
  buttons->Add(edit, 0, wxTOP, FromDIP(6));
  buttons->AddSpacer(FromDIP(6));
  buttons->Add(command, 0, wxTOP, FromDIP(6));
  inner_sizer_->Add(buttons, 0, wxEXPAND | wxTOP, FromDIP(6));
  inner_panel_->SetSizer(inner_sizer_);
  inner_panel_->Hide();
  content->SetSizer(outer);
  auto* pane = new wxBoxSizer(wxVERTICAL);
  pane->Add(content, 1, wxEXPAND);
  SetSizer(pane);
  GiveFieldsTheirHeight(this);

  built_ = true;
  UpdateFieldLabels();
  UpdateClipboardNote();
  ShowRecord(asked_row_);
}

void DetailsPane::ShowRecord(int row) {
  asked_row_ = row;
  shown_row_ = -1;
  CryptDBGrid* frame = document_ != nullptr ? document_->grid_frame : nullptr;
  wxGrid* grid = frame != nullptr ? frame->grid : nullptr;
  if (grid != nullptr && row >= 0 && row < grid->GetNumberRows() &&
      !grid->GetCellValue(row, 0).empty()) {
    shown_row_ = row;
  }
  if (!HasControls()) return;
  password_->ShowValue(false);
  previous_password_->ShowValue(false);
  if (shown_row_ < 0) {
    heading_->SetLabel(wxString());
    for (int field : {1, 4, 5, 6, 7}) values_[field]->ChangeValue(wxString());
    password_->SetValue(wxString());
    previous_password_->SetValue(wxString());
    inner_panel_->Hide();
    empty_text_->Show();
  } else {
    // What the record holds, in the order stored: a bidirectional control
    // is written out, never obeyed (the copy and open buttons take the
    // grid's texts, not these).
    heading_->SetLabelText(WithBidiControlsShown(grid->GetCellValue(row, 0)));
    for (int field : {1, 4, 5, 6, 7}) {
      values_[field]->ChangeValue(WithBidiControlsShown(grid->GetCellValue(row, field)));
    }
    for (MaskedValue* value : {password_, previous_password_}) {
      wxString text = grid->GetCellValue(row, value == password_ ? 2 : 3);
      value->SetValue(text);
      WipeWxString(text);
    }
    empty_text_->Hide();
    inner_panel_->Show();
  }
  UpdateClipboardNote();
  Layout();
  // The content panel keeps its size when only what it shows changes.
  inner_panel_->GetParent()->Layout();
  FitInside();
}

void DetailsPane::UpdateFieldLabels() {
  if (!HasControls()) return;
  CryptDBGrid* frame = document_ != nullptr ? document_->grid_frame : nullptr;
  char buffer[kCellSize + 1];
  for (int field = 1; field <= 7; ++field) {
    wxString label;
    if (frame != nullptr && frame->definition.Database() != nullptr) {
      CurrentKeyGuard key(frame->definition.key);
      label = DecodeStoredText(frame->definition.config.GetFieldName(field, buffer));
    }
    if (label.empty()) label = DecodeStoredText(ApplicationDefinition().field_names[field].c_str());
    labels_[field]->SetLabel(label);
  }
  wxSecureZeroMemory(buffer, sizeof(buffer));
}

void DetailsPane::UpdateClipboardNote() {
  if (!HasControls()) return;
  const int seconds = ClipboardClearSeconds();
  wxString note;
  if (seconds <= 0) {
    note = "Copied values stay on the clipboard (set a clear time in Preferences).";
  } else {
    note = wxString::Format("Copied values are cleared from the clipboard after %d seconds.", seconds);
  }
  // Wrapping measures the text: done only when the note changes.
  if (note == clipboard_note_text_) return;
  clipboard_note_text_ = note;
  clipboard_note_->SetLabel(note);
  clipboard_note_->Wrap(FromDIP(300));
}

void DetailsPane::OnCopyUsername(wxCommandEvent&) {
  if (shown_row_ < 0 || document_ == nullptr || document_->grid_frame == nullptr) return;
  if (!MayRunCommand(kCmdCopyUsername, document_)) return;
  CopyToClipboard(document_->grid_frame->grid->GetCellValue(shown_row_, 1));
}

void DetailsPane::OnCopyPassword(wxCommandEvent&) {
  if (shown_row_ < 0 || document_ == nullptr || document_->grid_frame == nullptr) return;
  if (!MayRunCommand(kCmdCopyPassword, document_)) return;
  wxString password = document_->grid_frame->grid->GetCellValue(shown_row_, 2);
  const bool copied = CopyToClipboard(password);
  WipeWxString(password);
  if (copied) SetStatusField0("Password copied to the clipboard");
}

void DetailsPane::OnOpenLink(wxCommandEvent&) {
  if (shown_row_ < 0 || document_ == nullptr || document_->grid_frame == nullptr) return;
  if (!MayRunCommand(kCmdOpenWebsiteLink, document_)) return;
  wxString link = document_->grid_frame->grid->GetCellValue(shown_row_, 6);
  link.Trim(true).Trim(false);
  if (link.empty()) return;
  // The question's box belongs to this pane: the document is held until it
  // has been answered.
  CommandHold hold(document_ != nullptr ? document_->HoldId() : nullptr);
  OpenLinkInBrowser(link.utf8_str().data(), this, true);
}

void DetailsPane::OnEdit(wxCommandEvent&) {
  if (shown_row_ < 0) return;
  SendMenuCommand(kEditRecordCommand, 0);
}

void DetailsPane::OnCopyAsCommand(wxCommandEvent&) {
  if (shown_row_ < 0) return;
  SendMenuCommand(kCommandBuilderCommand, 1);
}
