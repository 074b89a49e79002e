#include "output/print/print_file_mode.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include <wx/cmndata.h>

#include "storage/folder_entry.h"

#ifdef __WXGTK__
#include <gtk/gtk.h>
#include <wx/gtk/print.h>
#endif

OwnerOnlyFiles::OwnerOnlyFiles() : saved_(umask(077)) { umask(saved_ | 077); }

OwnerOnlyFiles::~OwnerOnlyFiles() { umask(saved_); }

std::string PrintOutputFile(const wxPrintData& data) {
#ifdef __WXGTK__
  auto* native = dynamic_cast<wxGtkPrintNativeData*>(data.GetNativeData());
  GtkPrintSettings* settings = native != nullptr ? native->GetPrintConfig() : nullptr;
  if (settings == nullptr) return std::string();
  // The file printer of the toolkit is named "Print to File", in the
  // toolkit's own translation.
  const char* printer = gtk_print_settings_get_printer(settings);
  if (printer == nullptr) return std::string();
  const char* file_printer = "Print to File";
  if (std::strcmp(printer, file_printer) != 0 &&
      std::strcmp(printer, g_dgettext("gtk30", file_printer)) != 0) {
    return std::string();
  }
  const char* uri = gtk_print_settings_get(settings, GTK_PRINT_SETTINGS_OUTPUT_URI);
  if (uri == nullptr) return std::string();
  gchar* path = g_filename_from_uri(uri, nullptr, nullptr);
  if (path == nullptr) return std::string();
  std::string local(path);
  g_free(path);
  return local;
#else
  (void)data;
  return std::string();
#endif
}

bool RestrictPrintOutputFile(const wxPrintData& data) {
  const std::string path = PrintOutputFile(data);
  if (path.empty()) return false;
  // Through its folder: only the user's own regular file at the name, a
  // symbolic link there never followed.
  gxFolder folder;
  std::string name;
  gxFd fd;
  if (folder.OpenFolderOf(path, name) != 0 || folder.OpenFile(name, false, fd) != 0) return false;
  return fchmod(fd.Get(), S_IRUSR | S_IWUSR) == 0;
}
