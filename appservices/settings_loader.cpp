#include "appservices/settings_loader.h"

#include <errno.h>
#include <pwd.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <wx/utils.h>

#include "appservices/app_settings.h"
#include "appservices/config_file.h"
#include "appservices/settings_save.h"
#include "storage/absolute_path.h"
#include "storage/file_utils.h"
#include "storage/gx_config.h"
#include "storage/path_helpers.h"

namespace {

UString Join(const UString& folder, const char* name) {
  UString path(folder);
  if (path.IsEmpty() || path[path.length() - 1] != '/') path << "/";
  path << name;
  return path;
}

// A subfolder of the per-user folder, or the per-user folder itself when it
// cannot be made.
UString Subfolder(const UString& user_folder, const char* name) {
  UString path = Join(user_folder, name);
  return MakeDirectoryPath(path.c_str()) == 0 ? path : user_folder;
}

// Reads the configuration file into settings, or writes the default file
// when there is none.
void ReadOrCreateConfigFile(AppSettings& settings) {
  const char* path = settings.config_path.c_str();
  gxConfig config(path);
  if (*path != '\0' && config.Load(path)) {
    ApplyConfigFile(config, settings);
    return;
  }
  struct stat st;
  if (*path != '\0' && lstat(path, &st) == 0) {
    // Something of that name exists: never replace it with the defaults.
    const int error = access(path, R_OK) != 0 ? errno : (S_ISDIR(st.st_mode) ? EISDIR : 0);
    settings.config_problem = "The configuration file ";
    settings.config_problem << path << " cannot be read";
    if (error != 0) settings.config_problem << " (" << strerror(error) << ")";
    settings.config_problem << "; the program runs with the default settings and leaves "
                               "the file as it is";
    return;
  }
  const std::string text = DefaultConfigText(settings);
  UString reason;
  int system_error = 0;
  // A file named in a missing folder (TLMR_CFG) is not made, quietly: the
  // program runs on its defaults as the name asks. Any other failure is
  // said.
  if (WriteWholeFile(path, text.data(), static_cast<uint32_t>(text.size()), reason,
                     &system_error) != 0 &&
      system_error != ENOENT && system_error != ENOTDIR) {
    settings.config_problem = SettingsNotSavedText(system_error, UString(path));
    settings.config_problem << "; the program runs with the default settings";
  }
}

}  // namespace

UString UserHomeFolder() {
  const char* home = std::getenv("HOME");
  if (home != nullptr && *home != '\0') return UString(home);
  // No HOME (a service, a cleared environment): the home folder the
  // password database gives this user, never the root folder.
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(static_cast<std::size_t>(size > 0 ? size : 16384));
  struct passwd entry;
  struct passwd* found = nullptr;
  while (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == ERANGE &&
         buffer.size() < (1u << 20)) {
    buffer.resize(buffer.size() * 2);
  }
  if (found != nullptr && found->pw_dir != nullptr && *found->pw_dir != '\0') {
    return UString(found->pw_dir);
  }
  return UString();
}

AppSettings* LoadAppSettings(int argc, const char* const* argv) {
  // Names given relative to the folder the program was started in keep
  // that meaning after the working folder changes.
  const char* cfg_variable = std::getenv(kConfigPathVariable);
  const bool has_cfg = cfg_variable != nullptr;
  const UString cfg_path = has_cfg ? AbsolutePath(cfg_variable) : UString();
  const bool has_argument = argc > 1 && argv != nullptr && argv[1] != nullptr;
  const UString argument = has_argument ? AbsolutePath(argv[1]) : UString();

  InstallAppSettings(std::make_unique<AppSettings>());
  AppSettings& settings = *TheAppSettings();

  UString home = UserHomeFolder();
  // A user unknown to the password database: the folder the program was
  // started in, not the root folder.
  if (home.IsEmpty()) home = AbsolutePath(".");
  UString user_folder = Join(home, kUserFolderName);
  if (!IsDirectory(user_folder.c_str())) MakeDirectoryPath(user_folder.c_str());
  if (!IsDirectory(user_folder.c_str())) user_folder = UString(wxGetHomeDir());
  settings.user_folder = user_folder;

  settings.DocumentDirectory = Subfolder(user_folder, kDocumentsFolderName);
  settings.DataDirectory = Subfolder(user_folder, kDataFolderName);
  settings.logs_folder = Subfolder(user_folder, kLogsFolderName);

  if (chdir(user_folder.c_str()) != 0) {
    // The working folder stays; every path below is absolute.
  }

  settings.config_path = has_cfg ? cfg_path : Join(user_folder, kConfigFileName);
  ReadOrCreateConfigFile(settings);

  if (has_argument && !argument.IsEmpty()) {
    if (IsDirectory(argument.c_str()) || MakeDirectoryPath(argument.c_str()) == 0) {
      settings.DocumentDirectory = argument;
    }
  }
  return &settings;
}
