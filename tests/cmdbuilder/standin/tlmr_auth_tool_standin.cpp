// A stand-in for tlmr_auth_tool, built with the tests and placed beside the
// test programs, where the Command Builder looks for the tool.
//
// It answers as the tool's command line is defined: prints a fixed text to
// standard output (a dry-run line when --dry-run is among its arguments), a
// line naming its exit code to standard error when that code is not 0, and
// exits with the code in TLMR_STANDIN_EXIT (0 to 7, default 0).
// TLMR_STANDIN_RECORD names a file that receives its arguments and its whole
// standard input (see standin_record.h for the format).
// TLMR_STANDIN_HANG=1 makes it wait until it is killed.
// TLMR_STANDIN_LIST_FDS=1 adds a line "fds:" and the numbers of its open
// file descriptors (besides the one that lists them) to standard output.
#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

const char* const kExitTexts[8] = {
    "OK",
    "Usage or other error",
    "The credential did not open the database",
    "File, record or user not found",
    "Locked by another writer (--lock-timeout)",
    "--check-version found a v1 database",
    "Destroyed by self-destruct",
    "Read or write error (also a read-only file with self-destruct on)",
};

void AppendField(std::string& out, const char* tag, const std::string& value) {
  out += tag;
  out += std::to_string(value.size());
  out += ':';
  out += value;
  out += '\n';
}

void Record(const char* path, int argc, char** argv) {
  std::string in;
  char buffer[4096];
  ssize_t n;
  while ((n = read(0, buffer, sizeof(buffer))) > 0) in.append(buffer, static_cast<size_t>(n));
  std::string out;
  for (int i = 0; i < argc; ++i) AppendField(out, "arg ", argv[i]);
  AppendField(out, "stdin ", in);
  FILE* f = std::fopen(path, "wb");
  if (!f) return;
  std::fwrite(out.data(), 1, out.size(), f);
  std::fclose(f);
}

}  // namespace

int main(int argc, char** argv) {
  if (const char* record = std::getenv("TLMR_STANDIN_RECORD")) {
    if (*record) Record(record, argc, argv);
  }
  const char* hang = std::getenv("TLMR_STANDIN_HANG");
  if (hang && std::strcmp(hang, "1") == 0) {
    std::fputs("waiting\n", stdout);
    std::fflush(stdout);
    for (;;) pause();
  }
  int code = 0;
  if (const char* text = std::getenv("TLMR_STANDIN_EXIT")) {
    code = std::atoi(text);
    if (code < 0 || code > 7) code = 1;
  }
  bool dryRun = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--dry-run") == 0) dryRun = true;
  }
  std::fputs("tlmr_auth_tool (stand-in)\n", stdout);
  const char* listFds = std::getenv("TLMR_STANDIN_LIST_FDS");
  if (listFds && std::strcmp(listFds, "1") == 0) {
    std::string line = "fds:";
    if (DIR* dir = opendir("/proc/self/fd")) {
      while (dirent* entry = readdir(dir)) {
        if (entry->d_name[0] == '.' || std::atoi(entry->d_name) == dirfd(dir)) continue;
        line += ' ';
        line += entry->d_name;
      }
      closedir(dir);
    }
    std::printf("%s\n", line.c_str());
  }
  if (dryRun) {
    std::printf("Dry run: worked on a copy of %s, the database was not changed.\n",
                argc > 1 ? argv[argc - 1] : "");
  }
  if (code != 0) std::fprintf(stderr, "error %d: %s\n", code, kExitTexts[code]);
  return code;
}
