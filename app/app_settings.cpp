/*
 * Keeps no mode of its own: reading and setting both pass to the cell layer's value, and the
 * configuration file's key is applied only when it is present.
 */
#include "app/app_settings.h"

#include "securedb/format/current_key.h"
#include "storage/gx_config.h"

static_assert(kDefaultEncryptionMode == kDefaultCellEncryptionMode,
              "the application and the cell layer share one default mode");

int EncryptionMode() { return CellEncryptionMode(); }

int SetEncryptionMode(int mode) { return SetCellEncryptionMode(mode); }

int ApplyEncryptionModeSetting(const gxConfig& config) {
  if (config.GetString(kEncryptionModeKey) == nullptr) return 0;
  return SetEncryptionMode(config.GetInt(kEncryptionModeKey));
}
