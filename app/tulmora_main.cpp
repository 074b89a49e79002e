// The tulmora program: the application object runs everything.
#include <wx/app.h>
#include <wx/debug.h>
#include <wx/log.h>

#include "app/win_app.h"
#include "storage/freed_memory.h"

wxIMPLEMENT_APP_NO_MAIN(WinApp);

int main(int argc, char** argv) {
  // Before anything holds a secret: every block freed from here on is
  // wiped first, also the copies the toolkit makes.
  StartWipingFreedMemory();
  wxDisableAsserts();
  wxLog::SetLogLevel(wxLOG_Info);
  return wxEntry(argc, argv);
}
