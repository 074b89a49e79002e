// The tulmora program: the application object runs everything.
#include <wx/app.h>
#include <wx/debug.h>
#include <wx/log.h>

#include "app/win_app.h"

wxIMPLEMENT_APP_NO_MAIN(WinApp);

int main(int argc, char** argv) {
  KeepToolkitOffGlForStart();
  wxDisableAsserts();
  wxLog::SetLogLevel(wxLOG_Info);
  return wxEntry(argc, argv);
}
