#include "app/records/open_website_link.h"

#include <wx/grid.h>

#include "app/main_frame.h"
#include "appservices/open_link.h"
#include "document/grid/crypt_db_grid.h"
#include "document/window/crypt_db_document.h"
#include "document/window/open_documents.h"

namespace {

// Grid column of the Website Link field.
constexpr int kWebsiteLinkColumn = 6;

}  // namespace

std::string WebsiteLinkToOpen(const wxString& cell_text) {
  wxString link = cell_text;
  link.Trim(true).Trim(false);
  if (link.empty()) return std::string();
  // A text that does not convert gives an empty buffer: nothing to open.
  const wxScopedCharBuffer utf8 = link.utf8_str();
  return std::string(utf8.data() != nullptr ? utf8.data() : "", utf8.length());
}

void MainFrame::OnOpenWebsiteLink(wxCommandEvent&) {
  CryptDBDocument* document = GetActiveDocument();
  if (document == nullptr || document->grid_frame == nullptr ||
      document->grid_frame->Grid() == nullptr) {
    return;
  }
  const int row = document->GetSelectedRecordRow();
  if (row < 0) return;
  const std::string link =
      WebsiteLinkToOpen(document->grid_frame->Grid()->GetCellValue(row, kWebsiteLinkColumn));
  if (link.empty()) {
    SetStatusField0(kNoWebsiteLinkMessage);
    return;
  }
  // The document is not used after this point: the question may let a lock
  // run meanwhile.
  OpenLinkInBrowser(link.c_str(), this, true);
}
