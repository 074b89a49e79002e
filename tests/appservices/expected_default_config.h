// The default configuration file as a new user gets it, byte for byte, for
// the tests that check the file the program writes.
#ifndef TULMORA_TESTS_APPSERVICES_EXPECTED_DEFAULT_CONFIG_H
#define TULMORA_TESTS_APPSERVICES_EXPECTED_DEFAULT_CONFIG_H

#include <string>

#include "securedb/smart_card/smart_card_defaults.h"

// tulmora: the per-user folder whose data and docs subfolders the file names.
inline std::string ExpectedDefaultConfig(const std::string& tulmora) {
  // Adjacent literals join at compile time, so each + splits the text into pieces that are joined
  // as std::string at run time; for example tulmora "/x/.tulmora" yields the line "DataDirectory =
  // /x/.tulmora/data". Both smart card path keys take the same DefaultSmartCardModulePath() value.
  // The space after the equals sign of SC_slot and AccessLogFile, the empty line after each group
  // and the empty line closing the text are all part of the expected content, so any change in
  // spacing here makes an exact comparison against the written file fail.
  return "# Tulmora configuration file\n"
         "#\n"
         "\n"
         "# Directory settings\n"
         "DataDirectory = " + tulmora + "/data\n"
         "DocumentDirectory = " + tulmora + "/docs\n"
         "\n"
         "# Encryption settings\n"
         "# Mode 3 = AES 256 CBC\n"
         "EncryptionMode = 3\n"
         "\n"
         "# Display settings\n"
         "ViewToolBar = 1\n"
         "\n"
         "# Smart card settings\n"
         "SC_enginePath = " + std::string(DefaultSmartCardModulePath()) + "\n"
         "SC_modulePath = " + std::string(DefaultSmartCardModulePath()) + "\n"
         "SC_engine_ID = pkcs11\n"
         "SC_cert_id = 01\n"
         "# PKCS#11 slot ID of the card to use, empty for any (one card only)\n"
         "SC_slot = \n"
         "\n"
         "# Security settings\n"
         "# Close open databases after this many idle minutes, 0 turns it off\n"
         "AutoLockMinutes = 15\n"
         "# Clear a value copied to the clipboard after this many seconds, 0 turns it off\n"
         "ClipboardClearSeconds = 30\n"
         "# Log opens and changes to the per-user access log: 1 on, 0 off\n"
         "AccessLog = 0\n"
         "# Access log file, empty for the default (.tulmora/logs/access.log)\n"
         "AccessLogFile = \n"
         "\n"
         "# Default applications\n"
         "web_browser = the desktop's default application\n"
         "mail_client = the desktop's default application\n"
         "help_launch = the desktop's default application\n"
         "file_manager = the desktop's default application\n"
         "\n";
}

#endif  // TULMORA_TESTS_APPSERVICES_EXPECTED_DEFAULT_CONFIG_H
