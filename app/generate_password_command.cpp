// Tools > Generate Password: the password generator on its own, with no
// field to fill; the user copies the password from it.
#include "app/main_frame.h"
#include "dialogs/password/generate_password_dialog.h"

void MainFrame::OnGeneratePassword(wxCommandEvent&) {
  // A new dialog each time (the length and symbols choice start afresh);
  // its destructor empties the password text.
  GeneratePasswordDialog dialog(this, nullptr);
  dialog.ShowModal();
}
