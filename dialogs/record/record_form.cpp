#include "dialogs/record/record_form.h"

#include <wx/button.h>
#include <wx/gbsizer.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/utils.h>

#include "appservices/command_hold.h"
#include "appservices/icons/icon_bundles.h"
#include "appservices/secret_text.h"
#include "dialogs/password/generate_password_dialog.h"
#include "dialogs/password/password_entry.h"
#include "dialogs/password/password_strength.h"
#include "dialogs/password/record_field_ctrl.h"
#include "dialogs/password/record_field_limit.h"
#include "document/document_settings.h"
#include "document/grid/crypt_db_grid.h"
#include "document/window/crypt_db_document.h"
#include "securedb/format/current_key.h"
#include "securedb/format/db_definition.h"
#include "storage/secure_buffer.h"
#include "storage/stored_text.h"

namespace {

constexpr int kFieldGapDIP = 6;
constexpr int kColumnGapDIP = 14;
constexpr int kMeterGapDIP = 3;
constexpr int kPasswordMinWidthDIP = 200;

constexpr int kPasswordField = 2;
constexpr int kPreviousPasswordField = 3;

wxString DefaultLabel(int field) {
  return DecodeStoredText(ApplicationDefinition().field_names[field].c_str());
}

}  // namespace

RecordForm::~RecordForm() { StopTracking(); }

wxStaticText* RecordForm::Label(int i) const {
  if (i == 0) return title_label_;
  if (i < 1 || i > 7) return nullptr;
  return labels_[static_cast<size_t>(i - 1)];
}

void RecordForm::Create(wxWindow* dialog, wxSizer* sizer, int read_only) {
  dialog_ = dialog;
  read_only_ = read_only != 0 ? 1 : 0;
  for (int i = 0; i < kRecordFormFields; ++i) {
    controls_[static_cast<size_t>(i)] = new RecordFieldCtrl(dialog, i, read_only_ != 0);
  }
  title_label_ = new wxStaticText(dialog, wxID_ANY, DefaultLabel(0));
  for (int i = 1; i < kRecordFormFields; ++i) {
    labels_[static_cast<size_t>(i - 1)] = new wxStaticText(dialog, wxID_ANY, DefaultLabel(i));
  }

  const int gap = dialog->FromDIP(kFieldGapDIP);
  auto* grid = new wxGridBagSizer(gap / 2, dialog->FromDIP(kColumnGapDIP));
  const auto label = [&](int field, int row, int col, int span) {
    grid->Add(Label(field), wxGBPosition(row, col), wxGBSpan(1, span), wxALIGN_BOTTOM);
  };
  const auto field = [&](auto* item, int row, int col, int span, int border) {
    grid->Add(item, wxGBPosition(row, col), wxGBSpan(1, span), wxEXPAND | wxBOTTOM, border);
  };

  label(0, 0, 0, 2);
  field(Control(0), 1, 0, 2, gap);
  label(1, 2, 0, 1);
  label(6, 2, 1, 1);
  field(Control(1), 3, 0, 1, gap);
  field(Control(6), 3, 1, 1, gap);
  label(kPasswordField, 4, 0, 1);
  label(kPreviousPasswordField, 4, 1, 1);

  // The password keeps a usable width beside its Generate button.
  Control(kPasswordField)->SetMinSize(wxSize(dialog->FromDIP(kPasswordMinWidthDIP), -1));
  auto* password_block = new wxBoxSizer(wxVERTICAL);
  auto* password_row = new wxBoxSizer(wxHORIZONTAL);
  password_row->Add(Control(kPasswordField), 1, wxALIGN_CENTER_VERTICAL);
  if (read_only_ == 0) {
    generate_ = new wxButton(dialog, wxID_ANY, "Generate");
    generate_->SetBitmap(GetSvgIconBundle("generate", 16), wxLEFT);
    generate_->SetToolTip("Make a random password");
    password_row->Add(generate_, 0, wxALIGN_CENTER_VERTICAL | wxLEFT, gap);
  }
  password_block->Add(password_row, 0, wxEXPAND);
  if (read_only_ == 0) {
    strength_ = new PasswordStrength(dialog);
    // The meter follows the Password entry however its value is set:
    // typing, a record loaded or put back (Revert), the form emptied.
    strength_->Follow(Control(kPasswordField)->Entry());
    password_block->Add(strength_, 0, wxEXPAND | wxTOP, dialog->FromDIP(kMeterGapDIP));
  }
  field(password_block, 5, 0, 1, gap);
  field(Control(kPreviousPasswordField), 5, 1, 1, gap);
  label(4, 6, 0, 1);
  label(5, 6, 1, 1);
  field(Control(4), 7, 0, 1, gap);
  field(Control(5), 7, 1, 1, gap);
  label(7, 8, 0, 2);
  field(Control(7), 9, 0, 2, 0);

  grid->AddGrowableRow(7, 1);
  grid->AddGrowableRow(9, 1);
  grid->AddGrowableCol(0, 1);
  grid->AddGrowableCol(1, 1);
  sizer->Add(grid, 1, wxEXPAND);

  // Tab order: the fields in reading order, each label before its field
  // does not matter (labels take no focus); Generate after the password.
  RecordFieldCtrl* order[] = {Control(0), Control(1), Control(6), Control(kPasswordField),
                              Control(kPreviousPasswordField), Control(4), Control(5), Control(7)};
  for (size_t i = 1; i < sizeof(order) / sizeof(order[0]); ++i) order[i]->MoveAfterInTabOrder(order[i - 1]);
  if (generate_ != nullptr) generate_->MoveAfterInTabOrder(Control(kPasswordField));

  if (read_only_ == 0) {
    generate_->Bind(wxEVT_BUTTON, [this](wxCommandEvent& event) { OnGeneratePassword(event); });
    Control(kPasswordField)->Bind(wxEVT_TEXT, [this](wxCommandEvent& event) { OnFieldChanged(event); });
  }
}

void RecordForm::SetLabels(CryptDBDocument* document) {
  CryptDBGrid* frame = document != nullptr ? document->grid_frame : nullptr;
  char buffer[kCellSize + 1];
  for (int i = 0; i < kRecordFormFields; ++i) {
    wxString text;
    if (frame != nullptr && frame->definition.Database() != nullptr) {
      CurrentKeyGuard key(frame->definition.key);
      text = DecodeStoredText(frame->definition.config.GetFieldName(i, buffer));
    }
    if (text.empty()) text = DefaultLabel(i);
    if (Label(i) != nullptr) Label(i)->SetLabel(text);
  }
  wxSecureZeroMemory(buffer, sizeof(buffer));
  for (RecordFieldCtrl* control : controls_) {
    if (control != nullptr && control->Entry() != nullptr) control->Entry()->ShowValue(false);
  }
}

void RecordForm::ShowRecordFields(const InfoHog<DBString>& record) {
  for (int i = 0; i < kRecordFormFields; ++i) {
    const unsigned index = static_cast<unsigned>(i);
    if (!record.IsCellField(index)) continue;
    DBString cell;
    record.GetCell(index, cell);
    SecureBuffer text;
    if (cell.GetText(text) != kCellHasText || text.length() == 0) continue;
    wxString value = DecodeStoredText(reinterpret_cast<const char*>(text.data()), text.length());
    Control(i)->SetValue(value);
    WipeWxString(value);
  }
}

void RecordForm::StartTracking(const wxString& password, const wxString& previous_password) {
  SecretUtf8(password, initial_password_);
  SecretUtf8(previous_password, initial_previous_password_);
  tracking_ = 1;
}

void RecordForm::StopTracking() {
  initial_password_.Clear();
  initial_previous_password_.Clear();
  tracking_ = 0;
}

wxString RecordForm::Value(int i) const {
  RecordFieldCtrl* control = i >= 0 && i < kRecordFormFields ? Control(i) : nullptr;
  return control != nullptr ? control->GetValue() : wxString();
}

void RecordForm::UpdateStrength() {
  if (strength_ == nullptr) return;
  wxString password = Value(kPasswordField);
  strength_->Update(password);
  WipeWxString(password);
}

void RecordForm::OnFieldChanged(wxCommandEvent& event) {
  event.Skip();
  if (tracking_ != 1 || initial_password_.IsEmpty()) return;
  // Compared as UTF-8 in secret memory, where the values it tracks are.
  wxString password = Value(kPasswordField);
  RecordFieldCtrl* previous_control = Control(kPreviousPasswordField);
  wxString previous = previous_control->GetValue();
  SecureBuffer password_utf8;
  SecureBuffer previous_utf8;
  SecretUtf8(password, password_utf8);
  SecretUtf8(previous, previous_utf8);
  WipeWxString(password);
  WipeWxString(previous);
  // Untouched: it still shows what the program put there.
  if (previous_utf8 == initial_previous_password_ || previous_utf8 == initial_password_) {
    const SecureBuffer& shown =
        password_utf8 == initial_password_ ? initial_previous_password_ : initial_password_;
    wxString text = DecodeStoredText(shown.chars(), shown.length());
    previous_control->SetValue(text);
    WipeWxString(text);
  }
}

void RecordForm::OnGeneratePassword(wxCommandEvent&) {
  RecordFieldCtrl* control = Control(kPasswordField);
  const unsigned clears = clear_count_;
  int result;
  {
    // The generator runs its modal loop inside the record dialog's. The lock
    // ends the record dialog, which it must not do under the loop of a
    // dialog opened on top of it (the loops would no longer end in order):
    // it waits until the generator is closed.
    CommandHold hold;
    GeneratePasswordDialog dialog(control->GetParent(), control->Entry());
    result = dialog.ShowModal();
    dialog.PasswordControl()->ChangeValue(wxEmptyString);
  }
  if (clear_count_ != clears) {
    // The form was emptied (a lock) while the generator was open: nothing
    // that was put in since stays.
    ClearRecordFields(*this);
    return;
  }
  if (result != wxID_OK) return;
  // The generator fills the field quietly: take its value as accepted and
  // let Previous Password and the meter follow as for typing. A password
  // longer than a field holds is refused as a typed one is, never cut.
  wxString value = control->GetValue();
  if (RecordFieldValueFits(value)) {
    control->SetValue(value);
  } else {
    wxString last = control->LastAcceptedValue();
    control->SetValue(last);
    WipeWxString(last);
    wxBell();
  }
  WipeWxString(value);
  wxCommandEvent changed(wxEVT_TEXT, control->GetId());
  changed.SetEventObject(control);
  OnFieldChanged(changed);
}

void ClearRecordFields(RecordForm& form) {
  ++form.clear_count_;
  for (RecordFieldCtrl* control : form.controls_) {
    if (control == nullptr) continue;
    control->SetSuppress(true);
    if (PasswordEntry* entry = control->Entry()) {
      entry->SetQuiet(true);
      entry->Clear();
      entry->SetQuiet(false);
    } else if (wxTextCtrl* text = control->TextControl()) {
      text->ChangeValue(wxString());
    }
    control->WipeLastAcceptedValue();
    control->SetSuppress(false);
    control->UpdateCounter();
  }
}
