/*
 * Holds the process-wide settings object in a single owning slot. InstallAppSettings replaces the
 * object, and any object held before is freed; FreeAppSettings empties the slot, and
 * TheAppSettings reads it. The constructor fills every default, and the destructor wipes the
 * definition's key. The encryption mode functions only forward to the cell layer, which holds the
 * value.
 */
#include "appservices/app_settings.h"

#include <cstdlib>
#include <utility>

#include "securedb/format/current_key.h"
#include "securedb/format/db_string.h"
#include "securedb/smart_card/smart_card_defaults.h"
#include "storage/gx_config.h"

#ifndef TULMORA_VERSION
#define TULMORA_VERSION "0.1"
#endif

// Fails the build if the application's default mode and the cell layer's default mode ever differ.
static_assert(kDefaultEncryptionMode == kDefaultCellEncryptionMode,
              "the application and the cell layer share one default mode");

int EncryptionMode() { return CellEncryptionMode(); }

int SetEncryptionMode(int mode) { return SetCellEncryptionMode(mode); }

int ApplyEncryptionModeSetting(const gxConfig& config) {
  // An absent key returns 0 with the mode unchanged; otherwise the result is SetEncryptionMode's
  // result for the file's integer value.
  if (config.GetString(kEncryptionModeKey) == nullptr) return 0;
  return SetEncryptionMode(config.GetInt(kEncryptionModeKey));
}

namespace {

// The platform this program was built for.
constexpr char kBuildPlatform[] =
#if defined(__linux__) && defined(__x86_64__)
    "Linux x86_64";
#elif defined(__linux__) && defined(__aarch64__)
    "Linux arm64";
#elif defined(__linux__)
    "Linux";
#else
    "POSIX";
#endif

std::unique_ptr<AppSettings>& SettingsSlot() {
  // A function-local static, created on first use and destroyed at process exit if it was not
  // freed before.
  static std::unique_ptr<AppSettings> settings;
  return settings;
}

}  // namespace

AppSettings::AppSettings()
    : program_title(kProgramTitle),
      version(TULMORA_VERSION),
      build_kind("Release"),
      release_date("December 2026"),
      system_name(kBuildPlatform),
      company_name("The Tulmora developers"),
      years("2023-2026"),
      home_page("https://tulmora.example.org/"),
      SC_enginePath(DefaultSmartCardModuleName()),
      SC_modulePath(DefaultSmartCardModulePath()),
      SC_engine_ID(DefaultSmartCardLabel()),
      SC_cert_id(DefaultSmartCardCertId()),
      definition(std::make_unique<DBDefinition>()) {
  const char* user = std::getenv("USER");
  if (user != nullptr) user_name = user;
  for (int i = 0; i < kCustomColourCount; ++i) {
    // The grey levels run from 0 for colour 0 to 240 for colour 15.
    const unsigned char grey = static_cast<unsigned char>(16 * i);
    custom_colours[i] = wxColour(grey, grey, grey, wxALPHA_OPAQUE);
  }
}

AppSettings::~AppSettings() {
  // The key is wiped before the definition that holds it is freed.
  if (definition) definition->WipeKey();
}

void AppSettings::ForgetDocument(CryptDBDocument* document) {
  open_documents.Remove(document);
  if (open_documents.empty()) {
    // The keys are wiped only when the last open document has been removed.
    WipeCurrentDatabaseKey();
    KeyBuffer().Clear(1);
  }
}

AppSettings* TheAppSettings() { return SettingsSlot().get(); }

void InstallAppSettings(std::unique_ptr<AppSettings> settings) {
  SettingsSlot() = std::move(settings);
}

void FreeAppSettings() { SettingsSlot().reset(); }
