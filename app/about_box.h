// The text of the About box.
#ifndef TULMORA_APP_ABOUT_BOX_H
#define TULMORA_APP_ABOUT_BOX_H

#include <string>

class AppSettings;

// The description lines of the About box, joined by "\n": the build and its
// release date, the platform the program was built for, the GUI library's
// version, the OpenSSL library actually linked (its version text and
// number), and the smart card interface and module.
std::string AboutDescription(const AppSettings& settings);

#endif  // TULMORA_APP_ABOUT_BOX_H
