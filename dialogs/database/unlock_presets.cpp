/*
 * Turns a recent-files entry into the unlock dialog's preset, with no window involved. The stored
 * method name is mapped to a radio index, and then only the fields of that method's page are
 * copied. WantedCardOf chooses the card slot and certificate ID from the entry or from the
 * settings.
 */
#include "dialogs/database/unlock_presets.h"

int UnlockMethodOfName(const wxString& name, int current) {
  if (name == "smartcard") return kUnlockWithSmartCard;
  if (name == "rsa-key") return kUnlockWithPrivateKey;
  if (name == "key-file") return kUnlockWithKeyFile;
  if (name == "password") return kUnlockWithPassword;
  return current;
}

UnlockPreset PresetFromRecentEntry(const RecentFileEntry* entry, int current_method) {
  UnlockPreset preset;
  preset.method = current_method;
  if (entry == nullptr) return preset;
  // An unknown or empty method name keeps current_method, so the preset then copies nothing for a
  // page the entry was not made for.
  preset.method = UnlockMethodOfName(entry->method, current_method);
  switch (preset.method) {
    case kUnlockWithKeyFile:
      if (!entry->key_file.empty()) preset.key_file = entry->key_file;
      break;
    case kUnlockWithPrivateKey:
      if (!entry->key_file.empty()) preset.rsa_key_file = entry->key_file;
      if (!entry->username.empty()) preset.rsa_user = entry->username;
      // Unlike the fields above, this optional is set even when the entry's ML-KEM file is empty.
      preset.rsa_mlkem_file = entry->mlkem_key_file;
      break;
    case kUnlockWithSmartCard:
      if (!entry->username.empty()) preset.card_user = entry->username;
      if (!entry->cert_id.empty()) preset.cert_id = entry->cert_id;
      preset.card_mlkem_file = entry->mlkem_key_file;
      break;
    default:
      break;
  }
  return preset;
}

WantedCard WantedCardOf(const RecentFileEntry* entry, const UString& setting_slot,
                        const UString& setting_cert_id) {
  WantedCard wanted;
  wanted.has_card_entry = entry != nullptr && entry->method == "smartcard";
  // Worked example: a smartcard entry with an empty cert_id takes its slot from the entry but the
  // cert ID from setting_cert_id. Any entry with another method takes both from the settings.
  wanted.slot = wanted.has_card_entry ? UString(entry->slot) : setting_slot;
  wanted.cert_id = wanted.has_card_entry && !entry->cert_id.empty() ? UString(entry->cert_id)
                                                                    : setting_cert_id;
  return wanted;
}
