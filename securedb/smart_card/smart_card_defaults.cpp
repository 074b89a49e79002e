#include "securedb/smart_card/smart_card_defaults.h"

// The middleware vendors' own modules are looked for first where they are
// installed at fixed paths; none is known on this platform, so the OpenSC
// module is the default.
const char* DefaultSmartCardModulePath() { return "/usr/lib/x86_64-linux-gnu/opensc-pkcs11.so"; }

const char* DefaultSmartCardCertId() { return "01"; }

const char* DefaultSmartCardModuleName() { return DefaultSmartCardModulePath(); }

const char* DefaultSmartCardLabel() { return "pkcs11"; }
