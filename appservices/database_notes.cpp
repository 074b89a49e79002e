#include "appservices/database_notes.h"

#include <dirent.h>
#include <limits.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <utility>

#include <wx/filename.h>

#include "appservices/app_settings.h"
#include "appservices/main_window_services.h"
#include "storage/bounded_lock.h"
#include "storage/file_utils.h"
#include "storage/folder_entry.h"
#include "storage/program_message.h"
#include "storage/stored_text.h"

namespace {

constexpr char kNotesName[] = "database_notes.txt";
constexpr char kUnlock[] = "unlock";
constexpr char kStart[] = "start";

struct Note {
  std::string kind;  // kUnlock or kStart
  std::string id;    // see NewId
  std::string path;  // the database's data file, as SamePath gives it
  std::string text;
};

// Notes that could not be written down, for this process only.
std::vector<Note>& MemoryNotes() {
  static std::vector<Note> notes;
  return notes;
}

// Notes shown in this run whose removal from the file failed: never shown
// twice.
std::set<std::string>& ShownNotes() {
  static std::set<std::string> shown;
  return shown;
}

// The database's folder in its real form (the links along it resolved, as
// the kernel reached the folder it opened) and the data file's own name,
// never followed; else the absolute path.
std::string SamePath(const std::string& path) {
  gxFolder folder;
  std::string name;
  if (folder.OpenFolderOf(path, name) == 0 && folder.Look(name).kind != gxEntryKind::kNone) {
    char real[PATH_MAX];
    const std::string fd_link = "/proc/self/fd/" + std::to_string(folder.Fd());
    const ssize_t n = ::readlink(fd_link.c_str(), real, sizeof real - 1);
    if (n > 0 && real[0] == '/') {
      const std::string at(real, static_cast<std::size_t>(n));
      return (at == "/" ? "" : at) + "/" + name;
    }
  }
  wxFileName absolute(wxString::FromUTF8(path.c_str()));
  absolute.MakeAbsolute();
  return std::string(absolute.GetFullPath().utf8_str());
}

// A process named so that no other is taken for it: a process id repeats
// (after a reboot, and in every new PID namespace, where sandboxes and
// containers give the program the same small id each run), but not
// together with the boot, the process's start time and its PID namespace.
struct ProcessName {
  long pid = 0;
  std::string boot;           // the boot id without its dashes; "0" unknown
  unsigned long long start = 0;  // start time, clock ticks after the boot
  unsigned long long space = 0;  // the PID namespace's inode number
};

// The first line of a file, or "".
std::string FirstLine(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

// The start time of process pid as /proc shows it (field 22 of its stat
// line, counted after the command's closing parenthesis); 0 when it is
// not there.
unsigned long long StartTimeOf(const std::string& pid) {
  const std::string line = FirstLine("/proc/" + pid + "/stat");
  const std::size_t close = line.rfind(')');
  if (close == std::string::npos) return 0;
  std::size_t at = close + 1;
  for (int field = 3; field < 22; ++field) {
    at = line.find(' ', at + 1);
    if (at == std::string::npos) return 0;
  }
  return std::strtoull(line.c_str() + at + 1, nullptr, 10);
}

// The inode number of the PID namespace of process pid ("self" for this
// one); 0 when it cannot be read.
unsigned long long PidSpaceOf(const std::string& pid) {
  char link[64] = {};
  const std::string path = "/proc/" + pid + "/ns/pid";
  const ssize_t n = ::readlink(path.c_str(), link, sizeof link - 1);
  if (n <= 0) return 0;
  const char* open = std::strchr(link, '[');
  return open != nullptr ? std::strtoull(open + 1, nullptr, 10) : 0;
}

const ProcessName& ThisProcess() {
  static const ProcessName self = [] {
    ProcessName p;
    p.pid = static_cast<long>(::getpid());
    for (char c : FirstLine("/proc/sys/kernel/random/boot_id")) {
      if (std::isxdigit(static_cast<unsigned char>(c))) p.boot += c;
    }
    if (p.boot.empty()) p.boot = "0";
    p.start = StartTimeOf("self");
    p.space = PidSpaceOf("self");
    return p;
  }();
  return self;
}

// "<process id>-<serial>-<time>-<boot>-<start time>-<PID namespace>"; a
// note of an earlier build has the first three parts only.
std::string NewId() {
  static unsigned long serial = 0;
  const ProcessName& self = ThisProcess();
  return std::to_string(self.pid) + "-" + std::to_string(++serial) + "-" +
         std::to_string(static_cast<long long>(std::time(nullptr))) + "-" + self.boot + "-" +
         std::to_string(self.start) + "-" + std::to_string(self.space);
}

// Whether a process of this boot in the PID namespace space, started at
// start, runs: in this process's own namespace the one of that id; in
// another (a namespace below this one shows its processes here under ids
// of this one) any such process.
bool Runs(long pid, unsigned long long start, unsigned long long space) {
  const ProcessName& self = ThisProcess();
  if (space == self.space || space == 0 || self.space == 0) {
    return StartTimeOf(std::to_string(pid)) == start;
  }
  bool found = false;
  if (DIR* proc = ::opendir("/proc")) {
    while (dirent* entry = ::readdir(proc)) {
      const std::string name = entry->d_name;
      if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
      if (PidSpaceOf(name) == space && StartTimeOf(name) == start) {
        found = true;
        break;
      }
    }
    ::closedir(proc);
  }
  return found;
}

// The process that made the note of this id has ended.
bool MakerEnded(const std::string& id) {
  std::vector<std::string> parts;
  std::size_t from = 0;
  for (std::size_t dash; (dash = id.find('-', from)) != std::string::npos; from = dash + 1) {
    parts.push_back(id.substr(from, dash - from));
  }
  parts.push_back(id.substr(from));
  const long pid = std::strtol(id.c_str(), nullptr, 10);
  if (pid <= 0) return true;
  const ProcessName& self = ThisProcess();
  if (parts.size() == 6 && parts[3] != "0" && self.boot != "0") {
    // Another boot: every process of it has ended.
    if (parts[3] != self.boot) return true;
    const unsigned long long start = std::strtoull(parts[4].c_str(), nullptr, 10);
    const unsigned long long space = std::strtoull(parts[5].c_str(), nullptr, 10);
    if (start != 0 && self.start != 0) {
      if (pid == self.pid && start == self.start && space == self.space) return false;
      return !Runs(pid, start, space);
    }
  }
  // A note of an earlier build names its process by its id alone.
  if (pid == self.pid) return false;
  return ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

std::string Escape(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      default: out += c;
    }
  }
  return out;
}

std::string Unescape(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\' || i + 1 == text.size()) {
      out += text[i];
      continue;
    }
    const char c = text[++i];
    out += c == 't' ? '\t' : c == 'n' ? '\n' : c == 'r' ? '\r' : c;
  }
  return out;
}

// A stable id for a line of the first form, which carries none.
std::string LineId(const std::string& line) {
  unsigned long long h = 1469598103934665603ull;
  for (unsigned char c : line) h = (h ^ c) * 1099511628211ull;
  return "0-" + std::to_string(h);
}

// The notes file's folder (the configuration file's, the program's own),
// opened once for each reading or change: the notes file, its lock and what
// its rewrites left are reached relative to it, never followed.
struct NotesFolder {
  gxFolder folder;
  std::string file;  // the notes file's path, for the words and the rewrite

  explicit NotesFolder(const std::string& path) : file(path) {
    std::string name;
    if (path.empty() || folder.OpenFolderOf(path, name) != 0 || name != kNotesName) {
      folder = gxFolder();
    }
  }
  bool IsOpen() const { return folder.IsOpen(); }
};

std::vector<Note> ReadNotes(const NotesFolder& at) {
  std::vector<Note> notes;
  if (!at.IsOpen()) return notes;
  gxFd fd;
  if (at.folder.OpenFile(kNotesName, false, fd) != 0) return notes;
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd.Get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    std::vector<std::string> fields;
    std::size_t from = 0;
    for (std::size_t tab; (tab = line.find('\t', from)) != std::string::npos; from = tab + 1) {
      fields.push_back(line.substr(from, tab - from));
    }
    fields.push_back(line.substr(from));
    Note note;
    if (fields.size() == 2) {
      note = Note{kUnlock, LineId(line), Unescape(fields[0]), Unescape(fields[1])};
    } else if (fields.size() == 4 && (fields[0] == kUnlock || fields[0] == kStart)) {
      note = Note{fields[0], fields[1], Unescape(fields[2]), Unescape(fields[3])};
    } else {
      continue;
    }
    notes.push_back(std::move(note));
  }
  return notes;
}

// 0, or -1 with reason.
int WriteNotes(const NotesFolder& at, const std::vector<Note>& notes, UString& reason) {
  const std::string& file = at.file;
  if (notes.empty()) {
    const int removed = at.IsOpen() ? at.folder.RemoveFile(kNotesName) : EBADF;
    if (removed == 0 || removed == ENOENT) return 0;
    reason = "Error removing file ";
    reason << file.c_str();
    return -1;
  }
  std::string text;
  for (const Note& n : notes) {
    text += n.kind + "\t" + n.id + "\t" + Escape(n.path) + "\t" + Escape(n.text) + "\n";
  }
  return WriteWholeFile(file.c_str(), text.data(), static_cast<std::uint32_t>(text.size()),
                        reason) == 0
             ? 0
             : -1;
}

// Says once in this run that the notes file could not be written.
void SayWriteFailure(const UString& reason) {
  static bool said = false;
  if (said) return;
  said = true;
  StatusOut() << "WARNING: The notes kept for later could not be saved (" << reason
              << "); they are kept until this program ends\n";
}

// How long a change of the notes tries for the lock another program holds:
// long enough for another copy of the program to read, change and rewrite
// the small file; short enough that the window that keeps the note does not
// look frozen. Once it was held past that, later changes of this run try
// only for kNotesHeldLockWait until the lock is taken again.
constexpr std::chrono::milliseconds kNotesLockWait{2000};
constexpr std::chrono::milliseconds kNotesHeldLockWait{100};
constexpr char kNotesLockName[] = "database_notes.txt.lock";

// The lock of the notes file, tried (never waited for without end) while
// another program changes it.
class NotesLock {
 public:
  enum class State { kHeld, kHeldElsewhere, kFailed };

  explicit NotesLock(const NotesFolder& at) {
    if (!at.IsOpen()) return;
    int error = at.folder.OpenFile(kNotesLockName, true, fd_);
    if (error == ENOENT) error = at.folder.CreateFile(kNotesLockName, fd_);
    // Made by another program in between.
    if (error == EEXIST) error = at.folder.OpenFile(kNotesLockName, true, fd_);
    if (error != 0) return;
    static bool held_elsewhere_before = false;
    const int locked = gxLockWholeFileWithin(
        fd_.Get(), F_WRLCK, held_elsewhere_before ? kNotesHeldLockWait : kNotesLockWait);
    held_elsewhere_before = locked == kBoundedLockHeldElsewhere;
    if (locked == kBoundedLockTaken) {
      state_ = State::kHeld;
      return;
    }
    if (locked == kBoundedLockHeldElsewhere) state_ = State::kHeldElsewhere;
    fd_.Reset();
  }
  NotesLock(const NotesLock&) = delete;
  NotesLock& operator=(const NotesLock&) = delete;
  State Get() const { return state_; }

 private:
  gxFd fd_;
  State state_ = State::kFailed;
};

// Removes what an interrupted rewrite of the notes file left beside it
// (".database_notes.txt.XXXXXX"); only under the lock, when nobody writes.
void RemoveTemporaries(const NotesFolder& at) {
  const std::string prefix = std::string(".") + kNotesName + ".";
  std::vector<std::string> names;
  if (at.folder.Names(names) != 0) return;
  for (const std::string& name : names) {
    if (name.size() == prefix.size() + 6 && name.compare(0, prefix.size(), prefix) == 0) {
      at.folder.RemoveFile(name);
    }
  }
}

// Reads the notes file under its lock, lets change alter the notes, and
// writes them back when it says they changed. 0, or -1 when the file
// could not be written (said once).
int ChangeNotes(const std::function<bool(std::vector<Note>&)>& change) {
  const std::string file = DatabaseNotesPath();
  std::vector<Note> notes;
  if (file.empty()) {
    change(notes);
    return -1;
  }
  const NotesFolder at(file);
  NotesLock lock(at);
  if (lock.Get() == NotesLock::State::kHeldElsewhere) {
    // Never written without the lock: the other program's change would be
    // lost, or this one.
    change(notes);
    UString reason;
    reason << "another program holds " << at.folder.PathOf(kNotesLockName).c_str();
    SayWriteFailure(reason);
    return -1;
  }
  if (lock.Get() == NotesLock::State::kHeld) RemoveTemporaries(at);
  notes = ReadNotes(at);
  if (!change(notes)) return 0;
  UString reason;
  if (WriteNotes(at, notes, reason) == 0) return 0;
  SayWriteFailure(reason);
  return -1;
}

// The notes of the file and of memory that pick chooses, not yet shown in
// this run.
std::vector<Note> FindNotes(const std::function<bool(const Note&)>& pick) {
  std::vector<Note> found;
  const std::string file = DatabaseNotesPath();
  std::vector<Note> notes;
  // Read without the lock: the file is only ever replaced whole.
  if (!file.empty()) notes = ReadNotes(NotesFolder(file));
  for (const Note& n : MemoryNotes()) notes.push_back(n);
  for (Note& n : notes) {
    if (ShownNotes().count(n.id) == 0 && pick(n)) found.push_back(std::move(n));
  }
  return found;
}

std::string KeepNote(const char* kind, const std::string& database_path, const std::string& text,
                     int* result) {
  Note note{kind, NewId(), SamePath(database_path), text};
  const int rc = ChangeNotes([&note](std::vector<Note>& notes) {
    notes.push_back(note);
    return true;
  });
  if (rc != 0) MemoryNotes().push_back(note);
  if (result != nullptr) *result = rc;
  return note.id;
}

// Shows the notes in a box each; each is removed once its box closed.
int ShowNotes(wxWindow* parent, const std::vector<Note>& notes) {
  for (const Note& note : notes) {
    ProgramMessage(parent, note.text.c_str(), " ", " ");
    ShownNotes().insert(note.id);
    RemoveDatabaseNote(note.id);
  }
  return static_cast<int>(notes.size());
}

bool FileExists(const std::string& path) {
  return gxLookAtPath(path, true).kind != gxEntryKind::kNone;
}

}  // namespace

std::string DatabaseNotesPath() {
  AppSettings* settings = TheAppSettings();
  if (settings == nullptr || settings->config_path.IsEmpty()) return std::string();
  wxFileName name(DecodeStoredText(settings->config_path.c_str()));
  name.SetFullName(kNotesName);
  return std::string(name.GetFullPath().utf8_str());
}

int KeepDatabaseNote(const std::string& database_path, const std::string& text) {
  int rc = 0;
  KeepNote(kUnlock, database_path, text, &rc);
  return rc;
}

std::string KeepStartNote(const std::string& database_path, const std::string& text) {
  return KeepNote(kStart, database_path, text, nullptr);
}

void RemoveDatabaseNote(const std::string& id) {
  auto& memory = MemoryNotes();
  for (auto it = memory.begin(); it != memory.end();) {
    it = it->id == id ? memory.erase(it) : it + 1;
  }
  ChangeNotes([&id](std::vector<Note>& notes) {
    const std::size_t before = notes.size();
    for (auto it = notes.begin(); it != notes.end();) {
      it = it->id == id ? notes.erase(it) : it + 1;
    }
    return notes.size() != before;
  });
}

std::vector<std::string> TakeDatabaseNotes(const std::string& database_path) {
  const std::string path = SamePath(database_path);
  std::vector<std::string> taken;
  for (const Note& note : FindNotes([&path](const Note& n) {
         return n.kind == kUnlock && n.path == path;
       })) {
    taken.push_back(note.text);
    // Never taken twice in this run, even when its removal from the file
    // fails.
    ShownNotes().insert(note.id);
    RemoveDatabaseNote(note.id);
  }
  return taken;
}

int ShowDatabaseNotes(wxWindow* parent, const std::string& database_path) {
  const std::string path = SamePath(database_path);
  return ShowNotes(parent, FindNotes([&path](const Note& n) {
                     return n.kind == kUnlock && n.path == path;
                   }));
}

int ShowStartNotes(wxWindow* parent) {
  return ShowNotes(parent, FindNotes([](const Note& n) {
                     if (n.kind == kStart) return MakerEnded(n.id);
                     return !FileExists(n.path);
                   }));
}
