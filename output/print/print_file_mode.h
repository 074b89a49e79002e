// A file the program prints to holds records in clear text, like a CSV
// export: it is readable and writable by its owner only (mode 0600).
//
// A print runs inside an OwnerOnlyFiles scope, so that a file the toolkit's
// "Print to File" printer creates gets no permission for group or others
// from the start; a file it writes over keeps its old mode, so after the
// print RestrictPrintOutputFile takes the group's and others' permissions
// away from the file the print went to.
#ifndef TULMORA_OUTPUT_PRINT_PRINT_FILE_MODE_H
#define TULMORA_OUTPUT_PRINT_PRINT_FILE_MODE_H

#include <sys/types.h>

#include <string>

class wxPrintData;

// While it lives, files the process creates get no permission for group or
// others (file mode creation mask 077); the mask before is put back when it
// ends. The program's one thread prints; no other thread creates files
// meanwhile.
class OwnerOnlyFiles {
 public:
  OwnerOnlyFiles();
  ~OwnerOnlyFiles();
  OwnerOnlyFiles(const OwnerOnlyFiles&) = delete;
  OwnerOnlyFiles& operator=(const OwnerOnlyFiles&) = delete;

 private:
  mode_t saved_;
};

// The local file a print with this data goes to: the output file of the
// toolkit's "Print to File" printer when that printer is chosen; empty for
// any other printer.
std::string PrintOutputFile(const wxPrintData& data);

// Makes the file a print with this data went to (PrintOutputFile) readable
// and writable by its owner only, when it is a regular file of this user.
// True when there was such a file and it is now 0600.
bool RestrictPrintOutputFile(const wxPrintData& data);

#endif  // TULMORA_OUTPUT_PRINT_PRINT_FILE_MODE_H
