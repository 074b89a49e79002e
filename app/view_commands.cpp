// The View commands that switch the details pane, the clear-text password
// columns and the tool bar, and the Help commands.
#include <wx/aboutdlg.h>
#include <wx/menu.h>
#include <wx/toolbar.h>
#include <wx/utils.h>
#include <wx/versioninfo.h>

#include <openssl/crypto.h>

#include <cstdio>

#include "appservices/app_settings.h"
#include "appservices/config_file.h"
#include "appservices/settings_save.h"
#include "appservices/icons/icon_bundles.h"
#include "appservices/open_documents.h"
#include "app/about_box.h"
#include "app/help/program_help.h"
#include "app/main_frame.h"
#include "storage/gx_config.h"

namespace {

// Converts a UString to wxString by reading its bytes as UTF-8.
wxString FromUtf8(const UString& text) { return wxString::FromUTF8(text.c_str()); }

}  // namespace

// Builds the About box description line by line, with the runtime OpenSSL version number printed
// in hexadecimal after "0x". The last line, the smart card module path, has no trailing newline.
std::string AboutDescription(const AppSettings& settings) {
  char number[32];
  std::snprintf(number, sizeof number, "0x%lx", static_cast<unsigned long>(OpenSSL_version_num()));
  std::string text;
  text += std::string("Build: ") + settings.build_kind.c_str() + ", released " +
          settings.release_date.c_str() + "\n";
  text += std::string("Designed for ") + settings.system_name.c_str() + "\n";
  text += "GUI framework: " +
          std::string(wxGetLibraryVersionInfo().GetVersionString().utf8_str()) + "\n";
  text += "\n";
  text += std::string("Encryption engine: ") + OpenSSL_version(OPENSSL_VERSION) + "\n";
  text += std::string("OpenSSL version number: ") + number + "\n";
  text += "\n";
  text += "Smart card enabled for PKCS#11\n";
  text += std::string("Smart card module: ") + settings.SC_modulePath.c_str();
  return text;
}

void MainFrame::OnDetailsPane(wxCommandEvent& event) {
  // A non-zero event integer means the menu item is checked. The setting is saved as "1" or "0"
  // even when no settings object exists, and then every open document's pane follows.
  const bool show = event.GetInt() != 0;
  if (AppSettings* settings = TheAppSettings()) settings->ShowDetailsPane = show ? 1 : 0;
  SaveSetting("ShowDetailsPane", show ? "1" : "0");
  GetOpenDocuments().ShowDetailsPanes(show);
}

void MainFrame::OnShowPasswords(wxCommandEvent& event) {
  // The setting is only kept in memory; the grids are redrawn so that the password columns show
  // the change.
  if (AppSettings* settings = TheAppSettings()) settings->show_passwords = event.GetInt() != 0 ? 1 : 0;
  GetOpenDocuments().RefreshGrids();
}

void MainFrame::OnToolbar(wxCommandEvent&) {
  const char* value;
  if (wxToolBar* toolbar = GetToolBar()) {
    // The frame drops its tool bar pointer before the tool bar is destroyed, so it never holds a
    // destroyed window.
    SetToolBar(nullptr);
    toolbar->Destroy();
    value = "FALSE";
  } else {
    BuildToolBar();
    value = "TRUE";
  }
  // The value is saved as "TRUE" or "FALSE" only when a settings object exists, and the flag is
  // taken from whether a tool bar is now present.
  if (AppSettings* settings = TheAppSettings()) {
    settings->ViewToolBar = GetToolBar() != nullptr ? 1 : 0;
    SaveSetting("ViewToolBar", value);
  }
}

void MainFrame::OnOnlineHelp(wxCommandEvent&) {
  AppSettings* settings = TheAppSettings();
  // Without settings, the window title is used as the help title.
  ShowProgramHelp(this, settings != nullptr ? FromUtf8(settings->program_title) : GetTitle());
}

void MainFrame::OnAbout(wxCommandEvent&) {
  AppSettings* settings = TheAppSettings();
  // Without settings there is nothing to fill the About box with, so no box is shown.
  if (settings == nullptr) return;
  wxAboutDialogInfo info;
  info.SetName(FromUtf8(settings->program_title));
  info.SetVersion(FromUtf8(settings->version));
  info.SetDescription(wxString::FromUTF8(AboutDescription(*settings).c_str()));
  info.SetCopyright(FromUtf8(settings->company_name) + " " + FromUtf8(settings->years));
  info.SetWebSite(FromUtf8(settings->home_page));
  info.SetLicence("GNU Lesser General Public License, version 3.0 or later");
  // The icon is 64 x 64 DIP, converted to pixels for this window.
  const wxSize icon_size = FromDIP(wxSize(64, 64));
  info.SetIcon(GetSvgIconBundle("app", icon_size.x).GetIcon(icon_size));
  wxAboutBox(info, this);
}
