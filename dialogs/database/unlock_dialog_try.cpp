// The Unlock button: what the dialog hands to the documents layer's unlock
// and what it shows of the outcome.
#include <cstring>

#include <openssl/crypto.h>
#include <wx/combobox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "appservices/secret_text.h"
#include "dialogs/database/unlock_dialog.h"
#include "dialogs/password/password_entry.h"
#include "dialogs/smart_card/smart_card_picker.h"
#include "document/open/unlock_database.h"

namespace {

// The entry's value as UTF-8 bytes in wiped memory; every temporary copy is
// wiped.
SecureBuffer SecretBytes(const PasswordEntry* entry) {
  // Takes one UTF-8 copy and loads it into the SecureBuffer. The source wxString and the UTF-8
  // buffer are then overwritten, so only the SecureBuffer keeps the secret.
  SecureBuffer bytes;
  wxString value = entry->GetValue();
  const wxScopedCharBuffer utf8 = value.utf8_str();
  bytes.Load(utf8.data(), static_cast<uint32_t>(utf8.length()));
  // The UTF-8 buffer is owned by wxScopedCharBuffer, so it is cleansed through a const_cast before
  // that buffer frees it.
  OPENSSL_cleanse(const_cast<char*>(utf8.data()), utf8.length());
  WipeWxString(value);
  return bytes;
}

}  // namespace

bool UnlockDialog::TryUnlock() {
  // The status and the accepted flag are reset first, so a failed try never shows the previous
  // try's message or success.
  SetStatus(wxEmptyString);
  accepted_ = 0;

  UnlockRequest request;
  request.parent = this;
  request.database_text = combo_->GetValue();
  request.method = method_;
  // Only the chosen method's fields are read; secret entries of the other pages are not copied
  // into the request.
  switch (method_) {
    case kUnlockWithPassword:
      request.password = SecretBytes(password_);
      break;
    case kUnlockWithKeyFile:
      request.key_file = key_file_->GetValue();
      break;
    case kUnlockWithPrivateKey:
      request.rsa_user = rsa_user_->GetValue();
      request.rsa_key_file = private_key_->GetValue();
      request.rsa_passphrase = SecretBytes(key_passphrase_);
      request.rsa_mlkem.path = rsa_mlkem_->GetValue();
      // The ML-KEM passphrase is read only when an ML-KEM key path was given.
      if (!request.rsa_mlkem.path.empty()) {
        request.rsa_mlkem.passphrase = SecretBytes(rsa_mlkem_passphrase_);
      }
      break;
    case kUnlockWithSmartCard: {
      SmartCardSlotInfo slot;
      SmartCardCertInfo cert;
      // A card counts as chosen only when GetSelection returns 0; otherwise the slot, cert ID and
      // card text stay at the request's defaults.
      request.card_chosen = picker_->GetSelection(slot, cert) == 0;
      if (request.card_chosen) {
        request.card_slot = static_cast<unsigned long>(slot.slot_id);
        request.card_cert_id = wxString::FromUTF8(cert.object_id.c_str());
        request.card_text = picker_->SelectedCardText();
      }
      // The advanced fields and the PIN go into the request whether or not the picker has a card
      // selected.
      request.card_user = card_user_->GetValue();
      request.advanced_cert_id = cert_id_->GetValue();
      request.card_module = module_->GetValue();
      request.pin = SecretBytes(pin_);
      request.card_mlkem.path = card_mlkem_->GetValue();
      if (!request.card_mlkem.path.empty()) {
        request.card_mlkem.passphrase = SecretBytes(card_mlkem_passphrase_);
      }
      break;
    }
    default:
      break;
  }

  const UnlockOutcome outcome = TryUnlockDatabase(request);

  // Each flag of the outcome decides which entries are emptied. wipe_all_secrets goes first; the
  // single clears after it may repeat it.
  if (outcome.wipe_all_secrets) WipeSecrets();
  if (outcome.clear_password) password_->Clear();
  if (outcome.clear_rsa_passphrase) key_passphrase_->Clear();
  if (outcome.clear_rsa_mlkem_passphrase) rsa_mlkem_passphrase_->Clear();
  if (outcome.clear_card_mlkem_passphrase) card_mlkem_passphrase_->Clear();
  if (outcome.clear_pin) pin_->Clear();
  // After a failed card login the PIN entry is disabled, and UpdatePinLabel then sets the label to
  // match.
  if (outcome.card_login_failed) {
    pin_->Enable(false);
    UpdatePinLabel();
  }
  // An empty path leaves database_path_ as it was.
  if (!outcome.database_path.IsEmpty()) database_path_ = outcome.database_path;
  // The status was emptied at the start, so an outcome without status leaves the label blank.
  if (!outcome.status.empty()) SetStatus(outcome.status);
  // A failed open may have been counted.
  if (!outcome.accepted) UpdateSelfDestructNotice();
  if (outcome.accepted) {
    // The note is stored before accepted_ is set, so whenever Accepted() is 1, UnlockNote()
    // belongs to this try.
    unlock_note_ = outcome.unlock_note;
    accepted_ = 1;
  }
  return accepted_ == 1;
}
