/*
 * Checks the New Database dialog's input without a window and turns it into a NewDatabaseResult.
 * ValidateNewDatabase resets the result, then checks the name, the folder, the name's length in
 * bytes and the names already taken in the folder. It then checks the ticked unlock methods. It
 * sets the credential from the key file, the master password or random bytes, taking the first of
 * these that applies. Each failure leaves one message in the result, marked for the status label
 * or a message box, and returns false. The other functions make the name problems, paths and
 * explanatory texts, and the destructors wipe the passwords, the key bytes and the credential.
 */
#include "dialogs/database/new_database_check.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>

#include <openssl/crypto.h>
#include <wx/filefn.h>
#include <wx/filename.h>

#include "appservices/secret_text.h"
#include "securedb/crypto/crypto_codes.h"
#include "securedb/crypto/crypto_random.h"
#include "securedb/crypto/key_file.h"
#include "securedb/format/db_definition.h"
#include "securedb/saving/commit/crash_safe_save.h"
#include "securedb/saving/commit/file_pair_swap.h"
#include "securedb/saving/files/lock_file.h"
#include "securedb/saving/files/new_database_names.h"
#include "storage/file_utils.h"
#include "storage/path_helpers.h"
#include "storage/stored_text.h"

namespace {

// The path of a control's text as the file system takes it.
bool IsExistingRegularFile(const wxString& path) {
  // An empty path fails without asking the file system, and a directory fails because it is not a
  // regular file.
  if (path.empty()) return false;
  const wxScopedCharBuffer utf8 = path.utf8_str();
  return FileExists(utf8.data()) != 0 && IsRegularFile(utf8.data()) != 0;
}

// Both problem setters only record the message and where it is shown; the caller returns false
// itself.
void StatusProblem(NewDatabaseResult& out, const char* text) {
  out.message = wxString::FromUTF8(text);
  out.message_in_box = false;
}

void BoxProblem(NewDatabaseResult& out, const wxString& text) {
  out.message = text;
  out.message_in_box = true;
}

// The master password into the credential, under the password policy.
bool CheckMasterPassword(const NewDatabaseInput& in, NewDatabaseResult& out) {
  // An empty password clears only the first field, while a mismatch or a password that is too
  // short clears both fields.
  if (in.master_password.empty()) {
    out.clear_master = true;
    BoxProblem(out, "You must enter a password for this database");
    return false;
  }
  if (in.master_password.length() != in.confirmation.length() ||
      in.master_password != in.confirmation) {
    out.clear_master = true;
    out.clear_confirmation = true;
    BoxProblem(out, "Your passwords do not match");
    return false;
  }
  // When its rule is on, the minimum length is compared with the converted copy's length; the copy
  // is wiped on every path out, before any message is made.
  UString utf8(in.master_password);
  if (in.min_password_length_rule != 0 &&
      static_cast<long>(utf8.length()) < static_cast<long>(in.min_password_length)) {
    out.clear_master = true;
    out.clear_confirmation = true;
    WipeString(utf8);
    BoxProblem(out, wxString::Format("Your password does not meet the minimum security "
                                     "requirement!\nYour password must be at least %d "
                                     "characters long.",
                                     in.min_password_length));
    return false;
  }
  // The credential is cleared before loading, so nothing of an earlier one remains, and both
  // fields are marked for clearing whether the load works or not.
  out.credential.Clear(1);
  const bool loaded = out.credential.Load(utf8.c_str(), utf8.length()) != 0;
  out.clear_master = true;
  out.clear_confirmation = true;
  WipeString(utf8);
  if (!loaded) {
    out.credential.Clear(1);
    BoxProblem(out, "Out of memory while reading the password");
    return false;
  }
  return true;
}

// How many bytes the longest name of a file kept beside a database (its
// lock file, journal, and the markers of a file-pair swap) is longer than
// the name of its data file.
size_t CompanionNameGrowth() {
  // Growth is measured on a sample name: each companion path built from it, less the sample's 5
  // bytes; for example, a longest companion of 12 bytes gives 7.
  const char kData[] = "x.ehd";
  size_t longest = std::max(LockFilePath(kData).length(), JournalPath(kData).length());
  // Each change name gives a replacement data path, and that path's temporary swap marker is
  // measured too.
  for (const char* change : kChangeNames) {
    const UString replacement = ReplacementDataPath(kData, change);
    longest = std::max<size_t>(longest, TemporarySwapMarkerPath(replacement.c_str()).length());
  }
  return longest - (sizeof(kData) - 1);
}

}  // namespace

size_t MaxDatabaseFileNameBytes(const wxString& folder) {
  long name_max = pathconf(static_cast<const char*>(folder.utf8_str()), _PC_NAME_MAX);
  // pathconf returns -1 on error or when there is no limit; 255 is used in that case.
  if (name_max <= 0) name_max = 255;
  const size_t room = static_cast<size_t>(name_max);
  const size_t growth = CompanionNameGrowth();
  // For example, a limit of 255 and a growth of 7 leave 248 bytes for the data file name; when the
  // growth is not smaller than the limit, 0 is returned and no name fits.
  return room > growth ? room - growth : 0;
}

wxString TrimmedDatabaseName(const wxString& name) {
  wxString trimmed = name;
  trimmed.Trim(true).Trim(false);
  return trimmed;
}

wxString NewDatabaseNameProblem(const wxString& name) {
  const wxString trimmed = TrimmedDatabaseName(name);
  // The checks run on the trimmed name, which is the one the path is made from; an empty result
  // means the name is accepted.
  if (trimmed.empty()) return "Enter a name for the new database";
  // Either would make the name a path, and the files would not be what the
  // name says ("sub/x/" gave a file named ".ehd", which no unlock finds).
  if (trimmed.find_first_of("/\\") != wxString::npos) {
    return "A name cannot hold \"/\" or \"\\\": the folder is chosen under Folder";
  }
  // The recent files list and the print settings keep one database a line,
  // TAB-separated: a name with a control character would not come back.
  for (const wxUniChar c : trimmed) {
    if (c < 0x20 || c == 0x7F) {
      return "A name cannot hold a TAB, a line break or another control character";
    }
  }
  if (trimmed == "." || trimmed == "..") {
    return "\".\" and \"..\" name folders: enter another name";
  }
  return wxString();
}

wxString NewDatabasePath(const wxString& folder, const wxString& name) {
  // An invalid name gives an empty path, which NewDatabaseDataFile turns into an empty data file
  // name.
  if (!NewDatabaseNameProblem(name).empty()) return wxString();
  const wxString trimmed = TrimmedDatabaseName(name);
  // The name is one file name: a dot in it stays (no extension is split off).
  wxFileName joined(folder, wxEmptyString);
  joined.SetFullName(trimmed);
  return joined.GetFullPath();
}

wxString NewDatabaseDataFile(const wxString& path) {
  if (path.empty()) return wxString();
  // The extension is replaced with the data extension; an empty path stays empty.
  const UString data = ReplaceExtension(UString(path), DBDefinition::kDataExtension);
  return wxString::FromUTF8(data.c_str());
}

wxString NewDatabaseSummary(const NewDatabaseSummaryInput& in) {
  wxArrayString items;
  // The items follow a fixed order. For example, a password and an RSA key for the user admin give
  // "Unlock with: the master password, the private key of admin".
  if (in.password) items.Add("the master password");
  if (in.key_file) items.Add("the key file");
  if (in.rsa) items.Add("the private key of " + in.rsa_username);
  if (in.card) items.Add("smart card " + (in.card_text.empty() ? wxString("(choose a card)")
                                                               : in.card_text));
  if (items.empty()) return "Check at least one way to unlock the database.";
  wxString text = "Unlock with: ";
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) text += ", ";
    text += items[i];
  }
  // Without a password or a key file, ValidateNewDatabase makes a random credential, which is why
  // this warning is added.
  if (!in.password && !in.key_file) {
    text += "\nNo password or key file: only these users can open it, there is no password "
            "to recover with.";
  }
  return text;
}

wxString NewDatabaseKeyFileNote(bool password_ticked) {
  // The note matches ValidateNewDatabase, which ignores a ticked key file when the password is
  // ticked.
  if (password_ticked) {
    return "A database uses a password or a key file, not both.\nClear Master password to use "
           "a key file.";
  }
  return "The key file must be readable only by you.";
}

// Both typed passwords are wiped when the input is destroyed.
NewDatabaseInput::~NewDatabaseInput() {
  WipeWxString(master_password);
  WipeWxString(confirmation);
}

NewDatabaseResult::NewDatabaseResult() { std::memset(rsa_public_key, 0, sizeof(rsa_public_key)); }

// The RSA key bytes and the credential are wiped when the result is destroyed.
NewDatabaseResult::~NewDatabaseResult() {
  OPENSSL_cleanse(rsa_public_key, sizeof(rsa_public_key));
  credential.Clear(1);
}

// Clears the flags, messages and credential; the key buffer, usernames and card are written only
// by the method that sets their use flag.
void NewDatabaseResult::Reset() {
  accepted = 0;
  message.clear();
  message_in_box = false;
  stale_journal.clear();
  clear_master = false;
  clear_confirmation = false;
  credential.Clear(1);
  use_rsa_key = 0;
  use_smart_card = 0;
}

wxString StaleJournalQuestion(const wxString& data_file, const wxString& journal,
                              const wxString& written_for) {
  const wxString cannot_stay =
      "A new database of this name cannot be made while the journal lies here. Set the journal "
      "aside (it is renamed, not deleted) and create the database?";
  // An empty written_for means the journal's header could not be read. Otherwise the journal names
  // either another database or the one about to be created, whose files are gone.
  if (written_for.empty()) {
    return "A journal lies in the folder: " + journal +
           ". Its header cannot be read, so it does not say which database it was written for; "
           "it may hold changes saved in a database that are found nowhere else. " +
           cannot_stay;
  }
  if (written_for != data_file) {
    return "A journal written for the database " + written_for + " lies in the folder: " +
           journal +
           ". It may hold changes saved in that database that are found nowhere else: if that "
           "database lacks them, answer No, move the journal beside it (named as its .ehd file "
           "with \".jnl\" added) and open it there. " +
           cannot_stay;
  }
  return "A journal of an earlier database named " + data_file + " lies in the folder: " + journal +
         ". That database's files are not there. The journal may hold changes saved in that "
         "database that are found nowhere else: if its files were moved or copied elsewhere "
         "without it, answer No, move the journal beside them (named as their .ehd file with "
         "\".jnl\" added) and open them there. " +
         cannot_stay;
}

bool ValidateNewDatabase(const NewDatabaseInput& in, NewDatabaseResult& out,
                         RandomFill fill_random) {
  // Each attempt starts from a reset result, so a credential or flag from an earlier attempt
  // cannot remain.
  out.Reset();

  const wxString name_problem = NewDatabaseNameProblem(in.name);
  if (!name_problem.empty()) {
    out.message = name_problem;
    out.message_in_box = false;
    return false;
  }
  if (!wxDirExists(in.folder)) {
    StatusProblem(out, "The folder does not exist");
    return false;
  }
  const wxString data_file = NewDatabaseDataFile(NewDatabasePath(in.folder, in.name));
  const size_t max_bytes = MaxDatabaseFileNameBytes(in.folder);
  const size_t extension_bytes = std::strlen(DBDefinition::kDataExtension);
  // The limit applies to the whole data file name in UTF-8 bytes, extension included; the message
  // gives the room left for the name alone, so 248 less a 4-byte extension gives 244.
  if (Utf8ByteLength(wxFileName(data_file).GetFullName()) > max_bytes) {
    out.message = wxString::Format(
        "The name is too long for this folder: at most %u bytes (a letter outside A to Z "
        "takes 2 to 4)",
        static_cast<unsigned>(max_bytes > extension_bytes ? max_bytes - extension_bytes : 0));
    out.message_in_box = false;
    return false;
  }
  // Every name the database takes is looked at, never followed.
  NewDatabaseNames names;
  // A nonzero result means the folder itself could not be looked at, and FolderText gives the
  // matching message.
  const int looked = names.Look(data_file.utf8_str().data());
  if (looked != 0) {
    StatusProblem(out, names.FolderText(looked).c_str());
    return false;
  }
  switch (names.Taken()) {
    case NewDatabaseTaken::kNothing:
      break;
    case NewDatabaseTaken::kDatabase:
      StatusProblem(out, "A database with this name already exists in the folder");
      return false;
    // The leftover journal's path is kept in stale_journal for the caller, and the question about
    // setting it aside goes in a box.
    case NewDatabaseTaken::kJournal: {
      const std::string journal = names.PathOf(NewDatabaseNames::kJournal);
      out.stale_journal = wxString::FromUTF8(journal.c_str());
      BoxProblem(out, StaleJournalQuestion(data_file, out.stale_journal,
                                           wxString::FromUTF8(StaleJournalOf(journal).c_str())));
      return false;
    }
    case NewDatabaseTaken::kOther:
      StatusProblem(out, names.TakenText().c_str());
      return false;
  }

  const bool password = in.password_box;
  // A key file counts only when the password is not ticked, so ticking both uses the password
  // alone.
  const bool key_file = in.key_file_box && !password;
  if (!password && !key_file && !in.rsa_box && !in.card_box) {
    StatusProblem(out, "Check at least one way to unlock the database");
    return false;
  }

  if (in.rsa_box) {
    // use_rsa_key is set before the file is checked, so it stays 1 after a failure below.
    out.use_rsa_key = 1;
    if (!IsExistingRegularFile(in.rsa_key_path)) {
      StatusProblem(out, "The public RSA key file does not exist or cannot be read");
      return false;
    }
    size_t length = 0;
    const int code = ReadPemFile(in.rsa_key_path.utf8_str().data(), out.rsa_public_key,
                                 sizeof(out.rsa_public_key), &length, nullptr);
    if (code != 0) {
      out.rsa_public_key_length = 0;
      BoxProblem(out, wxString("Error reading public key file ") + RsaErrorName(code));
      return false;
    }
    out.rsa_public_key_length = static_cast<std::uint32_t>(length);
    // The username is checked only after the key file has been read.
    if (in.rsa_username.empty()) {
      StatusProblem(out, "Enter the username of the public RSA key");
      return false;
    }
    out.rsa_username = UString(in.rsa_username);
  }

  if (in.card_box) {
    // The card's engine, module, slot and cert id are stored only after all three checks pass.
    if (!in.card_chosen || in.card_cert.object_id.IsEmpty()) {
      StatusProblem(out, "Choose the smart card certificate");
      return false;
    }
    if (in.card_cert.is_rsa == 0) {
      StatusProblem(out, "The smart card key must be an RSA key");
      return false;
    }
    if (in.card_username.empty()) {
      StatusProblem(out, "Enter the smart card username");
      return false;
    }
    out.use_smart_card = 1;
    out.card_username = UString(in.card_username);
    out.card.SetEnginePath(in.engine_path.c_str());
    out.card.SetModulePath(UString(in.card_module_path).c_str());
    out.card.SetEngineId(in.engine_id.c_str());
    out.card.ChooseSlot(in.card_slot.slot_id);
    out.card.SetCertId(in.card_cert.object_id.c_str());
  }

  // The key file, the password and the random credential exclude one another, because key_file
  // already excludes the password and each branch returns.
  if (key_file) {
    if (!IsExistingRegularFile(in.key_file_path)) {
      StatusProblem(out, "The key file does not exist or cannot be read");
      return false;
    }
    const wxScopedCharBuffer path = in.key_file_path.utf8_str();
    UString reason;
    if (CheckKeyFilePermissions(path.data(), reason) != 0) {
      BoxProblem(out, wxString::FromUTF8(reason.c_str()));
      return false;
    }
    SecureBuffer bytes;
    if (ReadKeyFile(path.data(), bytes, reason, 0) != 0) {
      BoxProblem(out, wxString::FromUTF8(reason.c_str()));
      return false;
    }
    // An empty file would make every database created from it open with no
    // secret at all.
    if (bytes.length() == 0) {
      BoxProblem(out, "The key file " + in.key_file_path +
                          " is empty. A key file must hold the secret bytes that protect the "
                          "database.");
      return false;
    }
    out.credential = bytes;
    // The local buffer is cleared after the assignment; the RSA and card users set above stay on
    // the result along with the key file credential.
    bytes.Clear(1);
    out.accepted = 1;
    return true;
  }

  if (password) {
    if (!CheckMasterPassword(in, out)) return false;
    out.accepted = 1;
    return true;
  }

  // Only RSA and smart card users: the database's credential is random and
  // known to nobody.
  unsigned char random_key[kRandomCredentialSize];
  std::memset(random_key, 0, sizeof(random_key));
  // fill_random lets the caller supply the byte source, and null means RandomBytes; anything short
  // of a full fill of kRandomCredentialSize bytes is a failure.
  const int filled = (fill_random != nullptr ? fill_random : RandomBytes)(
      random_key, static_cast<int>(sizeof(random_key)));
  if (filled != static_cast<int>(sizeof(random_key))) {
    OPENSSL_cleanse(random_key, sizeof(random_key));
    BoxProblem(out, "The random number generator failed, the database was not created.");
    return false;
  }
  out.credential.Clear(1);
  const bool loaded = out.credential.Load(random_key, sizeof(random_key)) != 0;
  // The stack copy is cleansed whether the load worked or not.
  OPENSSL_cleanse(random_key, sizeof(random_key));
  if (!loaded) {
    out.credential.Clear(1);
    BoxProblem(out, "Out of memory while making the database key");
    return false;
  }
  out.accepted = 1;
  return true;
}
