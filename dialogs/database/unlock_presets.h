// What the unlock dialog takes from the recent-files entry of a database,
// without a window: the method to show and the fields to fill, and the
// smart card the picker should prefer.
#ifndef TULMORA_DIALOGS_DATABASE_UNLOCK_PRESETS_H
#define TULMORA_DIALOGS_DATABASE_UNLOCK_PRESETS_H

#include <optional>

#include <wx/string.h>

#include "appservices/recent_files.h"
#include "storage/ustring.h"

// The unlock methods of the dialog's radio box.
enum UnlockDialogMethod : int {
  kUnlockWithPassword = 0,
  kUnlockWithKeyFile = 1,
  kUnlockWithPrivateKey = 2,
  kUnlockWithSmartCard = 3,
};

// The method of a recent-files method name ("password", "key-file",
// "rsa-key", "smartcard"); current for any other name.
int UnlockMethodOfName(const wxString& name, int current);

// The method and the fields that an entry sets; a field without a value is
// left as it is.
struct UnlockPreset {
  int method = kUnlockWithPassword;
  std::optional<wxString> key_file;         // key file page
  std::optional<wxString> rsa_key_file;     // private key page
  std::optional<wxString> rsa_user;
  std::optional<wxString> rsa_mlkem_file;
  std::optional<wxString> card_user;        // smart card page
  std::optional<wxString> cert_id;
  std::optional<wxString> card_mlkem_file;
};
// entry: the entry of the chosen path, or null when there is none (the
// method then stays current).
UnlockPreset PresetFromRecentEntry(const RecentFileEntry* entry, int current_method);

// The card the picker should prefer: the slot and cert ID of the path's
// smart card entry, else the SC_slot and SC_cert_id settings (the entry's
// slot is used even when empty; an empty cert ID falls back).
struct WantedCard {
  bool has_card_entry = false;
  UString slot;
  UString cert_id;
};
WantedCard WantedCardOf(const RecentFileEntry* entry, const UString& setting_slot,
                        const UString& setting_cert_id);

#endif  // TULMORA_DIALOGS_DATABASE_UNLOCK_PRESETS_H
