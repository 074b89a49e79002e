// AppSettings: the one settings object of the process, and the process-wide
// v1 cell encryption mode.
//
// AppSettings holds the per-user folders, the path of the configuration
// file, the program's information texts, the options read from the
// configuration file (config_file.h gives each key's default and reading
// rule), the smart card settings, sixteen custom colours for colour
// dialogs, the list of open documents and a database definition whose key
// buffer is the settings key buffer. LoadAppSettings (settings_loader.h)
// creates it at start-up and makes it the process-wide settings object
// (TheAppSettings); it lives until the document windows are gone at
// shutdown (FreeAppSettings). Members named like configuration keys hold
// those keys' values. Texts are 8-bit UTF-8.
//
// EncryptionMode: the strength that a cell sealed with a v1 key passes to the
// v1 cipher (1 = 128, 2 = 192, 3 = 256-bit AES), default 3, allowed 1 to 3.
// The value lives in the cell layer (securedb/format/current_key.h), so that
// the cells see every change at once; these functions are the application's
// view of it. It is read from the configuration key "EncryptionMode" at start
// and changed by the preferences dialog.
//
// GUI thread only.
#ifndef TULMORA_APPSERVICES_APP_SETTINGS_H
#define TULMORA_APPSERVICES_APP_SETTINGS_H

#include <memory>

#include <wx/colour.h>

#include "appservices/open_document_list.h"
#include "securedb/format/db_definition.h"
#include "storage/secure_buffer.h"
#include "storage/ustring.h"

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

// Defaults of the options.
constexpr char kProgramTitle[] = "Tulmora";
constexpr int kDefaultAutoLockMinutes = 15;
constexpr int kDefaultClipboardClearSeconds = 30;
constexpr int kDefaultDetailsPaneWidthDIP = 340;
constexpr int kMinimumPasswordLength = 8;
constexpr int kCustomColourCount = 16;

class AppSettings {
 public:
  // Every default (see config_file.h for the configuration keys): folders
  // empty until LoadAppSettings fills them; the user name from USER; the
  // program texts; AutoLockMinutes 15, ClipboardClearSeconds 30, AccessLog
  // 0, no saved window size, DetailsPaneWidthDIP 340, ShowDetailsPane 1,
  // ViewToolBar 1; the smart card defaults of the secure core; custom
  // colour i = (16 i, 16 i, 16 i); no open documents; a fresh database
  // definition with the default field labels and an empty key.
  AppSettings();
  // Wipes the settings key buffer (the definition's key) and frees the
  // strings, colours and list (not the documents).
  ~AppSettings();
  AppSettings(const AppSettings&) = delete;
  AppSettings& operator=(const AppSettings&) = delete;

  // The settings key buffer: the key most recently installed by an unlock,
  // or the credential of a new database.
  SecureBuffer& KeyBuffer() { return definition->key; }

  // Removes a closing document from the open-document list; when the list
  // is empty afterwards, the current database key and the settings key
  // buffer are wiped.
  void ForgetDocument(CryptDBDocument* document);

  // Folders and files.
  UString user_folder;        // $HOME/.tulmora (or the fallback, see LoadAppSettings)
  UString DocumentDirectory;  // documents folder: starting folder of file dialogs
  UString DataDirectory;      // data folder: named in the default file only
  UString logs_folder;        // made at start-up; the access log's default place
  UString config_path;        // tulmora.ini, or the file named by TLMR_CFG

  // A problem with the configuration file found at start-up (an existing
  // file that cannot be read), for the main window to report; empty when
  // there was none.
  UString config_problem;

  // Program information.
  UString user_name;      // USER at start-up, empty when unset
  UString program_title;  // "Tulmora"
  UString version;
  UString build_kind;     // "Release"
  UString release_date;
  UString system_name;    // the platform the program was built for
  UString company_name;
  UString years;
  UString home_page;

  // Options.
  int AutoLockMinutes = kDefaultAutoLockMinutes;              // 0 = off
  int ClipboardClearSeconds = kDefaultClipboardClearSeconds;  // 0 = off
  int show_passwords = 0;  // View menu only, never stored
  int AccessLog = 0;
  UString AccessLogFile;  // empty: the access log's default file
  int MainWindowWidthDIP = 0;   // 0, 0: no saved size
  int MainWindowHeightDIP = 0;
  int DetailsPaneWidthDIP = kDefaultDetailsPaneWidthDIP;
  int ShowDetailsPane = 1;
  int ViewToolBar = 1;
  int min_password_length_rule = 1;  // on
  int min_password_length = kMinimumPasswordLength;

  // Smart card settings.
  UString SC_enginePath;  // the PKCS#11 module's path (DefaultSmartCardModuleName)
  UString SC_modulePath;  // DefaultSmartCardModulePath()
  UString SC_engine_ID;   // "pkcs11"
  UString SC_cert_id;     // "01"
  UString SC_slot;        // empty: any card (one card only)

  // Colours offered as custom colours by the colour dialogs.
  wxColour custom_colours[kCustomColourCount];

  // The open document windows, their count and the current one.
  OpenDocumentList open_documents;

  // Field labels of the record forms and the settings key buffer.
  std::unique_ptr<DBDefinition> definition;
};

// The process-wide settings object, or null before LoadAppSettings and
// after FreeAppSettings.
AppSettings* TheAppSettings();
// Makes settings the process-wide object, which then owns it; an object
// held before is freed.
void InstallAppSettings(std::unique_ptr<AppSettings> settings);
// Frees the process-wide object (after the document windows are gone).
void FreeAppSettings();

#endif  // TULMORA_APPSERVICES_APP_SETTINGS_H
