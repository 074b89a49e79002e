// Recovery of an interrupted save when a database is opened
// (securedb/saving/recovery/save_recovery.h, securedb/saving/commit/file_pair_swap.h): the
// swap markers and replacement pairs of the four change names, and the
// journal's file names (CheckJournalFileNames) before a replay.
//
// Input, one byte each:
//   0       the data path's form (bits 0-2): "<F>/vault.ehd", the same
//           relative to the working folder, "<F>/./vault.ehd",
//           "<F>//vault.ehd", "<F>/sub/../vault.ehd", "<F>/vault" (no
//           extension), "<F>/vault.EHD", "<F>/v.a.ehd"; F is a folder of
//           this process
//   1 to 4  change i (".change", ".v2-upgrade", ".remove-user", ".rekey"):
//           bit 0 its swap marker exists, bit 1 its replacement data file,
//           bit 2 its replacement index file; bits 3-4 make one of them
//           (bits 5-6: marker, data, index) odd: 1 writable by others, 2 a
//           symbolic link to a file outside the database, 3 a folder
//   5       the journal: bit 0 it exists, bit 1 its header comes raw from
//           the rest of the input (else built from the bytes below), bit 2
//           writable by others, bit 3 a symbolic link to a real journal of
//           the database; bits 4-5 the file count written (bit 6 adds 1024)
//   6...    the names of a built header, one byte each: the data path as
//           absolute, normal path; the index's; the data path as given; the
//           data path with "/./" before its name; another file of F; the
//           data path + "x"; an empty name; a name of 4,097 bytes; bit 3 of
//           a byte ends the name with "/". A built header is followed by
//           the records of one real committed transaction of the database.
// The data and index files are real files made by the engine (a journal
// replay must find a database).
//
// Promises checked: no crash, hang, leak or over-read; HasInterruptedSave
// says whether a marker or a journal file (a regular file that starts with
// the journal's magic) exists; CheckJournalFileNames accepts exactly a
// header whose count is 1 or 2 and whose names (1 to 4,096 bytes) are, in
// their lexical normal form, the data file and the index file, each at
// most once; RecoverInterruptedSave works through the changes in order:
// each one whose marker exists moves its replacement files over the pair
// and removes its marker, a replacement file or marker that is not a
// private regular file stops it with 1 (read-only) before anything of that
// change is moved; then a link at the journal's name, a file there that is
// no journal (gxJournalContentOf) or a journal others can write gives 1; a
// journal that cannot be read whole is set aside; a built journal (an
// earlier build's form) whose names are not exactly the database's, or
// whose header cannot be read, is set aside whole (result 0) and the pair
// left as it is; a replayed journal is removed; a journal from the raw
// input changes the pair only when it is replayed; a symbolic link at the
// journal's name is never used; recovery makes no file but the database's
// lock file and a set-aside journal, and changes nothing outside the
// folder.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "securedb/saving/commit/crash_safe_save.h"
#include "securedb/saving/commit/file_pair_swap.h"
#include "securedb/saving/recovery/save_recovery.h"
#include "storage/file_utils.h"
#include "storage/gx_btree.h"
#include "storage/gx_database.h"
#include "storage/gx_journal.h"

namespace {

struct Template {
  std::string folder, relative, outside, data_bytes, index_bytes;
  std::string journal_records;  // one committed transaction, after the header
};

void Put32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

std::uint32_t Get32(const std::string& s, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(s[at + i]);
  return v;
}

const Template& TheTemplate() {
  static Template* t = nullptr;
  if (t != nullptr) return *t;
  t = new Template;
  t->folder = fuzz::TempPath("db");
  t->outside = fuzz::TempPath("outside.txt");
  std::filesystem::create_directory(t->folder);
  fuzz::WriteFile(t->outside, "outside", 7);
  const std::string data = t->folder + "/vault.ehd";
  const std::string index = t->folder + "/vault.ehx";
  const std::string jnl = t->folder + "/made.jnl";
  fuzz::MakeSmallDatabase(data);
  fuzz::MakeSmallIndex(index, 5, 30);
  t->data_bytes = fuzz::ReadFile(data);
  t->index_bytes = fuzz::ReadFile(index);
  {
    gxDatabase db;
    fuzz::SmallKey proto;
    gxBtree tree(proto, 5);
    gxJournal journal;
    if (db.Open(data.c_str(), 1) != 0 || tree.Open(index.c_str(), gxDBASE_READWRITE) != 0 ||
        journal.Open(jnl.c_str(), data.c_str(), index.c_str()) != 0 ||
        journal.AttachFile(&db, 1 << 20) != 0 || journal.AttachBtree(&tree, 1 << 20) != 0 ||
        journal.Begin() != 0) {
      fuzz::Fail("cannot make a journal");
    }
    const std::int64_t a = db.Alloc(60);
    fuzz::SmallKey key(7), compare;
    key.SetEntryAddress(a);
    if (a == 0 || db.Write("journaled bytes", 15, a) != 0 || tree.Insert(key, compare) != 1 ||
        journal.Commit(1) != 0) {
      fuzz::Fail("cannot commit to the journal");
    }
    std::string bytes = fuzz::ReadFile(jnl);
    bytes.resize(journal.WriteOffset());
    // Past the header: the fixed part, two entries (name, start size and
    // fingerprint) and the checksum. The records in an earlier build's form
    // (the only one a header built here can carry): frames and the commit
    // record, without the start-state record.
    std::size_t at = gxJournalHeaderV2FixedSize;
    for (int i = 0; i < 2; ++i) at += 4 + Get32(bytes, at) + 24;
    at += 4;
    while (at + 16 <= bytes.size()) {
      const std::string magic = bytes.substr(at, 4);
      std::size_t length = 0;
      if (magic == "WFRM") {
        length = gxJournalFrameSize;
      } else if (magic == "WSTA") {
        at += gxJournalStartFixedSize + gxJournalStartEntrySize * Get32(bytes, at + 12);
        continue;
      } else if (magic == "WCMT") {
        length = gxJournalCommitFixedSize + 8 * 2;
      } else {
        break;
      }
      t->journal_records += bytes.substr(at, length);
      at += length;
    }
    journal.Close();
    tree.Close();
    db.Close();
  }
  fuzz::RemoveFile(jnl);
  fuzz::RemoveFile(data);
  fuzz::RemoveFile(index);
  // The folder as seen from the working folder, for a relative data path.
  t->relative = std::filesystem::relative(t->folder).string();
  return *t;
}

// The lexical normal form of a path: "" for a relative one.
std::string Normal(const std::string& path) {
  if (path.empty() || path[0] != '/') return "";
  return fuzz::NormalPath(path);
}

std::string Replace(const std::string& path, const char* extension) {
  return ReplaceExtension(UString(path.c_str()), extension).c_str();
}

ino_t Inode(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

bool Exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

enum Kind { kNormal = 0, kOthersWrite = 1, kLink = 2, kFolder = 3 };

void Make(const std::string& path, const std::string& bytes, int kind, const Template& t) {
  if (kind == kLink) {
    if (symlink(t.outside.c_str(), path.c_str()) != 0) fuzz::Fail("cannot make a link");
  } else if (kind == kFolder) {
    if (mkdir(path.c_str(), 0700) != 0) fuzz::Fail("cannot make a folder");
  } else {
    fuzz::WriteFile(path, bytes.data(), bytes.size());
    if (kind == kOthersWrite) chmod(path.c_str(), 0666);
  }
}

// What CheckJournalFileNames should say of the journal's bytes.
bool NamesAreTheDatabase(const std::string& j, const std::string& data, const std::string& index) {
  if (j.size() < gxJournalHeaderFixedSize) return false;
  const std::uint32_t count = Get32(j, 16);
  if (count != 1 && count != 2) return false;
  bool used[2] = {false, false};
  std::size_t at = gxJournalHeaderFixedSize;
  for (std::uint32_t i = 0; i < count; ++i) {
    if (j.size() - at < 4) return false;
    const std::uint32_t len = Get32(j, at);
    if (len < 1 || len > gxJournalMaxPathLength || j.size() - at - 4 < len) return false;
    const std::string normal = Normal(j.substr(at + 4, len));
    at += 4 + len;
    if (!normal.empty() && normal == data && !used[0]) {
      used[0] = true;
    } else if (!normal.empty() && normal == index && !used[1]) {
      used[1] = true;
    } else {
      return false;
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const Template& t = TheTemplate();
  if (size < 6) return 0;
  std::error_code ec;
  for (const std::string& name : fuzz::FolderNames(t.folder)) {
    std::filesystem::remove_all(t.folder + "/" + name, ec);
  }
  std::filesystem::create_directory(t.folder + "/sub");
  const std::string F = t.folder;
  const std::string forms[8] = {F + "/vault.ehd", t.relative + "/vault.ehd", F + "/./vault.ehd",
                                F + "//vault.ehd", F + "/sub/../vault.ehd", F + "/vault",
                                F + "/vault.EHD",  F + "/v.a.ehd"};
  const std::string path = forms[data[0] & 7];
  const std::string abs_data =
      Normal(path[0] == '/' ? path : std::filesystem::current_path().string() + "/" + path);
  const std::string abs_index = Normal(Replace(abs_data, ".ehx"));
  fuzz::WriteFile(abs_data, t.data_bytes.data(), t.data_bytes.size());
  fuzz::WriteFile(abs_index, t.index_bytes.data(), t.index_bytes.size());

  // The changes' leftovers.
  struct Change {
    std::string marker, data, index;
    bool has[3] = {false, false, false};
    int kind[3] = {kNormal, kNormal, kNormal};
  } changes[kChangeNameCount];
  for (std::size_t i = 0; i < kChangeNameCount; ++i) {
    Change& c = changes[i];
    const std::uint8_t b = data[1 + i];
    c.data = Replace(abs_data, (std::string(kChangeNames[i]) + ".ehd").c_str());
    c.index = Replace(abs_data, (std::string(kChangeNames[i]) + ".ehx").c_str());
    c.marker = c.data + ".swap";
    const int odd = (b >> 5) & 3;
    for (int k = 0; k < 3; ++k) {
      c.has[k] = (b >> k) & 1;
      if (odd == k) c.kind[k] = (b >> 3) & 3;
    }
    if (c.has[0]) Make(c.marker, kSwapMarkerText, c.kind[0], t);
    if (c.has[1]) Make(c.data, t.data_bytes, c.kind[1], t);
    if (c.has[2]) Make(c.index, t.index_bytes, c.kind[2], t);
  }

  // The journal.
  const std::uint8_t jb = data[5];
  const std::string journal_path = abs_data + ".jnl";
  std::string journal;
  if ((jb & 2) != 0) {
    journal.assign(reinterpret_cast<const char*>(data + 6), size - 6);
  } else {
    journal = std::string("GXDWAL01", 8);
    Put32(journal, 1);
    Put32(journal, 0x5EED);
    const std::uint32_t count = ((jb >> 4) & 3) + ((jb & 0x40) != 0 ? 1024 : 0);
    Put32(journal, count);
    Put32(journal, gxJournalPageSize);
    for (std::size_t i = 6; i < size && i < 6 + ((jb >> 4) & 3); ++i) {
      std::string name;
      switch (data[i] & 7) {
        case 0: name = abs_data; break;
        case 1: name = abs_index; break;
        case 2: name = path; break;
        case 3: name = abs_data.substr(0, abs_data.rfind('/')) + "/./" + abs_data.substr(abs_data.rfind('/') + 1); break;
        case 4: name = F + "/other.ehd"; break;
        case 5: name = abs_data + "x"; break;
        case 6: break;
        default: name = "/" + std::string(gxJournalMaxPathLength, 'n'); break;
      }
      if ((data[i] & 8) != 0) name += "/";
      Put32(journal, static_cast<std::uint32_t>(name.size()));
      journal += name;
    }
    Put32(journal, JournalChecksumFold(JournalChecksum(journal.data(), journal.size(), journal.size())));
    journal += t.journal_records;
  }
  const bool journal_made = (jb & 1) != 0;
  const bool journal_link = journal_made && (jb & 8) != 0;
  if (journal_made) {
    if (journal_link) {
      const std::string target = F + "/real.jnl";
      fuzz::WriteFile(target, journal.data(), journal.size());
      if (symlink(target.c_str(), journal_path.c_str()) != 0) fuzz::Fail("cannot link the journal");
    } else {
      Make(journal_path, journal, (jb & 4) != 0 ? kOthersWrite : kNormal, t);
    }
  }
  const bool is_journal =
      journal_made && !journal_link && journal.size() >= 8 && std::memcmp(journal.data(), "GXDWAL01", 8) == 0;

  // What was there before.
  bool any_marker = false;
  for (const Change& c : changes) any_marker = any_marker || Exists(c.marker);
  if (HasInterruptedSave(path.c_str()) != (any_marker || is_journal)) {
    fuzz::Fail("HasInterruptedSave does not see what is there");
  }
  if (journal_made && !journal_link) {
    UString reason;
    if (CheckJournalFileNames(path.c_str(), journal_path.c_str(), reason) !=
        NamesAreTheDatabase(journal, abs_data, abs_index)) {
      fuzz::Fail("CheckJournalFileNames judged the names wrongly");
    }
  }
  std::set<std::string> before_names;
  for (const std::string& n : fuzz::FolderNames(F)) before_names.insert(n);

  // The model of the recovery's changes.
  ino_t want_data = Inode(abs_data), want_index = Inode(abs_index);
  int want = 0;
  std::vector<bool> marker_gone(kChangeNameCount, false), marker_was(kChangeNameCount, false);
  for (std::size_t i = 0; i < kChangeNameCount; ++i) marker_was[i] = Exists(changes[i].marker);
  for (std::size_t i = 0; i < kChangeNameCount && want == 0; ++i) {
    const Change& c = changes[i];
    if (!Exists(c.marker)) continue;
    bool private_files = c.kind[0] == kNormal;
    for (int k = 1; k < 3; ++k) private_files = private_files && (!c.has[k] || c.kind[k] == kNormal);
    if (!private_files) {
      // Left as it is: the database opens read-only.
      want = 1;
      break;
    }
    if (c.has[2]) want_index = Inode(c.index);
    if (c.has[1]) want_data = Inode(c.data);
    marker_gone[i] = true;
  }
  const bool raw = (jb & 2) != 0;
  const bool names_ok = NamesAreTheDatabase(journal, abs_data, abs_index);
  bool replay_possible = false;
  bool set_aside = false;
  // What the journal's name holds, as the program reads it.
  gxJournalContent content = gxJournalContent::kEmpty;
  if (journal_made && !journal_link) {
    gxFileHandle* h = gxFileOpen(journal_path.c_str(), 0);
    if (h == nullptr) fuzz::Fail("cannot read the journal made");
    content = gxJournalContentOf(h);
    gxFileClose(h);
  }
  if (want == 0 && journal_link) {
    // A link at the journal's name is left as it is: the database opens
    // read-only.
    want = 1;
  } else if (want == 0 && journal_made) {
    switch (content) {
      case gxJournalContent::kOther:
      case gxJournalContent::kUnreadable:
        // Not a journal of the program's: left as it is, read-only.
        want = 1;
        break;
      case gxJournalContent::kDamaged:
        // A journal that cannot be read whole: set aside.
        set_aside = true;
        break;
      case gxJournalContent::kEmpty:
        break;
      case gxJournalContent::kJournal:
        if ((jb & 4) != 0) {
          // A journal others can write is left as it is, and keeps the
          // database read-only.
          want = 1;
        } else if (raw) {
          // Any header: what it proves decides; judged by what happened below.
          replay_possible = true;
        } else if (names_ok) {
          // An earlier build's journal naming exactly these files.
          replay_possible = true;
        } else {
          // Naming other files: set aside.
          set_aside = true;
        }
        break;
    }
  }

  UString text;
  const int r = RecoverInterruptedSave(path.c_str(), text);
  const bool replayed_or_rolled_back = r == 0 && !Exists(journal_path) &&
                                       std::string(text.c_str()).find("set aside") == std::string::npos;
  if (raw && replay_possible ? (r != 0 && r != 1 && r != -1)
      : replay_possible      ? (r != 0 && r != -1)
                             : r != want) {
    std::fprintf(stderr, "fuzz: recovery gave %d (expected %d): %s\n", r, want, text.c_str());
    fuzz::Fail("the recovery's result is not the one its rules give");
  }
  if (Inode(abs_data) != want_data || Inode(abs_index) != want_index) {
    fuzz::Fail("the pair is not what the finished changes make of it");
  }
  for (std::size_t i = 0; i < kChangeNameCount; ++i) {
    if ((marker_was[i] && !marker_gone[i]) != Exists(changes[i].marker)) {
      fuzz::Fail("a marker was kept after its change, or removed without it");
    }
  }
  if (!(replay_possible && replayed_or_rolled_back) &&
      (fuzz::ReadFile(abs_data) != t.data_bytes || fuzz::ReadFile(abs_index) != t.index_bytes)) {
    fuzz::Fail("the pair changed without a replayed journal");
  }
  // A journal that is not replayed is never removed: it stays, or it is
  // set aside beside the database with every byte.
  std::string set_aside_name;
  const std::string journal_name = journal_path.substr(journal_path.rfind('/') + 1);
  for (const std::string& n : fuzz::FolderNames(F)) {
    if (n.rfind(journal_name + ".set-aside-", 0) == 0) set_aside_name = F + "/" + n;
  }
  if (set_aside && (Exists(journal_path) || set_aside_name.empty() ||
                    fuzz::ReadFile(set_aside_name) != journal)) {
    fuzz::Fail("a journal naming other files was not set aside whole");
  }
  if (!set_aside_name.empty() && r != 0) fuzz::Fail("a journal was set aside and the open refused");
  if (is_journal && !replay_possible && !set_aside && !Exists(journal_path)) {
    fuzz::Fail("a journal that was not used was removed");
  }
  if (replay_possible && !raw && r == 0 && Exists(journal_path)) {
    fuzz::Fail("a replayed journal was kept");
  }
  if (journal_link && Inode(journal_path) == 0) fuzz::Fail("a link at the journal's name was used");
  if (fuzz::ReadFile(t.outside) != "outside") fuzz::Fail("recovery changed a file outside the database");
  const std::string lock = abs_data.substr(abs_data.rfind('/') + 1) + ".lock";
  for (const std::string& n : fuzz::FolderNames(F)) {
    if (before_names.count(n) == 0 && n != lock && F + "/" + n != set_aside_name) {
      fuzz::Fail("recovery made a file");
    }
  }
  return 0;
}
