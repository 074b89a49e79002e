// Default names of the smart card settings: the PKCS#11 module, the cert ID
// of the key to use, and the engine texts kept in the configuration file.
#ifndef TULMORA_SECUREDB_SMART_CARD_SMART_CARD_DEFAULTS_H
#define TULMORA_SECUREDB_SMART_CARD_SMART_CARD_DEFAULTS_H

// The module of the card middleware: the OpenSC module
// ("/usr/lib/x86_64-linux-gnu/opensc-pkcs11.so").
const char* DefaultSmartCardModulePath();

// "01": the object id of the first key on most cards.
const char* DefaultSmartCardCertId();

// The default engine path of the settings (SC_enginePath): the PKCS#11
// module's path, as DefaultSmartCardModulePath.
const char* DefaultSmartCardModuleName();

// "pkcs11": the default engine id of the settings.
const char* DefaultSmartCardLabel();

#endif  // TULMORA_SECUREDB_SMART_CARD_SMART_CARD_DEFAULTS_H
