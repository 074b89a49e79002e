#include "securedb/saving/files/kept_copy.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <memory>
#include <new>
#include <unordered_set>

#include "securedb/saving/commit/crash_points.h"
#include "storage/file_handle.h"
#include "storage/folder_entry.h"
#include "storage/gx_btree.h"
#include "storage/gx_journal.h"
#include "storage/io_cause.h"
#include "storage/local_time_stamp.h"

namespace {

constexpr char kKeptMark[] = "-kept-";
constexpr char kUnfinishedSuffix[] = ".unfinished";
constexpr std::size_t kPiece = 1 << 20;

std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string FileOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The file name without its extension (".profile" keeps its name).
std::string StemOf(const std::string& name) {
  const std::size_t dot = name.rfind('.');
  return dot != std::string::npos && dot > 0 ? name.substr(0, dot) : name;
}

// 8 hex digits of a hash (FNV-1a) of text.
std::string ShortHash(const std::string& text) {
  std::uint32_t h = 2166136261u;
  for (const unsigned char c : text) {
    h ^= c;
    h *= 16777619u;
  }
  char hex[9];
  std::snprintf(hex, sizeof hex, "%08x", h);
  return hex;
}

// The short hash of the first line of a system file ("" when unreadable).
std::string HashOfFirstLine(const char* path) {
  std::ifstream in(path);
  std::string line;
  if (!in || !std::getline(in, line) || line.empty()) return std::string();
  return ShortHash(line);
}

std::string MachinePart() {
  std::string machine = HashOfFirstLine("/etc/machine-id");
  if (machine.empty()) machine = HashOfFirstLine("/var/lib/dbus/machine-id");
  if (machine.empty()) {
    char host[256] = {};
    if (::gethostname(host, sizeof host - 1) == 0 && host[0] != '\0') machine = ShortHash(host);
  }
  return machine.empty() ? std::string(8, '0') : machine;
}

std::string BootPart() {
  const std::string boot = HashOfFirstLine("/proc/sys/kernel/random/boot_id");
  return boot.empty() ? std::string(8, '0') : boot;
}

// The process-id namespace this process runs in ("pid:[4026531836]"): a
// process id tells a process only among those of one namespace (a
// container on the same boot counts its own).
std::string PidNamespacePart() {
  char link[64] = {};
  const ssize_t n = ::readlink("/proc/self/ns/pid", link, sizeof link - 1);
  return n > 0 ? ShortHash(std::string(link, static_cast<std::size_t>(n))) : std::string(8, '0');
}

// The unfinished folder of the copy base_name ("<stem>-kept-<stamp>[-n]").
std::string UnfinishedKeptCopyName(const std::string& base_name) {
  return "." + base_name + "-" + std::to_string(static_cast<long>(::getpid())) + "-" +
         KeptCopyMachineMark() + kUnfinishedSuffix;
}

gxDatabase* IndexFileOf(gxObjectDatabase* object) {
  gxBtree* tree = object != nullptr ? object->Index(0) : nullptr;
  return tree != nullptr ? tree->IndexFile() : nullptr;
}

std::string PathOf(gxDatabase* file) {
  return file->OpenedPath().empty() ? std::string(file->DatabaseName()) : file->OpenedPath();
}

// A name for the copy in folder that nothing has yet: stem + "-kept-" +
// stamp (+ "-n"). Empty when none is free.
std::string FreeBase(const gxFolder& folder, const std::string& stem) {
  const std::string stamp = LocalTimeStamp(std::time(nullptr));
  for (int n = 1; n < 100; ++n) {
    std::string name = stem + kKeptMark + stamp;
    if (n > 1) name += "-" + std::to_string(n);
    if (folder.Look(name + ".ehd").kind != gxEntryKind::kNone ||
        folder.Look(name + ".ehx").kind != gxEntryKind::kNone ||
        folder.Look(UnfinishedKeptCopyName(name)).kind != gxEntryKind::kNone) {
      continue;
    }
    return name;
  }
  return std::string();
}

// Removes the copy's unfinished folder name in parent, open as inside: the
// files of the user's in it (reached through inside, wherever the folder
// is now), then the folder, while name still holds it. Anything put at
// the name meanwhile (a link) is left as it is.
void DiscardUnfinished(const gxFolder& parent, const std::string& name, const gxFolder& inside) {
  std::vector<std::string> names;
  if (inside.Names(names) == 0) {
    for (const std::string& entry : names) inside.RemoveFile(entry);
  }
  struct stat st;
  const gxEntry there = parent.Look(name);
  if (::fstat(inside.Fd(), &st) == 0 && there.kind == gxEntryKind::kFolder &&
      there.device == st.st_dev && there.inode == st.st_ino) {
    parent.RemoveFolder(name);
  }
}

// Copies what file holds, as the engine sees it, into the new file name
// in folder. 0; or -1 with error (the system's error number, 0 when none
// is known) and read_failed when the open file could not be read.
int CopyOpenFile(gxDatabase* file, const gxFolder& folder, const std::string& name, int& error,
                 bool& read_failed) {
  error = 0;
  read_failed = false;
  const std::int64_t size = file->ContentSize();
  if (size < 0) {
    read_failed = true;
    error = file->SystemError();
    return -1;
  }
  gxFd fd;
  error = folder.CreateFile(name, fd);
  if (error != 0) return -1;
  gxFileHandle out;
  out.fd = fd.Get();
  std::unique_ptr<unsigned char[]> buffer(new (std::nothrow) unsigned char[kPiece]);
  bool ok = static_cast<bool>(buffer);
  if (!ok) error = ENOMEM;
  for (std::int64_t at = 0; ok && at < size;) {
    const std::size_t n =
        static_cast<std::size_t>(size - at < static_cast<std::int64_t>(kPiece) ? size - at : kPiece);
    if (file->ReadThrough(buffer.get(), n, at) != 0) {
      ok = false;
      read_failed = true;
      error = file->SystemError();
    } else if (gxFileWriteAt(&out, buffer.get(), n, static_cast<std::uint64_t>(at)) != n) {
      ok = false;
      error = gxFileError(&out);
    }
    at += static_cast<std::int64_t>(n);
    if (ok) ReachedSaveStep(kStepKeptCopyPiece);
  }
  if (ok && gxFileFlush(&out) != 0) {
    ok = false;
    error = gxFileError(&out);
  }
  return ok ? 0 : -1;
}

// Writes bytes as the new owner-only file name in folder, flushed; kept
// (when given) receives its descriptor. 0 or the error; a file it made and
// could not write is removed.
int WriteNewFile(const gxFolder& folder, const std::string& name,
                 const std::vector<unsigned char>& bytes, gxFd* kept = nullptr) {
  gxFd fd;
  int error = folder.CreateFile(name, fd);
  if (error != 0) return error;
  gxFileHandle out;
  out.fd = fd.Get();
  if (!bytes.empty() && gxFileWriteAt(&out, bytes.data(), bytes.size(), 0) != bytes.size()) {
    error = gxFileError(&out) != 0 ? gxFileError(&out) : EIO;
  }
  if (error == 0 && gxFileFlush(&out) != 0) error = gxFileError(&out) != 0 ? gxFileError(&out) : EIO;
  if (error != 0) {
    struct stat st;
    if (::fstat(fd.Get(), &st) == 0) folder.RemoveFileIfSame(name, st.st_dev, st.st_ino);
    return error;
  }
  if (kept != nullptr) *kept = std::move(fd);
  return 0;
}

// Whether the held folder is still the one its path leads to. A folder
// whose path leads elsewhere now (renamed away, another or a link put in
// its place, a mount over it) is written no more: a copy there could not
// be found by its name.
bool StillAtItsPath(const gxFolder& folder) { return folder.StillAtPath() == 0; }

// Opens the folder path for copies kept away from the database's folder
// (the kept folder in the program's own folder): the folder above it by
// its path (made in the same way when missing), and the folder itself
// inside that one, made owner-only when missing and never followed: a
// link, or another user's folder, at its name is refused (OpenInside). 0
// or the error.
int OpenKeptFolder(std::string path, gxFolder& opened) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  const std::size_t slash = path.rfind('/');
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const std::string above = FolderOf(path);
  if (name.empty() || name == "." || name == ".." || above == path) return EINVAL;
  gxFolder parent;
  int error = parent.Open(above);
  if (error == ENOENT) error = OpenKeptFolder(above, parent);
  if (error != 0) return error;
  error = parent.MakeFolder(name);
  if (error != 0 && error != EEXIST) return error;
  return opened.OpenInside(parent, name);
}

// The completion mark of a copy: written and flushed into its unfinished
// folder after the copy's files were flushed, it names each file with its
// size and fingerprint (gx_journal.h), so that what an interrupted copy
// left is called whole only when its files still hold what was written
// (a power cut may leave a file its size without its data).
//   0   8  "TLMRKEPT"
//   8   4  file count n (1 or 2)
//   12 ... n entries: name length L (4, 1 to 255), the name, size (8),
//          fingerprint (two 8-byte lanes)
//   after  4  checksum: fold(JournalChecksum(the bytes before, their count,
//          seed = their count))
constexpr char kMarkMagic[] = "TLMRKEPT";
constexpr char kMarkSuffix[] = ".whole";

void PutLE(std::vector<unsigned char>& out, std::uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<unsigned char>(v >> (8 * i)));
}

std::uint64_t GetLE(const unsigned char* p, int bytes) {
  std::uint64_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

struct MarkedFile {
  std::string name;
  std::uint64_t size = 0;
  gxFingerprint fingerprint;
};

// The size and fingerprint of the file name in folder, as it reads now.
// False when it cannot be opened or read.
bool MeasureFile(const gxFolder& folder, const std::string& name, MarkedFile& out) {
  gxFd fd;
  if (folder.OpenFile(name, false, fd) != 0) return false;
  struct stat st;
  if (::fstat(fd.Get(), &st) != 0) return false;
  gxFileHandle handle;
  handle.fd = fd.Get();
  out.name = name;
  out.size = static_cast<std::uint64_t>(st.st_size);
  return gxFileFingerprint(&handle, out.fingerprint) == 0;
}

// Writes the completion mark of the files names in folder (flushed, and
// the folder flushed). 0 or the error.
int WriteCompletionMark(const gxFolder& folder, const std::string& data_name,
                        const std::vector<std::string>& names) {
  std::vector<unsigned char> mark(kMarkMagic, kMarkMagic + 8);
  PutLE(mark, names.size(), 4);
  for (const std::string& name : names) {
    MarkedFile file;
    if (!MeasureFile(folder, name, file)) return EIO;
    PutLE(mark, name.size(), 4);
    mark.insert(mark.end(), name.begin(), name.end());
    PutLE(mark, file.size, 8);
    PutLE(mark, file.fingerprint.a, 8);
    PutLE(mark, file.fingerprint.b, 8);
  }
  PutLE(mark, JournalChecksumFold(JournalChecksum(mark.data(), mark.size(), mark.size())), 4);
  const int error = WriteNewFile(folder, data_name + kMarkSuffix, mark);
  if (error != 0) return error;
  return folder.Flush();
}

// The files a valid completion mark names that are in folder and hold what
// was written (their size and fingerprint); a file it names that was moved
// out already (renamed to its final name) is passed over. False for a mark
// that is missing or damaged.
bool ProvedByMark(const gxFolder& folder, const std::string& mark_name,
                  std::vector<std::string>& proved) {
  proved.clear();
  std::vector<unsigned char> mark;
  {
    gxFd fd;
    struct stat st;
    if (folder.OpenFile(mark_name, false, fd) != 0 || ::fstat(fd.Get(), &st) != 0 ||
        st.st_size < 16 || st.st_size > 4096) {
      return false;
    }
    mark.resize(static_cast<std::size_t>(st.st_size));
    gxFileHandle handle;
    handle.fd = fd.Get();
    if (gxFileReadAt(&handle, mark.data(), mark.size(), 0) != mark.size()) return false;
  }
  const std::size_t body = mark.size() - 4;
  if (std::memcmp(mark.data(), kMarkMagic, 8) != 0 ||
      GetLE(mark.data() + body, 4) != JournalChecksumFold(JournalChecksum(mark.data(), body, body))) {
    return false;
  }
  const std::uint64_t count = GetLE(mark.data() + 8, 4);
  std::size_t at = 12;
  for (std::uint64_t i = 0; i < count; ++i) {
    if (at + 4 > body) return false;
    const std::size_t length = static_cast<std::size_t>(GetLE(mark.data() + at, 4));
    at += 4;
    if (length == 0 || length > 255 || at + length + 24 > body) return false;
    MarkedFile expected;
    expected.name.assign(reinterpret_cast<const char*>(mark.data() + at), length);
    at += length;
    expected.size = GetLE(mark.data() + at, 8);
    expected.fingerprint.a = GetLE(mark.data() + at + 8, 8);
    expected.fingerprint.b = GetLE(mark.data() + at + 16, 8);
    at += 24;
    MarkedFile found;
    if (MeasureFile(folder, expected.name, found) && found.size == expected.size &&
        found.fingerprint == expected.fingerprint) {
      proved.push_back(expected.name);
    }
  }
  if (at != body) proved.clear();
  return at == body;
}

// Settles what ended copies left in parent (defined below).
int SettleLeftovers(const gxFolder& parent, const std::string& prefix,
                    const std::string& data_name, std::vector<std::string>* finished);

// CopyInto's result when the database as this program had it cannot be
// rebuilt from what it holds (the same in every folder).
constexpr int kCannotRebuild = -2;

enum class LaidOver {
  kWhole,    // the file as this program's last save left it
  kForeign,  // pages no save of the journal wrote hold other bytes
  kFailed,   // the copy could not be written or read
};

// The journal header's entry of the file named name: the one whose path
// ends in that name, else the one at position.
int EntryOf(const gxJournalCommitted& committed, const std::string& name, std::size_t position) {
  for (std::size_t i = 0; i < committed.paths.size(); ++i) {
    if (FileOf(committed.paths[i]) == name) return static_cast<int>(i);
  }
  return position < committed.paths.size() ? static_cast<int>(position) : -1;
}

// Lays the last image of every page the journal's committed saves wrote
// into the file entry over the copied file part, sizes it as the last save
// left it, then proves the rest: the pages no save wrote must hold what
// they held when the journal's first save began (their fingerprints sum to
// the start fingerprint less those of the pages written). error: the
// system's error number of a failure.
LaidOver LayOwnSaves(const gxJournalCommitted& committed, std::uint32_t entry,
                     const gxFolder& folder, const std::string& part, int& error) {
  if (entry >= committed.sizes.size() || committed.sizes[entry] < 0) return LaidOver::kForeign;
  gxFd fd;
  error = folder.OpenFile(part, true, fd);
  if (error != 0) return LaidOver::kFailed;
  gxFileHandle handle;
  handle.fd = fd.Get();
  gxFileHandle* file = &handle;
  const std::uint64_t size = static_cast<std::uint64_t>(committed.sizes[entry]);
  auto failed = [&]() {
    error = gxFileError(file) != 0 ? gxFileError(file) : EIO;
    return LaidOver::kFailed;
  };
  std::unordered_set<std::uint64_t> written;
  gxFingerprint expected = committed.starts[entry];
  for (const gxJournalCommitted::Page& page : committed.pages) {
    if (page.file != entry) continue;
    written.insert(page.page);
    expected -= page.start;
    const std::uint64_t at = page.page * gxJournalPageSize;
    if (at >= size) continue;
    const std::size_t n =
        static_cast<std::size_t>(size - at < gxJournalPageSize ? size - at : gxJournalPageSize);
    if (gxFileWriteAt(file, page.data.data(), n, at) != n) return failed();
  }
  if (gxFileSetSize(file, size) != 0) return failed();
  const std::uint64_t start_size = committed.start_sizes[entry];
  const std::uint64_t span = size > start_size ? size : start_size;
  std::unique_ptr<unsigned char[]> buffer(new (std::nothrow) unsigned char[kPiece]);
  if (!buffer) {
    error = ENOMEM;
    return LaidOver::kFailed;
  }
  gxFingerprint found;
  for (std::uint64_t at = 0; at < span; at += kPiece) {
    const std::uint64_t end = span - at < kPiece ? span : at + kPiece;
    const std::uint64_t in_file = end < size ? end : size;
    const std::size_t n = in_file > at ? static_cast<std::size_t>(in_file - at) : 0;
    if (n > 0 && gxFileReadAt(file, buffer.get(), n, at) != n) return failed();
    for (std::uint64_t page_at = at; page_at < end; page_at += gxJournalPageSize) {
      const std::uint64_t page = page_at / gxJournalPageSize;
      if (written.count(page) != 0) continue;
      const std::size_t offset = static_cast<std::size_t>(page_at - at);
      const std::size_t length =
          offset >= n ? 0 : (n - offset < gxJournalPageSize ? n - offset : gxJournalPageSize);
      found += gxPageFingerprint(page, buffer.get() + offset, length);
    }
  }
  if (gxFileFlush(file) != 0) return failed();
  return found == expected ? LaidOver::kWhole : LaidOver::kForeign;
}

// One try of the copy into folder (made when missing). Its files are
// written into an unfinished folder made beside the final names and
// reached only through its own descriptor (storage/folder_entry.h): what
// is put at that folder's name meanwhile (a link) is never followed. 0
// with kept; -1 with reason appended.
int CopyInto(gxObjectDatabase* object, const KeptCopyRequest& request, const gxFolder& parent,
             UString& kept, UString& reason) {
  gxDatabase* data = object->DataFile();
  gxDatabase* index = IndexFileOf(object);
  const std::string data_path = PathOf(data);
  const std::string data_name = FileOf(data_path);
  const std::string stem = StemOf(data_name);
  auto fail = [&](const std::string& shown, int error) {
    if (!reason.IsEmpty()) reason << "; ";
    reason << "Cannot write the copy " << shown.c_str();
    gxAppendIoCause(reason, error);
    return -1;
  };

  const std::string& folder = parent.Path();
  SettleLeftovers(parent, "." + stem + kKeptMark, data_name, nullptr);
  int error = 0;
  // Whatever has a copy's name or its unfinished folder's name (put there
  // by anyone) makes the copy take the next free name.
  std::string base;
  std::string unfinished;
  error = EEXIST;
  for (int tries = 0; tries < 8 && error == EEXIST; ++tries) {
    base = FreeBase(parent, stem);
    if (base.empty()) break;
    unfinished = UnfinishedKeptCopyName(base);
    error = parent.MakeFolder(unfinished);
  }
  if (base.empty()) {
    if (!reason.IsEmpty()) reason << "; ";
    reason << "No free name for a copy in " << folder.c_str();
    return -1;
  }
  const std::string final_data = base + ".ehd";
  const std::string final_index = base + ".ehx";
  if (error != 0) return fail(parent.PathOf(final_data), error);
  gxFolder inside;
  error = inside.OpenInside(parent, unfinished);
  if (error != 0) return fail(parent.PathOf(final_data), error);

  const std::string& part_data = data_name;
  std::string part_index =
      index != nullptr && index->IsOpen() ? FileOf(PathOf(index)) : std::string();
  bool read_failed = false;
  int rc = CopyOpenFile(data, inside, part_data, error, read_failed);
  if (rc == 0 && !part_index.empty()) {
    rc = CopyOpenFile(index, inside, part_index, error, read_failed);
  }
  if (rc != 0 && read_failed) {
    DiscardUnfinished(parent, unfinished, inside);
    if (!reason.IsEmpty()) reason << "; ";
    reason << "Cannot read the open database file " << data_path.c_str();
    gxAppendIoCause(reason, error);
    return -1;
  }
  if (rc == 0 && request.journal != nullptr && !request.journal->empty()) {
    // The pages of this program's saves, as its own journal holds them, go
    // over the copy; the rest must prove to be what it was when the
    // journal's first save began.
    const std::string journal = part_data + ".jnl";
    gxFd journal_fd;
    error = WriteNewFile(inside, journal, *request.journal, &journal_fd);
    rc = error == 0 ? 0 : -1;
    gxJournalCommitted committed;
    gxFileHandle journal_file;
    journal_file.fd = journal_fd.Get();
    if (rc == 0 && gxJournal::ReadCommitted(&journal_file, committed)) {
      const int data_entry = EntryOf(committed, data_name, 0);
      LaidOver laid = data_entry < 0 ? LaidOver::kForeign
                                     : LayOwnSaves(committed, static_cast<std::uint32_t>(data_entry),
                                                   inside, part_data, error);
      if (laid == LaidOver::kForeign) {
        DiscardUnfinished(parent, unfinished, inside);
        if (!reason.IsEmpty()) reason << "; ";
        reason << NotRebuiltText(data_path, request.cut_short);
        return kCannotRebuild;
      }
      if (laid == LaidOver::kFailed) rc = -1;
      if (rc == 0 && !part_index.empty()) {
        const int index_entry = EntryOf(committed, part_index, 1);
        laid = index_entry < 0 ? LaidOver::kForeign
                               : LayOwnSaves(committed, static_cast<std::uint32_t>(index_entry),
                                             inside, part_index, error);
        if (laid == LaidOver::kFailed) rc = -1;
        if (laid == LaidOver::kForeign) {
          // The data file is whole without its index, which an open of the
          // copy makes again from it.
          inside.RemoveFile(part_index);
          part_index.clear();
        }
      }
    }
    if (journal_fd.IsOpen()) inside.RemoveFile(journal);
  }
  if (rc == 0) {
    // Written and flushed: the mark that proves it whole goes after.
    std::vector<std::string> written = {part_data};
    if (!part_index.empty()) written.push_back(part_index);
    error = WriteCompletionMark(inside, part_data, written);
    rc = error == 0 ? 0 : -1;
  }
  if (rc != 0) {
    DiscardUnfinished(parent, unfinished, inside);
    return fail(parent.PathOf(final_data), error);
  }
  ReachedSaveStep(kStepKeptCopyWritten);
  // The data file first: whole, it opens also without its index (which is
  // then made again from it); an index alone is nothing.
  const gxEntry written = inside.Look(part_data);
  error = inside.Rename(part_data, final_data, true, &parent);
  if (error != 0) {
    DiscardUnfinished(parent, unfinished, inside);
    return fail(parent.PathOf(final_data), error);
  }
  ReachedSaveStep(kStepKeptCopyDataNamed);
  if (!part_index.empty()) {
    error = inside.Rename(part_index, final_index, true, &parent);
    if (error != 0) {
      parent.RemoveFileIfSame(final_data, written.device, written.inode);
      DiscardUnfinished(parent, unfinished, inside);
      return fail(parent.PathOf(final_index), error);
    }
  }
  DiscardUnfinished(parent, unfinished, inside);
  gxSyncFolder(parent.Fd());
  kept = UString(parent.PathOf(final_data).c_str());
  return 0;
}

// Writes the journal's bytes as the new file folder/<stem>-kept-<stamp>
// [-n].ehd.jnl in the first folder that takes it. 0 with kept; -1 with
// reason ("Cannot write the kept journal " + path + ": " + cause, joined by
// "; ").
int KeepJournalAside(const std::string& data_path, const std::vector<unsigned char>& journal,
                     const std::vector<std::string>& folders, const gxFolder& own_folder,
                     const std::string& own, UString& kept, UString& reason) {
  const std::string stem = StemOf(FileOf(data_path));
  for (const std::string& given : folders) {
    const std::string folder = given.empty() ? own : given;
    std::string path = folder + "/" + stem + kKeptMark + "....ehd.jnl";
    // The database's own folder through the descriptor held since its open
    // (never one its path leads to instead now).
    gxFolder opened;
    const gxFolder* held = given.empty() && own_folder.IsOpen() ? &own_folder : nullptr;
    int error = held != nullptr        ? (StillAtItsPath(*held) ? 0 : ENOENT)
                : given.empty() ? opened.Open(folder)
                                : OpenKeptFolder(folder, opened);
    const gxFolder& parent = held != nullptr ? *held : opened;
    if (error == 0) {
      const std::string stamp = LocalTimeStamp(std::time(nullptr));
      error = EEXIST;
      for (int n = 1; n < 100 && error == EEXIST; ++n) {
        const std::string name =
            stem + kKeptMark + stamp + (n > 1 ? "-" + std::to_string(n) : "") + ".ehd.jnl";
        path = parent.PathOf(name);
        error = WriteNewFile(parent, name, journal);
      }
    }
    if (error == 0) {
      gxSyncFolder(parent.Fd());
      kept = UString(path.c_str());
      return 0;
    }
    if (!reason.IsEmpty()) reason << "; ";
    reason << "Cannot write the kept journal " << path.c_str();
    gxAppendIoCause(reason, error);
  }
  return -1;
}

}  // namespace

int KeepOpenDatabaseCopy(gxObjectDatabase* object, const KeptCopyRequest& request,
                         UString& kept_data_path, UString& reason, UString* not_rebuilt) {
  kept_data_path.Clear();
  reason.Clear();
  if (not_rebuilt != nullptr) not_rebuilt->Clear();
  gxDatabase* data = object != nullptr ? object->DataFile() : nullptr;
  if (data == nullptr || !data->IsOpen()) {
    reason << "The database is not open";
    return -1;
  }
  const std::string own = FolderOf(PathOf(data));
  std::vector<std::string> folders = request.folders;
  if (folders.empty()) folders.emplace_back();
  for (const std::string& folder : folders) {
    UString why;
    // The database's own folder is the one its data file was opened in,
    // reached through the descriptor held since (its path may lead
    // elsewhere by now); another is made when missing.
    gxFolder opened;
    const gxFolder* parent = &data->OpenedFolder();
    int error = 0;
    if (folder.empty() && parent->IsOpen() && !StillAtItsPath(*parent)) {
      if (!reason.IsEmpty()) reason << "; ";
      reason << "Cannot write the copy beside " << PathOf(data).c_str()
             << ": its folder's name no longer leads to the folder the database was opened in";
      continue;
    }
    if (!folder.empty() || !parent->IsOpen()) {
      const std::string path = folder.empty() ? own : folder;
      error = folder.empty() ? opened.Open(path) : OpenKeptFolder(path, opened);
      if (error != 0) {
        if (!reason.IsEmpty()) reason << "; ";
        reason << "Cannot write the copy "
               << (path + "/" + StemOf(FileOf(PathOf(data))) + kKeptMark + "....ehd").c_str();
        gxAppendIoCause(reason, error);
        continue;
      }
      parent = &opened;
    }
    const int rc = CopyInto(object, request, *parent, kept_data_path, why);
    if (rc == 0) {
      reason.Clear();
      return 0;
    }
    if (rc == kCannotRebuild) {
      // No folder does better: the record of this program's saves is kept
      // instead.
      reason.Clear();
      if (not_rebuilt != nullptr) *not_rebuilt = why;
      return KeepJournalAside(PathOf(data), *request.journal, folders, data->OpenedFolder(), own,
                              kept_data_path, reason);
    }
    if (!reason.IsEmpty()) reason << "; ";
    reason << why;
  }
  return -1;
}

std::string KeptCopyMachineMark() {
  static const std::string mark = MachinePart() + BootPart() + PidNamespacePart();
  return mark;
}

namespace {

// What the name of an unfinished folder tells.
struct Leftover {
  std::string base;     // the copy's final name without extension
  long pid = 0;
  std::string machine;  // 8 hex digits
  std::string boot;     // 8 hex digits
  // 8 hex digits; empty for a name of a build that did not tell it.
  std::string pid_namespace;
  // Named with the machine and boot that made it; an earlier build's name
  // (".<base>-<pid>.unfinished") tells neither.
  bool marked = true;
};

bool IsHex(const std::string& text) {
  for (const char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return !text.empty();
}

// ".<base>-<pid>-<machine><boot><namespace>.unfinished" with base holding
// "-kept-", an earlier build's without the namespace, or one older still,
// ".<base>-<pid>.unfinished" (marked false: it does not tell the
// machine). False for any other name.
bool ParseLeftover(const std::string& name, const std::string& prefix, Leftover& out) {
  const std::size_t suffix_length = sizeof kUnfinishedSuffix - 1;
  if (name.size() <= prefix.size() + suffix_length || name.compare(0, prefix.size(), prefix) != 0 ||
      name.compare(name.size() - suffix_length, suffix_length, kUnfinishedSuffix) != 0) {
    return false;
  }
  const std::string head = name.substr(1, name.size() - 1 - suffix_length);
  const std::size_t mark_dash = head.rfind('-');
  if (mark_dash == std::string::npos || mark_dash == 0) return false;
  const std::string mark = head.substr(mark_dash + 1);
  auto is_pid = [](const std::string& pid) {
    return !pid.empty() && pid.size() <= 9 &&
           pid.find_first_not_of("0123456789") == std::string::npos;
  };
  std::size_t pid_dash = std::string::npos;
  if ((mark.size() == 16 || mark.size() == 24) && IsHex(mark)) {
    pid_dash = head.rfind('-', mark_dash - 1);
    if (pid_dash == std::string::npos) return false;
    out.machine = mark.substr(0, 8);
    out.boot = mark.substr(8, 8);
    out.pid_namespace = mark.substr(16);
    out.marked = true;
  } else if (is_pid(mark)) {
    pid_dash = mark_dash;
    out.machine.clear();
    out.boot.clear();
    out.pid_namespace.clear();
    out.marked = false;
  } else {
    return false;
  }
  const std::string pid =
      out.marked ? head.substr(pid_dash + 1, mark_dash - pid_dash - 1) : mark;
  if (!is_pid(pid)) return false;
  out.base = head.substr(0, pid_dash);
  if (out.base.find(kKeptMark) == std::string::npos) return false;
  out.pid = std::strtol(pid.c_str(), nullptr, 10);
  return out.pid > 0;
}

// True when the copy's process provably runs no more: it was made on this
// machine (its mark is this machine's) and either in an earlier boot or,
// in this boot and this process-id namespace, by a process that no longer
// exists. Another machine's copy (a synced folder) is never taken as
// ended, nor a copy whose boot cannot be told, nor one of this boot made
// in another namespace (a container: its process id names nothing here)
// or whose namespace its name does not tell.
bool EndedOnThisMachine(const Leftover& leftover) {
  const std::string mine = KeptCopyMachineMark();
  const std::string unknown(8, '0');
  if (leftover.machine != mine.substr(0, 8) || leftover.machine == unknown) return false;
  const std::string boot = mine.substr(8, 8);
  if (boot == unknown || leftover.boot == unknown) return false;
  if (leftover.boot != boot) return true;
  const std::string pid_namespace = mine.substr(16);
  if (pid_namespace == unknown || leftover.pid_namespace != pid_namespace) return false;
  if (leftover.pid == static_cast<long>(::getpid())) return false;
  return ::kill(static_cast<pid_t>(leftover.pid), 0) != 0 && errno == ESRCH;
}

// True when an earlier build's copy (its name tells no machine) may still
// be written by a process of this machine: the one its name gives runs.
bool MayRunHere(const Leftover& leftover) {
  if (leftover.pid == static_cast<long>(::getpid())) return true;
  return !(::kill(static_cast<pid_t>(leftover.pid), 0) != 0 && errno == ESRCH);
}

std::int64_t LittleEndian64(const unsigned char* p) {
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return static_cast<std::int64_t>(v);
}

// True when name in folder is the user's regular file that reaches the end
// of file its engine header records (which proves nothing of its bytes).
bool IsWholeEngineFile(const gxFolder& folder, const std::string& name) {
  gxFd fd;
  if (folder.OpenFile(name, false, fd) != 0) return false;
  struct stat st;
  if (::fstat(fd.Get(), &st) != 0) return false;
  unsigned char header[50];
  if (st.st_size < static_cast<off_t>(sizeof header) ||
      ::pread(fd.Get(), header, sizeof header, 0) != static_cast<ssize_t>(sizeof header)) {
    return false;
  }
  if (std::memcmp(header + 32, "GXDBASE64", 9) != 0) return false;
  const std::int64_t end = LittleEndian64(header + 8);
  const std::int64_t heap = LittleEndian64(header + 16);
  return heap >= static_cast<std::int64_t>(sizeof header) && end >= heap &&
         end <= static_cast<std::int64_t>(st.st_size);
}

bool EndsWith(const std::string& name, const char* suffix) {
  const std::size_t n = std::strlen(suffix);
  return name.size() > n && name.compare(name.size() - n, n, suffix) == 0;
}

// Moves name from inside to a free final name in parent: base + extension,
// else base + "-n" + extension. The final name, or "" when none was free or
// the move failed.
std::string MoveToFreeName(const gxFolder& inside, const std::string& name, const gxFolder& parent,
                           const std::string& base, const char* extension) {
  for (int n = 1; n < 100; ++n) {
    const std::string final_name = (n == 1 ? base : base + "-" + std::to_string(n)) + extension;
    const int rc = inside.Rename(name, final_name, true, &parent);
    if (rc == 0) return final_name;
    if (rc != EEXIST) return std::string();
  }
  return std::string();
}

enum class LeftoverResult { kLeft, kRemoved, kFinished };

// The path of name in folder that reaches it through the folder's own
// descriptor (the system's name for an open descriptor), for a call that
// takes a path: the folder's own path may lead elsewhere by now.
std::string DescriptorPath(const gxFolder& folder, const std::string& name) {
  return "/proc/self/fd/" + std::to_string(folder.Fd()) + "/" + name;
}

// The name a copy that cannot be proved whole is kept under.
constexpr char kUnprovenMark[] = "-unproven";

// Deals with one ended copy's folder: finishes a copy proved whole under
// its final name, keeps one that cannot be proved whole under a name that
// says so, removes only what holds nothing, and leaves anything it cannot
// tell. finished receives the final data path of a copy finished or kept.
// An earlier build's folder (not marked) may have been made on another
// machine: nothing in it is replayed or removed, and the folder goes only
// when what was moved out left it empty.
LeftoverResult SettleLeftover(const gxFolder& parent, const std::string& name,
                              const Leftover& leftover, const std::string& data_name,
                              std::string& finished) {
  gxFolder inside;
  if (inside.OpenInside(parent, name) != 0) return LeftoverResult::kLeft;
  std::vector<std::string> names;
  if (inside.Names(names) != 0) return LeftoverResult::kLeft;
  std::string data, index, journal, mark;
  for (const std::string& entry : names) {
    // Only the copy's own files, each the user's regular file.
    if (!inside.Look(entry).Ours() || inside.Look(entry).kind != gxEntryKind::kFile) {
      return LeftoverResult::kLeft;
    }
    std::string& slot = EndsWith(entry, ".jnl")        ? journal
                        : EndsWith(entry, kMarkSuffix) ? mark
                        : EndsWith(entry, ".ehx")      ? index
                                                       : data;
    if (!slot.empty()) return LeftoverResult::kLeft;
    slot = entry;
  }
  // Named as a copy names its files: the database's data file name (when
  // known), its index with ".ehx", its journal with ".jnl" and its mark
  // with ".whole" added.
  const std::string named = !data.empty() ? data : data_name;
  if ((!data_name.empty() && !data.empty() && data != data_name) ||
      (!journal.empty() && journal != named + ".jnl") ||
      (!mark.empty() && mark != named + kMarkSuffix) ||
      (!index.empty() && (named.empty() || index != StemOf(named) + ".ehx"))) {
    return LeftoverResult::kLeft;
  }
  if (!journal.empty() && !leftover.marked) return LeftoverResult::kLeft;
  // Once the copy's files are out, its folder goes: a marked one with the
  // rest of its files, an earlier build's only when nothing is left in it.
  auto clear_folder = [&]() {
    std::vector<std::string> left;
    if (leftover.marked || (inside.Names(left) == 0 && left.empty())) {
      DiscardUnfinished(parent, name, inside);
    }
  };
  // Whole only when proved: by its completion mark, or by the replay of
  // its journal (which proves itself against the files).
  bool data_proved = false;
  bool index_proved = false;
  if (!data.empty() && !journal.empty()) {
    // The copy ended while its journal's pages were laid over it: the
    // replay is finished first, reaching the files through the folder's
    // descriptor.
    UString why;
    gxJournalFacts facts;
    if (gxJournal::Recover(DescriptorPath(inside, journal).c_str(),
                           DescriptorPath(inside, data).c_str(),
                           index.empty() ? nullptr : DescriptorPath(inside, index).c_str(), nullptr,
                           &why, &facts) != 0) {
      return LeftoverResult::kLeft;
    }
    if (inside.RemoveFile(journal) != 0) return LeftoverResult::kLeft;
    journal.clear();
    data_proved = true;
    index_proved = !index.empty() && !facts.index_left;
  } else if (!mark.empty()) {
    std::vector<std::string> proved;
    if (ProvedByMark(inside, mark, proved)) {
      for (const std::string& file : proved) {
        data_proved = data_proved || (!data.empty() && file == data);
        index_proved = index_proved || (!index.empty() && file == index);
      }
    }
  }
  struct stat data_stat;
  gxFd data_fd;
  const bool data_holds = !data.empty() && inside.OpenFile(data, false, data_fd) == 0 &&
                          ::fstat(data_fd.Get(), &data_stat) == 0 && data_stat.st_size > 0;
  data_fd.Reset();
  // An earlier build's copy may still be written on another machine: only
  // one that reaches the end its header records is moved out.
  if (!leftover.marked && data_holds && !data_proved && !IsWholeEngineFile(inside, data)) {
    return LeftoverResult::kLeft;
  }
  if (data_holds) {
    // Proved whole, it is finished under the copy's name; else it is kept
    // under a name that says it may not be whole. Its index goes beside it
    // when proved (or beside an unproved data file as it is); else the
    // open makes the index again from the records.
    const std::string base = data_proved ? leftover.base : leftover.base + kUnprovenMark;
    const std::string final_data = MoveToFreeName(inside, data, parent, base, ".ehd");
    if (final_data.empty()) return LeftoverResult::kLeft;
    if (!index.empty() && (index_proved || !data_proved)) {
      const std::string final_base = final_data.substr(0, final_data.size() - 4);
      inside.Rename(index, final_base + ".ehx", true, &parent);
    }
    clear_folder();
    parent.Flush();
    finished = parent.PathOf(final_data);
    return LeftoverResult::kFinished;
  }
  if (data.empty() && index_proved && parent.Look(leftover.base + ".ehd").Ours() &&
      parent.Look(leftover.base + ".ehd").kind == gxEntryKind::kFile &&
      parent.Look(leftover.base + ".ehx").kind == gxEntryKind::kNone) {
    // The data file was named already (proved): its index joins it.
    if (inside.Rename(index, leftover.base + ".ehx", true, &parent) == 0) {
      clear_folder();
      parent.Flush();
      finished = parent.PathOf(leftover.base + ".ehd");
      return LeftoverResult::kFinished;
    }
  }
  // Nothing of the records is in it (no data file, or an empty one; an
  // index unproved beside a data file named already is made again by the
  // open). An earlier build's folder may still be written elsewhere: it
  // stays.
  if (!leftover.marked) return LeftoverResult::kLeft;
  return parent.RemoveFolder(name) == 0 ? LeftoverResult::kRemoved : LeftoverResult::kLeft;
}

// Settles the ended copies in parent whose folders begin with prefix (see
// RemoveUnfinishedKeptCopies). The number removed.
int SettleLeftovers(const gxFolder& parent, const std::string& prefix,
                    const std::string& data_name, std::vector<std::string>* finished) {
  std::vector<std::string> names;
  if (parent.Names(names) != 0) return 0;
  int removed = 0;
  for (const std::string& name : names) {
    Leftover leftover;
    if (!ParseLeftover(name, prefix, leftover)) continue;
    if (leftover.marked ? !EndedOnThisMachine(leftover) : MayRunHere(leftover)) continue;
    std::string final_data;
    switch (SettleLeftover(parent, name, leftover, data_name, final_data)) {
      case LeftoverResult::kRemoved:
        ++removed;
        break;
      case LeftoverResult::kFinished:
        if (finished != nullptr) finished->push_back(final_data);
        break;
      case LeftoverResult::kLeft:
        break;
    }
  }
  return removed;
}

}  // namespace

int RemoveUnfinishedKeptCopies(const std::string& folder, const std::string& data_path,
                               std::vector<std::string>* finished) {
  const std::string where = folder.empty() ? FolderOf(data_path) : folder;
  // Without a data file: the copies of every database.
  const std::string prefix = data_path.empty() ? "." : "." + StemOf(FileOf(data_path)) + kKeptMark;
  gxFolder parent;
  if (parent.Open(where) != 0) return 0;
  return SettleLeftovers(parent, prefix, data_path.empty() ? std::string() : FileOf(data_path),
                         finished);
}

UString NotRebuiltText(const std::string& data_path, bool cut_short) {
  UString text;
  if (cut_short) {
    text << "another program cut " << data_path.c_str()
         << " short, and parts of it that this program's saves did not write were cut off with "
            "it; this program holds no copy of them";
  } else {
    text << "another program's bytes now cover parts of " << data_path.c_str()
         << " that this program's saves did not write and that it holds no copy of";
  }
  return text;
}

std::string FinishedKeptCopyText(const std::string& kept_data_path) {
  if (FileOf(kept_data_path).find(std::string(kUnprovenMark) + ".ehd") != std::string::npos) {
    return "A copy of a database that this program was keeping when it ended could not be proved "
           "whole: the program or the computer stopped before the copy was finished. It was kept "
           "under the name " +
           kept_data_path +
           ", which says so. Parts of it may be missing or empty; open it only to look for "
           "records that the database lacks.";
  }
  return "A copy of a database that this program was keeping when it ended was whole; it was "
         "finished under the name " +
         kept_data_path +
         ". It holds the database as the program had it then; open it to see what it holds.";
}

bool ReadJournalImage(const char* journal_path, std::vector<unsigned char>& bytes) {
  bytes.clear();
  if (journal_path == nullptr || *journal_path == '\0') return true;
  gxFileHandle* h = gxFileOpenNoFollow(journal_path, 0);
  if (h == nullptr) return errno == ENOENT;
  struct stat st;
  bool ok = ::fstat(h->fd, &st) == 0 && st.st_size >= 0;
  if (ok) {
    bytes.resize(static_cast<std::size_t>(st.st_size));
    ok = gxFileReadAt(h, bytes.data(), bytes.size(), 0) == bytes.size();
  }
  gxFileClose(h);
  if (!ok) bytes.clear();
  return ok;
}
