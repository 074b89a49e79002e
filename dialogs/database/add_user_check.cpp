/*
 * Checks the Add User dialog's input without a window and fills an AddUserResult. The trimmed
 * username must be present, and an ML-KEM public key file, when one is named, is read as a test
 * and only its path is kept. The chosen method then decides what goes into the result: the RSA
 * public key's PEM bytes, the card's engine, module, slot and certificate id, or the exported
 * certificate file. Each failure stores one message, marked for the status line or a message box,
 * and returns false. Success sets accepted and the matching use flag. The key buffer is zeroed
 * when a result is made and cleansed when it is destroyed.
 */
#include "dialogs/database/add_user_check.h"

#include <cstring>

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include "securedb/crypto/crypto_codes.h"
#include "securedb/crypto/key_file.h"
#include "securedb/crypto/mlkem_key.h"
#include "securedb/users/db_auth.h"
#include "storage/path_helpers.h"

namespace {

bool IsExistingRegularFile(const wxString& path) {
  // An empty field counts as no file without asking the file system; a directory or any other
  // entry that is not a regular file also fails.
  if (path.empty()) return false;
  const wxScopedCharBuffer utf8 = path.utf8_str();
  return FileExists(utf8.data()) != 0 && IsRegularFile(utf8.data()) != 0;
}

// Status and Box both return false, so a check can end with "return Status(...)"; Status puts the
// text under the fields and Box puts it in a message box.
bool Status(AddUserResult& out, const char* text) {
  out.message = wxString::FromUTF8(text);
  out.message_in_box = false;
  return false;
}

bool Box(AddUserResult& out, const wxString& text) {
  out.message = text;
  out.message_in_box = true;
  return false;
}

wxString Trimmed(const wxString& text) {
  wxString t = text;
  t.Trim(true).Trim(false);
  return t;
}

}  // namespace

AddUserResult::AddUserResult() { std::memset(rsa_public_key, 0, sizeof(rsa_public_key)); }

AddUserResult::~AddUserResult() { OPENSSL_cleanse(rsa_public_key, sizeof(rsa_public_key)); }

bool ValidateAddUser(const AddUserInput& in, AddUserResult& out) {
  // Every flag and the message are reset first, so a result kept from an earlier attempt cannot
  // read as accepted.
  out.accepted = 0;
  out.use_rsa_key = 0;
  out.use_exported_cert = 0;
  out.use_smart_card = 0;
  out.message.clear();
  out.message_in_box = false;

  const wxString username = Trimmed(in.username);
  if (username.empty()) return Status(out, "Enter the username");

  // The ML-KEM key is checked before the method, so a bad key file is reported even when the
  // method's own input is missing; the key that was read is freed at once.
  out.mlkem_key_file.Clear();
  const wxString mlkem = Trimmed(in.mlkem_key_path);
  if (!mlkem.empty()) {
    UString reason;
    EVP_PKEY* key = ReadMlKemPublicKey(mlkem.utf8_str().data(), reason);
    if (key == nullptr) return Box(out, wxString::FromUTF8(reason.c_str()));
    EVP_PKEY_free(key);
    out.mlkem_key_file = UString(mlkem);
  }

  switch (in.method) {
    case kAddUserRsaKey: {
      if (!IsExistingRegularFile(in.rsa_key_path)) {
        return Status(out, "The public RSA key file does not exist or cannot be read");
      }
      size_t length = 0;
      const int code = ReadPemFile(in.rsa_key_path.utf8_str().data(), out.rsa_public_key,
                                   sizeof(out.rsa_public_key), &length, nullptr);
      if (code != 0) {
        out.rsa_public_key_length = 0;
        return Box(out, wxString("Error reading public key file ") + RsaErrorName(code));
      }
      out.rsa_public_key_length = static_cast<std::uint32_t>(length);
      out.use_rsa_key = 1;
      out.rsa_username = UString(username);
      out.accepted = 1;
      return true;
    }
    case kAddUserSmartCard: {
      if (!in.card_chosen || in.card_cert.object_id.IsEmpty()) {
        return Status(out, "Choose the smart card certificate");
      }
      if (in.card_cert.is_rsa == 0) return Status(out, "The smart card key must be an RSA key");
      // The id is refused from kCertIdSize characters up, so a length equal to kCertIdSize already
      // fails.
      if (in.card_cert.object_id.length() >= SmartCardContext::kCertIdSize) {
        return Status(out, "The smart card cert ID is too long");
      }
      out.card.SetEnginePath(in.engine_path.c_str());
      out.card.SetModulePath(UString(in.card_module_path).c_str());
      out.card.SetEngineId(in.engine_id.c_str());
      out.card.ChooseSlot(in.card_slot.slot_id);
      out.card.SetCertId(in.card_cert.object_id.c_str());
      out.use_smart_card = 1;
      out.card_username = UString(username);
      out.accepted = 1;
      return true;
    }
    case kAddUserCertFile: {
      if (!IsExistingRegularFile(in.cert_file_path)) {
        return Status(out, "The smart card cert file does not exist or cannot be read");
      }
      UString message;
      if (ReadSmartCardCertFile(out.card, in.cert_file_path.utf8_str().data(), message) != 0) {
        return Box(out, wxString::FromUTF8(message.c_str()));
      }
      out.use_smart_card = 1;
      out.use_exported_cert = 1;
      out.card_username = UString(username);
      out.accepted = 1;
      return true;
    }
    default:
      return Status(out, "Choose how to add the user");
  }
}
