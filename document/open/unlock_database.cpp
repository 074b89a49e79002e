/*
 * Unlocks a chosen database with one of four credentials and reports the outcome to the unlock
 * page. TryUnlockDatabase is the only path in: it checks the chosen name, the file behind it, FIPS
 * mode, an interrupted save, the data file's bytes and the self-destruct rules, and only then
 * calls one method. Each method returns a MethodResult: a credential failure is counted by
 * ReportFailedOpen, any other failure gives the counted attempt back, and success installs the key
 * in ApplicationDefinition().key. The methods share LastUnlockMethod and LastUnlockUser through
 * SetAuth, and the request's secrets are wiped on every return.
 */
#include "document/open/unlock_database.h"

#include <cerrno>
#include <cstring>
#include <memory>
#include <set>
#include <string>

#include <wx/msgdlg.h>

#include "appservices/app_settings.h"
#include "appservices/config_file.h"
#include "appservices/settings_save.h"
#include "appservices/main_window_services.h"
#include "appservices/recent_files.h"
#include "document/document_settings.h"
#include "document/log/access_event.h"
#include "document/open/chosen_database_name.h"
#include "document/open/file_pass_progress.h"
#include "document/open/open_database_file.h"
#include "document/open/open_outcome.h"
#include "document/window/crypt_db_document.h"
#include "document/window/open_documents.h"
#include "securedb/crypto/crypto_codes.h"
#include "securedb/crypto/crypto_init.h"
#include "securedb/crypto/key_file.h"
#include "securedb/format/current_key.h"
#include "securedb/format/db_config_header.h"
#include "securedb/format/db_definition.h"
#include "securedb/format/file_type.h"
#include "securedb/logs/access_log.h"
#include "securedb/logs/self_destruct.h"
#include "securedb/saving/recovery/save_recovery.h"
#include "securedb/smart_card/smart_card_cert_id.h"
#include "securedb/smart_card/smart_card_context.h"
#include "securedb/smart_card/smart_card_pin.h"
#include "securedb/users/credential_check.h"
#include "securedb/users/db_auth.h"
#include "securedb/users/key_creation.h"
#include "storage/file_utils.h"
#include "storage/gx_database.h"
#include "storage/io_cause.h"
#include "storage/path_helpers.h"
#include "storage/program_message.h"

namespace {

// Each text is the reason ReportFailedOpen logs and counts for its method; the password and
// key-file texts are also the status shown when the credential itself fails.
constexpr char kPasswordFailed[] = "The password did not open the database";
constexpr char kKeyFileFailed[] = "The key file did not open the database";
constexpr char kRsaFailed[] = "The RSA key did not open the database";
constexpr char kCardFailed[] = "The smart card did not open the database";

// Largest private key file read by the RSA method.
constexpr std::size_t kRsaKeyBufferSize = 65536;

// How one method ended.
enum class MethodResult {
  // The key is then in ApplicationDefinition().key.
  kSuccess,
  // Counted against the database by ReportFailedOpen.
  kCredentialFailed,  // the credential itself did not open the database
  // Given back through ReturnCountedAttempt, so it never counts toward self-destruct.
  kOtherFailure,      // refused input or an error that is not the credential's fault
};

// A null text gives an empty string. Text that is not valid UTF-8 makes FromUTF8 return empty; it
// is then read as ISO 8859-1, so a path with one stray 0xE9 byte is still shown.
wxString FromUtf8(const char* text) {
  wxString s = wxString::FromUTF8(text != nullptr ? text : "");
  if (s.empty() && text != nullptr && *text != '\0') s = wxString(text, wxConvISO8859_1);
  return s;
}

// The buffer's own length is used, not a search for the first NUL.
std::string Utf8(const wxString& text) {
  const wxScopedCharBuffer b = text.utf8_str();
  return std::string(b.data(), b.length());
}

// wxOK is always added; style only carries the icon.
void ShowBox(wxWindow* parent, const wxString& text, const wxString& caption, long style) {
  wxMessageDialog box(parent, text, caption, wxOK | style);
  box.ShowModal();
}

// Shown with no parent window.
void Message(const char* text) { ProgramMessage(nullptr, text); }

// A private copy of a secret that is wiped when it goes.
class SecretText {
 public:
  // An empty secret writes only the NUL, so c_str() is an empty string with length 0.
  explicit SecretText(const SecureBuffer& bytes) {
    buffer_.Alloc(bytes.length() + 1);
    if (bytes.length() > 0) std::memcpy(buffer_.data(), bytes.data(), bytes.length());
    buffer_.data()[bytes.length()] = '\0';
    length_ = bytes.length();
  }
  const char* c_str() const { return buffer_.chars(); }
  std::uint32_t length() const { return length_; }

 private:
  SecureBuffer buffer_;
  std::uint32_t length_ = 0;
};

// A data file opened read-only for one method, closed when it goes.
class ReadOnlyDatabase {
 public:
  // Opens path; on failure shows "Error opening database" and the engine's
  // text.
  explicit ReadOnlyDatabase(const char* path) {
    // On failure open_ stays false, so Close and the destructor do nothing, and callers must check
    // IsOpen.
    if (db_.Open(path, 0) != 0) {
      ProgramMessage(nullptr, "Error opening database", "\n", db_.ErrorMessage());
    } else {
      open_ = true;
    }
  }
  // Closes the file on every early return of the methods that use it.
  ~ReadOnlyDatabase() { Close(); }
  ReadOnlyDatabase(const ReadOnlyDatabase&) = delete;
  ReadOnlyDatabase& operator=(const ReadOnlyDatabase&) = delete;
  bool IsOpen() const { return open_; }
  gxDatabase* get() { return &db_; }
  // The methods call this on success before the key is copied; open_ keeps the destructor from
  // closing the file again.
  void Close() {
    if (open_) db_.Close();
    open_ = false;
  }

 private:
  gxDatabase db_;
  bool open_ = false;
};

// Installs a key blob as the current key and as the settings key buffer.
void InstallKey(const SecureBuffer& key_blob) {
  // The current key is set first so that the settings copy is read back from it and both hold the
  // same blob.
  SetCurrentDatabaseKey(key_blob);
  ApplicationDefinition().key = CurrentDatabaseKey();
}

// Called before the result is checked, so a failed attempt is also logged with its method;
// ReportFailedOpen's self-destruct entry reads LastUnlockUser. Password and key file pass an empty
// user.
void SetAuth(const char* method, const wxString& user) {
  LastUnlockMethod() = method;
  LastUnlockUser() = Utf8(user).c_str();
}

// The key file permission check: the reason in a box when it fails.
bool KeyFilePermissionsOk(const std::string& path) {
  UString reason;
  // A nonzero result refuses the file; the reason goes in a box, not the status label.
  if (CheckKeyFilePermissions(path.c_str(), reason) != 0) {
    Message(reason.c_str());
    return false;
  }
  return true;
}

bool ExistingRegularFile(const std::string& path) {
  // An empty path is refused before any file call.
  return !path.empty() && FileExists(path.c_str()) && IsRegularFile(path.c_str());
}

// Password or key-file bytes: open, read the settings record, derive.
MethodResult DeriveFromCredential(const char* path, const SecureBuffer& credential,
                                  const char* method_name, const char* wrong_text,
                                  const char* other_prefix, UnlockOutcome& outcome) {
  {
    // A first, read-only open only proves that the settings record reads; its scope ends here so
    // the file is closed before the second open. Failures here show a box and set no status.
    ReadOnlyDatabase file(path);
    if (!file.IsOpen()) return MethodResult::kOtherFailure;
    DBConfigHeader config;
    if (!config.Read(file.get())) {
      Message("Error reading database config");
      return MethodResult::kOtherFailure;
    }
  }
  SecureBuffer key_blob;
  UString message;
  int failure_code = 0;
  int result = -1;
  {
    // A failed open here sets message and leaves failure_code 0, so it ends on the other-failure
    // path below with a box.
    gxDatabase db;
    if (db.Open(path, 0) != 0) {
      message = "Error opening database";
    } else {
      result = DeriveV2KeysFromCredential(&db, credential, key_blob, message, failure_code);
      db.Close();
    }
  }
  SetAuth(method_name, wxString());
  // A nonzero failure_code is taken as the credential's fault: only wrong_text goes in the status,
  // with no box. Any other failure shows the derivation's message in the status and in a box under
  // other_prefix.
  if (result != 0) {
    if (failure_code != 0) {
      outcome.status = wrong_text;
      return MethodResult::kCredentialFailed;
    }
    outcome.status = FromUtf8(message.c_str());
    ProgramMessage(nullptr, other_prefix, "\n", message.c_str());
    return MethodResult::kOtherFailure;
  }
  // The blob is installed before the local copy is cleared; ApplicationDefinition().key keeps its
  // own copy.
  InstallKey(key_blob);
  key_blob.Clear();
  return MethodResult::kSuccess;
}

MethodResult UnlockWithPassword(const char* path, UnlockRequest& request, UnlockOutcome& outcome) {
  // Set first so the page clears the password field on every path, including the short-password
  // refusal.
  outcome.clear_password = true;
  // A password shorter than kMinCredentialLength opens no file and ends as kOtherFailure, so the
  // attempt is given back rather than counted.
  if (request.password.length() < kMinCredentialLength) {
    request.password.Clear();
    outcome.status = "The password should be at least 8 characters long";
    return MethodResult::kOtherFailure;
  }
  // Only this local copy lives during the derivation; the request's field is emptied at once and
  // the copy is cleared after it.
  SecureBuffer password(request.password);
  request.password.Clear();
  const MethodResult result =
      DeriveFromCredential(path, password, "password", kPasswordFailed,
                           "Error decrypting database hash with password provided", outcome);
  password.Clear();
  if (result == MethodResult::kSuccess) outcome.unlock_note = "Unlocked with password";
  return result;
}

MethodResult UnlockWithKeyFile(const char* path, UnlockRequest& request, UnlockOutcome& outcome) {
  const std::string key_path = Utf8(request.key_file);
  // File checks run before any read: existence and regular type, then permissions, then the read,
  // then derivation as for a password.
  if (!ExistingRegularFile(key_path)) {
    outcome.status = "The key file does not exist or cannot be read";
    return MethodResult::kOtherFailure;
  }
  if (!KeyFilePermissionsOk(key_path)) return MethodResult::kOtherFailure;
  SecureBuffer key;
  UString reason;
  if (ReadKeyFile(key_path.c_str(), key, reason, 0) != 0) {
    Message(reason.c_str());
    return MethodResult::kOtherFailure;
  }
  const MethodResult result =
      DeriveFromCredential(path, key, "key-file", kKeyFileFailed,
                           "Error decrypting database hash with key provided", outcome);
  key.Clear();
  if (result == MethodResult::kSuccess) outcome.unlock_note = "Unlocked with key file";
  return result;
}

// Gives the page's ML-KEM key to the users area: 0 when none is given or it
// was loaded, -1 otherwise (status or box said why).
int LoadMlKemKey(DBAuth& auth, UnlockMlKemKey& key, bool& clear_passphrase,
                 UnlockOutcome& outcome) {
  // No ML-KEM key was given: nothing is set on auth and the method goes on.
  if (key.path.empty()) return 0;
  const std::string path = Utf8(key.path);
  if (!ExistingRegularFile(path)) {
    outcome.status = "The ML-KEM key file does not exist or cannot be read";
    return -1;
  }
  if (!KeyFilePermissionsOk(path)) return -1;
  if (key.passphrase.length() == 0) {
    outcome.status = "Enter the passphrase of the ML-KEM key";
    return -1;
  }
  // The passphrase moves into auth and the request's copy is cleared; clear_passphrase is set
  // before loading, so the page clears the field even when the load fails.
  auth.mlkem_private_key_file = path.c_str();
  auth.mlkem_passphrase = key.passphrase;
  key.passphrase.Clear();
  clear_passphrase = true;
  if (auth.LoadMlKemPrivateKey() != 0) {
    Message(auth.ErrorText());
    return -1;
  }
  return 0;
}

MethodResult UnlockWithRsaKeyFile(const char* path, UnlockRequest& request,
                                  unsigned char* key_buffer, UnlockOutcome& outcome) {
  // All input is checked before the database is opened: key file, its PEM contents, the user, and
  // a passphrase when the key is encrypted. Only a failure of OpenWithRsaKey counts as the
  // credential failing.
  const std::string key_path = Utf8(request.rsa_key_file);
  if (!ExistingRegularFile(key_path)) {
    outcome.status = "The private RSA key file does not exist or cannot be read";
    return MethodResult::kOtherFailure;
  }
  if (!KeyFilePermissionsOk(key_path)) return MethodResult::kOtherFailure;
  std::size_t length = 0;
  int encrypted = 0;
  // ReadPemFile fills length and the encrypted flag; a nonzero code is named by RsaErrorName in a
  // box.
  const int read = ReadPemFile(key_path.c_str(), key_buffer, kRsaKeyBufferSize, &length, &encrypted);
  if (read != 0) {
    ProgramMessage(nullptr, "Error reading private key file ", RsaErrorName(read));
    return MethodResult::kOtherFailure;
  }
  const wxString user = request.rsa_user;
  if (user.empty()) {
    outcome.status = "Enter the username of the private RSA key";
    return MethodResult::kOtherFailure;
  }
  if (encrypted != 0 && request.rsa_passphrase.length() == 0) {
    outcome.status = "This key has a passphrase, enter it";
    return MethodResult::kOtherFailure;
  }
  // The database is opened only once the input holds, so a refused input never touches it.
  ReadOnlyDatabase file(path);
  if (!file.IsOpen()) return MethodResult::kOtherFailure;
  DBAuth auth(file.get());
  if (LoadMlKemKey(auth, request.rsa_mlkem, outcome.clear_rsa_mlkem_passphrase, outcome) != 0) {
    return MethodResult::kOtherFailure;
  }
  const UString user_name(Utf8(user).c_str());
  int result = 0;
  {
    // The NUL-terminated passphrase exists only inside this block; an unencrypted key gets nullptr
    // instead.
    SecretText passphrase(request.rsa_passphrase);
    result = auth.OpenWithRsaKey(reinterpret_cast<const char*>(key_buffer), length, user_name,
                                 encrypted != 0 ? passphrase.c_str() : nullptr);
  }
  SetAuth("rsa-key", user);
  if (result != 0) {
    Message(auth.ErrorText());
    return MethodResult::kCredentialFailed;
  }
  // Unlike DeriveFromCredential, no blob is installed here; the settings key is copied from
  // CurrentDatabaseKey.
  file.Close();
  ApplicationDefinition().key = CurrentDatabaseKey();
  outcome.unlock_note = "Unlocked with private key of " + user;
  return MethodResult::kSuccess;
}

// Owns the key buffer: it is zeroed before the read, so the unread tail holds no old bytes, and
// again after, whatever the result.
MethodResult UnlockWithRsaKey(const char* path, UnlockRequest& request, UnlockOutcome& outcome) {
  SecureBuffer key_buffer;
  key_buffer.Alloc(kRsaKeyBufferSize);
  std::memset(key_buffer.data(), 0, kRsaKeyBufferSize);
  const MethodResult result = UnlockWithRsaKeyFile(path, request, key_buffer.data(), outcome);
  std::memset(key_buffer.data(), 0, kRsaKeyBufferSize);
  // The passphrase is cleared and clear_rsa_passphrase set on every result, success included.
  request.rsa_passphrase.Clear();
  outcome.clear_rsa_passphrase = true;
  return result;
}

wxString Trimmed(const wxString& text) {
  wxString t = text;
  // Trims both the right end and the left end.
  t.Trim(true).Trim(false);
  return t;
}

// Every early card refusal also sets clear_pin, so the PIN field is emptied even though no PIN
// reached the card.
MethodResult CardStatus(UnlockOutcome& outcome, const char* text) {
  outcome.status = text;
  outcome.clear_pin = true;
  return MethodResult::kOtherFailure;
}

MethodResult UnlockWithSmartCard(const char* path, UnlockRequest& request, UnlockOutcome& outcome) {
  AppSettings* settings = TheAppSettings();
  if (!request.card_chosen) return CardStatus(outcome, "Choose the smart card");
  // Once an earlier login has failed, no PIN is sent at all in this run.
  if (SmartCardPinFailed()) {
    return CardStatus(outcome,
                      "A smart card login failed earlier. No more PINs are sent until the program "
                      "is restarted.");
  }
  // The card's own cert ID is used when the choice carries one, else the Advanced field; both are
  // trimmed.
  const std::string cert_id =
      Utf8(Trimmed(request.card_cert_id.empty() ? request.advanced_cert_id : request.card_cert_id));
  if (cert_id.empty()) {
    return CardStatus(outcome, "Enter the cert ID under Advanced, the card shows no certificate");
  }
  // An ID of kCertIdSize characters or more is refused before the card context is used.
  if (cert_id.size() >= SmartCardContext::kCertIdSize) {
    return CardStatus(outcome, "The smart card cert ID is too long");
  }
  const wxString user = request.card_user;
  if (user.empty()) return CardStatus(outcome, "Enter the smart card username under Advanced");
  const std::string module = Utf8(request.card_module);
  // A module path of 255 characters or more is refused.
  if (request.card_module.length() >= 255) {
    return CardStatus(outcome, "The PKCS#11 module path is too long");
  }

  SmartCardContext card;
  // The engine path and ID come from the settings only when the settings exist.
  if (settings != nullptr) {
    card.SetEnginePath(settings->SC_enginePath.c_str());
    card.SetEngineId(settings->SC_engine_ID.c_str());
  }
  card.SetModulePath(module.c_str());
  card.ChooseSlot(static_cast<CK_SLOT_ID>(request.card_slot));
  card.SetCertId(cert_id.c_str());

  outcome.clear_pin = true;
  // A PIN must be 1 to 31 characters: a 32-character PIN is cleared and refused without reaching
  // the card.
  if (request.pin.length() < 1 || request.pin.length() > 31) {
    request.pin.Clear();
    outcome.status = "The smart card PIN is empty or too long, the PIN was not sent to the card";
    return MethodResult::kOtherFailure;
  }
  // The PIN moves to the card context and the request's copy is cleared; every later return calls
  // ClearPin.
  card.SetPin(request.pin.chars(), request.pin.length());
  request.pin.Clear();

  ReadOnlyDatabase file(path);
  if (!file.IsOpen()) {
    card.ClearPin();
    return MethodResult::kOtherFailure;
  }
  DBAuth auth(file.get());
  if (LoadMlKemKey(auth, request.card_mlkem, outcome.clear_card_mlkem_passphrase, outcome) != 0) {
    card.ClearPin();
    return MethodResult::kOtherFailure;
  }
  // Read before the login so that only a failure this attempt caused counts below.
  const bool failed_before = SmartCardPinFailed() != 0;
  const UString user_name(Utf8(user).c_str());
  int result = auth.OpenWithSmartCard(card, user_name);
  // When the card reports one try left or a low try count, the user is asked; No is the default.
  // Yes sets the send flags and the login is made once more with them.
  if (result != 0 && (card.error_code() == kSmartCardPinFinalTry ||
                      card.error_code() == kSmartCardPinCountLow)) {
    const bool final_try = card.error_code() == kSmartCardPinFinalTry;
    wxString text = final_try
                        ? "The smart card reports ONE PIN try is left. A wrong PIN will LOCK the card.\n\n"
                        : "The smart card reports it is low on PIN tries (a wrong PIN was entered "
                          "before).\n\n";
    text += "Check the PIN tries left (for example in ActivClient, open the card and view its smart "
            "card info) and be sure of the PIN.\n\n";
    text += "Send the PIN to the card?";
    wxMessageDialog ask(request.parent, text, "Smart Card PIN Warning",
                        wxYES_NO | wxNO_DEFAULT | wxICON_WARNING);
    ask.SetYesNoLabels("Send the PIN", wxID_CANCEL);
    if (ask.ShowModal() != wxID_YES) {
      card.ClearPin();
      outcome.status = "The smart card PIN was not sent";
      return MethodResult::kOtherFailure;
    }
    card.send_on_low_tries = 1;
    // A low count sets only send_on_low_tries; the final-try flag is set only when the card
    // reported its final try.
    if (final_try) card.send_on_final_try = 1;
    result = auth.OpenWithSmartCard(card, user_name);
  }
  card.ClearPin();
  SetAuth("smartcard", user);

  // On success, each card setting that differs from the stored one is updated and written; the
  // module path is saved only when it is not empty and the file exists.
  if (result == 0) {
    file.Close();
    if (settings != nullptr) {
      SettingsWrite write;
      if (settings->SC_cert_id != UString(cert_id.c_str())) {
        settings->SC_cert_id = cert_id.c_str();
        write.Set("SC_cert_id", cert_id.c_str());
      }
      const UString slot = FormatSlotId(static_cast<CK_SLOT_ID>(request.card_slot));
      if (settings->SC_slot != slot) {
        settings->SC_slot = slot;
        write.Set("SC_slot", slot.c_str());
      }
      if (!module.empty() && settings->SC_modulePath != UString(module.c_str()) &&
          FileExists(module.c_str())) {
        settings->SC_modulePath = module.c_str();
        write.Set("SC_modulePath", module.c_str());
      }
    }
    ApplicationDefinition().key = CurrentDatabaseKey();
    outcome.unlock_note = "Unlocked with smart card " + request.card_text;
    return MethodResult::kSuccess;
  }

  // A credential failure is a fail flag newly set by this attempt, an incorrect-PIN code, or an
  // error text containing one of the two phrases; anything else is another failure and the attempt
  // is given back.
  const bool failed_now = !failed_before && SmartCardPinFailed() != 0;
  const std::string error = auth.ErrorText();
  const bool credential = failed_now || card.error_code() == kSmartCardPinIncorrect ||
                          error.find("does not hold") != std::string::npos ||
                          error.find("authentication failed") != std::string::npos;
  std::string shown = error;
  // Once the flag is set, card_login_failed tells the page, and the box says that no login is made
  // until restart.
  if (SmartCardPinFailed() != 0) {
    shown += "\n\nNo more smart card logins will be made until the program is restarted.";
    outcome.card_login_failed = true;
  }
  Message(shown.c_str());
  return credential ? MethodResult::kCredentialFailed : MethodResult::kOtherFailure;
}

// The self-destruct rules' answer before a credential is tried. A count
// that another program holds locked is said in the status label: trying
// again is the answer, and nothing waits for that program.
bool ConfirmOpenAllowed(const char* path, UnlockOutcome& outcome, wxWindow* parent) {
  UString text;
  // A count held by another program goes only to the status label; any other refusal is a box,
  // captioned for a destroyed database or the rules. Every refusal is logged before returning
  // false.
  const int code = CheckSelfDestructBeforeOpen(path, text);
  if (code != kSelfDestructOpenAllowed) {
    if (code == kSelfDestructCountHeld) {
      outcome.status = FromUtf8(text.c_str());
    } else {
      ShowBox(parent, FromUtf8(text.c_str()),
              code == kSelfDestructDestroyed ? "Database Destroyed" : "Self-Destruct",
              wxICON_ERROR);
    }
    LogAccessEvent(path, "open", UString(), 0, "refused before trying a credential", nullptr);
    return false;
  }
  // An allowed open may still carry a warning text, which goes to the status window.
  if (text.length() > 0) StatusWarning(FromUtf8(text.c_str()));
  return true;
}

void ReportFailedOpen(const char* path, const char* reason, wxWindow* parent) {
  // The failure is logged before counting; an empty text from CountFailedOpen means nothing is
  // shown.
  LogAccessEvent(path, "open", UString(), 0, reason, nullptr);
  UString text;
  int one_left = 0;
  int destroyed = 0;
  CountFailedOpen(path, reason, text, one_left, destroyed);
  if (text.length() == 0) return;
  const wxString shown = FromUtf8(text.c_str());
  if (destroyed) StatusError(shown);
  else StatusWarning(shown);
  // Destroyed takes precedence over one attempt left for the icon and caption, e.g. destroyed = 1
  // with one_left = 1 shows "Database Destroyed".
  const long icon = destroyed || one_left ? wxICON_ERROR : wxICON_WARNING;
  const char* caption = destroyed ? "Database Destroyed" : one_left ? "ONE ATTEMPT LEFT" : "Self-Destruct";
  ShowBox(parent, shown, caption, icon);
  if (destroyed) {
    // A destroyed database also gets a self-destruct entry, under the user SetAuth recorded.
    AccessLogger& logger = TheAccessLogger();
    logger.tool = "tulmora";
    logger.WriteFileEntry(path, "self-destruct", LastUnlockUser(), UString(), 1,
                          "destroyed after too many failed opens", nullptr);
  }
}

// A function-local set keyed by path, so each path is warned about at most once per run.
std::set<std::string>& WarnedOldFormats() {
  static std::set<std::string> warned;
  return warned;
}

void WarnOldDatabaseFormat(const char* path, wxWindow* parent) {
  if (WarnedOldFormats().count(path) != 0) return;
  FileTypeInfo info;
  UString message;
  // When the type cannot be described, or no upgrade is needed, nothing is recorded, so the path
  // is checked again at the next open.
  if (DescribeFileType(path, info, message) != 0 || info.upgrade_needed == 0) return;
  WarnedOldFormats().insert(path);
  StatusWarning(FromUtf8(path) + " is a v1 database, upgrade it with File > Upgrade Database Format");
  ShowBox(parent,
          FromUtf8(path) + " uses " + FromUtf8(info.description.c_str()) +
              ", which has a weaker key derivation and no integrity check over the whole file.\n\n"
              "Upgrade it with File > Upgrade Database Format, or with:\n" +
              FromUtf8(info.upgrade_command.c_str()) + "\n\nThe v1 files are kept as a backup.",
          "Old Database Format", wxICON_WARNING);
}

void RememberUnlockMethod(const UString& path, const UnlockRequest& request) {
  // The entry takes the method and its non-secret details only; no password, passphrase or PIN is
  // put in it. The card's slot and cert ID come from the settings, which a successful card unlock
  // has just updated.
  RecentFileEntry entry;
  entry.path = FromUtf8(path.c_str());
  entry.method = UnlockMethodName(request.method);
  switch (request.method) {
    case kUnlockKeyFile:
      entry.key_file = request.key_file;
      break;
    case kUnlockRsaKey:
      entry.key_file = request.rsa_key_file;
      entry.username = request.rsa_user;
      entry.mlkem_key_file = request.rsa_mlkem.path;
      break;
    case kUnlockSmartCard:
      entry.username = request.card_user;
      if (const AppSettings* settings = TheAppSettings()) {
        entry.slot = FromUtf8(settings->SC_slot.c_str());
        entry.cert_id = FromUtf8(settings->SC_cert_id.c_str());
      }
      entry.mlkem_key_file = request.card_mlkem.path;
      break;
    default:
      break;
  }
  AddRecentFile(entry);
}

void WipeRequest(UnlockRequest& request) {
  // Clears every secret field the request carries: password, RSA passphrase, both ML-KEM
  // passphrases and PIN.
  request.password.Clear();
  request.rsa_passphrase.Clear();
  request.rsa_mlkem.passphrase.Clear();
  request.card_mlkem.passphrase.Clear();
  request.pin.Clear();
}

}  // namespace

// The same names SetAuth records; an unknown method gives an empty name.
const char* UnlockMethodName(std::int32_t method) {
  switch (method) {
    case kUnlockPassword:
      return "password";
    case kUnlockKeyFile:
      return "key-file";
    case kUnlockRsaKey:
      return "rsa-key";
    case kUnlockSmartCard:
      return "smartcard";
    default:
      return "";
  }
}

UString ChosenDatabasePath(const wxString& database_text) {
  // The text is trimmed, an empty text gives an empty path, and any other path gets the .ehd
  // extension through ReplaceExtension.
  const wxString text = Trimmed(database_text);
  if (text.empty()) return UString();
  return ReplaceExtension(UString(Utf8(text).c_str()), ".ehd");
}

UString ResolveDatabasePath(const wxString& database_text) {
  const UString chosen = ChosenDatabasePath(database_text);
  if (chosen.IsEmpty()) return chosen;
  // Only the followed path is taken; a refusal is not looked at here.
  return FollowDatabaseName(chosen).path;
}

// Files are compared by device and inode, so a second name for a database already open, such as a
// link, is found too. A null path or a name that is no regular file is never open; documents with
// no definition or data file name are skipped.
bool IsDatabaseFileOpen(const char* data_path) {
  if (data_path == nullptr) return false;
  const gxEntry wanted = gxLookInFolderOf(data_path);
  if (wanted.kind != gxEntryKind::kFile) return false;
  for (CryptDBDocument* document : TheOpenDocumentList()) {
    const DBDefinition* d = document != nullptr ? document->Definition() : nullptr;
    if (d == nullptr || d->data_file_name.length() == 0) continue;
    const gxEntry open_file = gxLookInFolderOf(d->data_file_name.c_str());
    if (open_file.kind == gxEntryKind::kFile && open_file.device == wanted.device &&
        open_file.inode == wanted.inode) {
      return true;
    }
  }
  return false;
}

UnlockOutcome TryUnlockDatabase(UnlockRequest& request) {
  // Clears the request's secrets on every return below, including the early ones.
  struct Wipe {
    UnlockRequest& r;
    ~Wipe() { WipeRequest(r); }
  } wipe{request};
  UnlockOutcome outcome;

  if (Trimmed(request.database_text).empty()) {
    outcome.status = "Choose the database file";
    return outcome;
  }
  // A link of the user's own at the chosen name leads to the database's
  // real file, which is opened by its own name from here on; another
  // user's link is said and never followed.
  const FollowedDatabaseName followed = FollowDatabaseName(ChosenDatabasePath(request.database_text));
  // The followed path is kept in the outcome even when its name is refused.
  outcome.database_path = followed.path;
  if (!followed.refusal.empty()) {
    outcome.status = wxString::FromUTF8(followed.refusal.c_str());
    return outcome;
  }
  // path points into outcome.database_path, which is not assigned again below, so it stays valid
  // to the end.
  const char* path = outcome.database_path.c_str();
  int unreachable = 0;
  const gxEntry at_name = gxLookInFolderOf(outcome.database_path.c_str(), &unreachable);
  if (unreachable != 0) {
    // There may be a file, on a disk gone away or behind a folder closed to
    // this user: the cause says which.
    outcome.status = wxString::FromUTF8(
        ("The database file cannot be reached: " + gxIoCauseText(unreachable)).c_str());
    return outcome;
  }
  if (at_name.kind != gxEntryKind::kFile) {
    // Something else at the name is said for what it is.
    outcome.status = wxString::FromUTF8(DatabaseNotAFileText(path).c_str());
    return outcome;
  }
  // Checked before recovery or any credential, so the files of an open document are not worked on
  // here.
  if (IsDatabaseFileOpen(path)) {
    outcome.status = "The database is already open";
    return outcome;
  }
  // In FIPS mode a v1 database is refused with the upgrade command; the type is not checked
  // outside FIPS mode.
  if (IsFipsMode()) {
    FileTypeInfo info;
    UString message;
    if (DescribeFileType(path, info, message) == 0 && info.upgrade_needed != 0) {
      std::string text = path;
      text += " is a v1 database (before 2026.101). Its key derivation is not FIPS approved, ";
      text += "so it cannot be opened in FIPS mode.\n\nUpgrade it once outside FIPS mode:\n";
      text += "tlmr_auth_tool --no-fips --upgrade-db ";
      text += path;
      Message(text.c_str());
      outcome.wipe_all_secrets = true;
      return outcome;
    }
  }

  // A save that a crash interrupted is finished or rolled back now, under
  // the database's lock, before any key is derived from the files. Its
  // journal is proved against the files first, which may take long: the
  // pass shows, and a lock or Exit stops it with nothing written.
  {
    UString text;
    UString set_aside;
    FilePassProgress progress(nullptr, kCheckingJournalHeading, "The check of an interrupted save");
    const int recovery = RecoverInterruptedSave(path, text, &set_aside, &progress.Callback());
    // The stop is checked before Finish; a stopped pass returns with secrets wiped and no
    // credential tried.
    if (progress.Stopped()) {
      // Said in the dialog, which stays, and in the status window once the
      // lock has run.
      const UString stopped = PassStoppedText("opening", UString(path),
                                              progress.StoppedBy().c_str(), kOpeningStoppedStays);
      FilePassProgress::TellStopped(stopped);
      outcome.status = wxString::FromUTF8(stopped.c_str());
      outcome.wipe_all_secrets = true;
      return outcome;
    }
    progress.Finish(kCheckingJournalDone);
    // The text is a note only for a recovery that succeeded with nothing set aside; otherwise it
    // is a warning. A negative result also shows a box and stops the opening; a positive result
    // only warns and goes on.
    if (text.length() > 0) {
      if (recovery == 0 && set_aside.IsEmpty()) StatusNote(FromUtf8(text.c_str()));
      else StatusWarning(FromUtf8(text.c_str()));
    }
    // A journal that was not this database's was set aside: said in a box.
    if (recovery == 0 && !set_aside.IsEmpty()) Message(text.c_str());
    if (recovery < 0) {
      Message(text.c_str());
      outcome.wipe_all_secrets = true;
      return outcome;
    }
  }

  // A data file that holds no byte, whose disk fails, or that is shorter
  // than its headers say is said for what it is: no credential is tried on
  // it, and nothing is counted against it. Files whose saved changes still
  // wait in the journal may end early: the opening says those.
  if (!HasInterruptedSave(path)) {
    // An empty text means none of these faults holds and the opening goes on.
    const UString fault = DataFileFaultText(UString(path));
    if (!fault.IsEmpty()) {
      Message(fault.c_str());
      outcome.wipe_all_secrets = true;
      return outcome;
    }
  }

  // A refusal here tries no credential.
  if (!ConfirmOpenAllowed(path, outcome, request.parent)) {
    outcome.wipe_all_secrets = true;
    return outcome;
  }

  // An unknown method keeps kOtherFailure and a null reason, so the attempt is given back.
  MethodResult result = MethodResult::kOtherFailure;
  const char* reason = nullptr;
  switch (request.method) {
    case kUnlockPassword:
      result = UnlockWithPassword(path, request, outcome);
      reason = kPasswordFailed;
      break;
    case kUnlockKeyFile:
      result = UnlockWithKeyFile(path, request, outcome);
      reason = kKeyFileFailed;
      break;
    case kUnlockRsaKey:
      result = UnlockWithRsaKey(path, request, outcome);
      reason = kRsaFailed;
      break;
    case kUnlockSmartCard:
      result = UnlockWithSmartCard(path, request, outcome);
      reason = kCardFailed;
      break;
    default:
      break;
  }
  // The secrets are gone before any box below is shown; the guard clears them again on return.
  WipeRequest(request);

  if (result == MethodResult::kCredentialFailed) {
    // Logs and counts the failure and may show the self-destruct box.
    ReportFailedOpen(path, reason, request.parent);
    return outcome;
  }
  if (result != MethodResult::kSuccess) {
    // No credential was judged: the attempt counted before it is given back.
    ReturnCountedAttempt(path);
    return outcome;
  }

  // Set before the self-destruct settings are restored, which need the key now in
  // ApplicationDefinition().
  outcome.accepted = true;
  const SecureBuffer& key = ApplicationDefinition().key;
  UString text;
  RestoreSelfDestructSettings(path, key, text);
  if (text.length() > 0) {
    StatusWarning(FromUtf8(text.c_str()));
    ShowBox(request.parent, FromUtf8(text.c_str()), "Self-Destruct", wxICON_WARNING);
  }
  // The successful open is logged with the key.
  LogAccessEvent(path, "open", UString(), 1, nullptr, &key);
  WarnOldDatabaseFormat(path, request.parent);
  // Stored under the followed path, not under the text the user typed.
  RememberUnlockMethod(outcome.database_path, request);
  return outcome;
}
