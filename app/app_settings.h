// The application's settings.
//
// For now this holds the process-wide v1 cell encryption mode and how it is
// read from the configuration file; the settings object itself (folders,
// configuration path, options, open documents) joins it here.
//
// EncryptionMode: the strength that a cell sealed with a v1 key passes to the
// v1 cipher (1 = 128, 2 = 192, 3 = 256-bit AES), default 3, allowed 1 to 3.
// The value lives in the cell layer (securedb/format/current_key.h), so that the
// cells see every change at once; these functions are the application's view
// of it. It is read from the configuration key "EncryptionMode" at start and
// changed by the preferences dialog.
#ifndef TULMORA_APP_APP_SETTINGS_H
#define TULMORA_APP_APP_SETTINGS_H

class gxConfig;

// Name of the configuration key and the default mode.
constexpr char kEncryptionModeKey[] = "EncryptionMode";
constexpr int kDefaultEncryptionMode = 3;

// The current mode, 1 to 3.
int EncryptionMode();
// Sets the mode when it is 1, 2 or 3 and returns 1; other values are refused
// (0, the mode unchanged).
int SetEncryptionMode(int mode);

// Applies the "EncryptionMode" key of a read configuration file: when the key
// is present and its integer value is 1, 2 or 3, that becomes the mode; an
// absent key or any other value leaves the mode as it is. Returns 1 when the
// mode was taken from the file, else 0.
int ApplyEncryptionModeSetting(const gxConfig& config);

#endif  // TULMORA_APP_APP_SETTINGS_H
