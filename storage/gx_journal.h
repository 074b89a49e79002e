// Write-ahead journal over block database files.
//
// A gxJournal makes a group of writes to one or more gxDatabase files atomic
// and durable. Each attached file carries a gxPageCache: while a transaction
// is open every write stays in the caches. Commit appends the changed pages
// to the journal file as page frames followed by a commit record, flushes the
// journal, and only then writes the pages to the database files. When the
// journal's records pass a threshold, a checkpoint flushes the database files
// and empties the journal. Opening a journal first replays every complete
// transaction that an earlier run committed but may not have brought into its
// database files.
//
// The code is four files, each beside a section below: the writer
// (gx_journal.cpp), the format as read back with its checksums and the walk
// over the records (gx_journal_records.cpp), the proof of what a journal
// binds to (gx_journal_proof.cpp), and the look and the replay
// (gx_journal_replay.cpp); gx_journal_detail.h names what they share.
//
// What a journal binds to, and how a replay proves it
// ----------------------------------------------------
// A journal is an unauthenticated file beside the database, and files move:
// a folder is renamed or mounted elsewhere, a file-sync program carries a
// journal into another machine's folder or puts another version of the
// database over the files. A journal's pages are therefore written only
// into files that prove to be the ones it was made for, in a state it
// started from or made:
//   - The header records, per attached file, the size and the fingerprint
//     of the file as it stood when the journal's first transaction began
//     (its start state), and the database identity its owner gives (the
//     crash-safe save gives the database id of the v2 header; zeros when
//     there is none).
//   - Each transaction records, before its commit record, the fingerprint
//     of every page it is the first in the journal to write, as that page
//     stood in the start state, and (version 3) the fingerprint of each of
//     the page's eight 512-byte sectors in that state (a start-state
//     record).
//   - A page's fingerprint (gxPageFingerprint) is a 128-bit hash of its
//     4,096 bytes and its page number, zero for a page of zeros; a page
//     that reaches past the end of its file counts the missing part as
//     zeros. A file's fingerprint is the sum, lane by lane modulo 2^64, of
//     its pages' fingerprints. Both depend on the bytes alone, not on the
//     file's name, folder or inode: a moved or copied database keeps them;
//     a version that differs in any page does not.
//   - A sector's fingerprint (gxSectorFingerprint) is a 64-bit hash of its
//     512 bytes, its page number and its place in the page, zero for a
//     sector of zeros; a sector that reaches past the end of its file
//     counts the missing part as zeros.
// A replay reads the files it is to write (they are matched to the header's
// entries by normalised path, else by file name, else by position: names
// only say which file is which, the fingerprints decide) and goes ahead only
// when every file proves to be this journal's:
//   - every page that no committed transaction writes holds what it held in
//     the start state: the sum of their fingerprints is the start
//     fingerprint less the start fingerprints of the written pages;
//   - every page that one writes holds its start state or one of the images
//     the committed transactions gave it (a crash or a power cut may leave
//     any of them, also a different one in each page); in version 3 also a
//     page torn by a power cut during a write-back or a replay: one whose
//     every 512-byte sector holds its recorded start state or the same
//     sector of one of the page's images;
//   - the file is no shorter than in the start state (write-backs only grow
//     a file), and where it ends inside a page that the journal writes, that
//     page holds the first part of one of its images (a write-back growing
//     the file stopped there: a full disk, a size limit).
// Otherwise nothing is written and the journal is left as it is for its
// owner to set aside (Examine says why). One exception: when the data file
// (the first of the files given) proves to be the journal's and the index
// file (the second) does not (it is missing, damaged or replaced), the data
// file alone is replayed and the index is left as it is, for its owner to
// make again from the records (gxJournalFacts::index_left).
//
// A replay opens each file once, proves what it reads through that
// descriptor and writes through the same one. Before the first write, and
// again before the journal is emptied, each name must still name the file
// that was opened (its device and inode): a file put under the name
// meanwhile (another version renamed in) is never written, and the journal
// is then kept (kOtherState). So the written-back transactions
// that a journal keeps until its next checkpoint are replayed only into
// files that are still the ones they were written into: files that another
// program replaced or changed since are never written.
//
// A version 2 journal (an earlier build's, whose start-state records carry
// no sector fingerprints) is proved by the same rules without the one for
// torn pages. A version 1 journal (an earlier build's, without
// fingerprints) is replayed only when each of its entries is, in normal
// form, exactly the absolute path of one of the files given, and every file
// stands exactly where the journal's last save left it: its size is the one
// the last commit gives it, and every page the last committed transaction
// wrote (its headers among them: every commit writes them) holds that
// transaction's image. Any other state (a shorter or a longer file, another
// version of the same size and headers, a file that is missing, one whose
// last save was not written back whole) the journal cannot be proved to
// continue, and a file changed (its modification time) more than
// gxJournalEarlierWriteBackSeconds after the journal's last change it
// cannot have left; it is refused (kOtherState), to be set aside by its
// owner. A replay into files that pass finds them holding what the journal
// carries (earlier saves were written back before the next began) and
// writes only what may differ, so one cut short leaves them passing still
// and is done again in full. Before writing, the replay of a
// version 1 journal marks the journal changed now, so that a replay cut
// short is not taken for a stale one.
//
// A later build keeps this header's layout (that of version 3 below) and
// its checksum, which covers the version field: a journal with this magic,
// a higher version and a header that reads whole under that layout is a
// later build's, refused and left alone (kLaterVersion). A version no
// build wrote, or a header that does not read whole, is damage
// (kDamaged), as is a record that fails its checks before an intact commit
// record of the same journal of that transaction or a later one (a crash
// while a transaction is written leaves nothing of it past its stop, or
// only what one flush had not yet made durable); a damaged journal is
// refused (13) and left as it is, for its owner to set aside. A build that
// reads version 2 refuses a version 3 journal as a later one; one that
// reads only version 1 meets a file count of 0 where it looks for its
// names, refuses the journal as one naming other files and opens the
// database read-only, leaving the journal as it is and writing nothing of
// it.
//
// Replay opens the files without following a symbolic link.
//
// Journal file format (every integer little-endian)
// -------------------------------------------------
// fold(h) = low 32 bits of (h XOR (h >> 32)) of a 64-bit JournalChecksum h.
//
// Header, version 3 (written) and 2 (read only), at offset 0
// (44 + sum(36 + L_i) + 4 bytes):
//   offset  size  field
//        0     8  magic "GXDWAL01"
//        8     4  version: 3 (or 2)
//       12     4  journal id (never 0; differs from the previous header's)
//       16     4  0 (version 1's file count)
//       20     4  page size: 4096
//       24     4  file count n (1 to 1,024)
//       28    16  database identity (the owner's; zeros for none)
//       44   ...  n entries in attach order: 4-byte path length L (1 to
//                 4,096), the L bytes of the file's absolute path (no
//                 terminator), the file's size in the start state (8 bytes),
//                 then its start fingerprint (two 8-byte lanes)
//   after     4  checksum: fold(JournalChecksum(every header byte before
//                 this field, their count, seed = their count))
//
// Header, version 1 (read only): as version 2 up to offset 16, then
//       16     4  file count n (1 to 1,024)
//       20     4  page size: 4096
//       24   ...  n entries: 4-byte path length L (1 to 4,096), L bytes of
//                 path
//   after     4  checksum, as above
//
// Page frame (4,124 bytes):
//        0     4  magic "WFRM"
//        4     4  journal id
//        8     4  file index: position of the file in the header, from 0
//       12     4  commit sequence number of the transaction
//       16     8  page number (the page covers file bytes page * 4096 on)
//       24     4  checksum: fold(JournalChecksum(the 4,096 data bytes, 4096,
//                 seed = JournalChecksum(frame bytes 4..23, 20, seed 4116)))
//       28  4096  the page's contents
//
// Start-state record (versions 2 and 3; 20 + E * m bytes, E = 92 in
// version 3, 28 in version 2), before the commit record of a transaction
// that is the first to write m pages (none when m would be 0):
//        0     4  magic "WSTA"
//        4     4  journal id
//        8     4  commit sequence number of the transaction
//       12     4  entry count m
//       16   E*m  entries: file index (4), page number (8), the page's
//                 fingerprint in the start state (two 8-byte lanes), then
//                 in version 3 the fingerprints of its sectors 0 to 7 in
//                 the start state (eight 8-byte values)
//   16+E*m    4  checksum: fold(JournalChecksum(record bytes 4..15+E*m,
//                 12 + E*m, seed 12 + E*m))
//
// Commit record (20 + 8 * n bytes):
//        0     4  magic "WCMT"
//        4     4  journal id
//        8     4  commit sequence number
//       12     4  file count n
//       16  8*n  logical size of each file after the transaction, in attach
//                 order
//   16+8n     4  checksum: fold(JournalChecksum(record bytes 4..15+8n,
//                 12 + 8n, seed 12 + 8n))
//
// Whose journal file it is. While a journal is open its file carries, from
// the open on, the journal id of its owner in bytes 12..15: the open writes
// 16 bytes at offset 0 (8 zero bytes, as a checkpoint leaves them, the
// version and a new journal id), each header its own id, and a checkpoint
// that empties the file writes them again. So the first 16 bytes of the
// file are always what its owner last wrote there, and the file at the
// journal's name is the owner's own only when it holds them (and the
// device and inode of the owner's descriptor): a journal carried in by a
// file-sync program, which some file systems give the same inode number,
// carries another id. Nothing of it is written, emptied or removed then.
// A reader takes such a file (zero magic) as no journal, as any emptied
// one; the format is that of every version.
//
// Layout: the header, then the frames (start-state record) and commit record
// of transaction 1, then those of transaction 2, and so on (sequence
// numbers 1, 2, 3, ... since the header). A checkpoint zeroes the first 8
// bytes; the next header is written over the old contents from offset 0.
// The file grows in 4 MiB steps, so past the last record it holds zeros or
// records of an earlier cycle, which carry another journal id and end a
// scan.
//
// A transaction's frames may name a page more than once (a large
// transaction spills its pages before the commit, gx_page_cache.h); the
// last frame of the page counts.
//
// Replay applies a transaction only when its commit record, its start-state
// record and all of its frames are intact and its sequence number follows
// without a gap from 1; the first damaged, foreign or short record ends the
// scan. The scan is bounded by the journal's size. A page is written only
// as far as its file's committed size reaches into it.
//
// Every count read from the file is bounded before it decides a read or an
// allocation: a start-state record names only pages that the transaction's
// frames before it write (m is at most their number, and each entry must be
// one of them), and it is checked against its checksum and read in pieces
// of 64 KiB, so that a claimed count costs nothing until the bytes behind
// it are there. A transaction grows a file only by the pages it writes: a
// commit record that gives a file a size past the end of the last page its
// frames (of this or an earlier transaction) write, and past the file's
// start size (version 2), ends the scan as a damaged record; a replay of
// an earlier build's journal is refused when a size passes both those
// frames and the file's present size. So a replay never makes a file
// longer than its journal's frames reach.
//
// Order of writes on which crash recovery rests:
//   1. During a transaction nothing reaches the database files.
//   2. Commit writes all frames and the commit record and flushes the
//      journal before any page is written back to a database file.
//   3. A checkpoint flushes the database files after their last write-back
//      and only then zeroes (and flushes) the journal's magic.
//   4. Replay zeroes the journal only after the database files have been
//      written, sized and flushed, so a replay cut short is done again (the
//      files it left hold start states and images of the journal only).
//   5. A header's start fingerprints are taken when no committed page waits
//      to be written back: the files then hold their start state.
#ifndef TULMORA_STORAGE_GX_JOURNAL_H
#define TULMORA_STORAGE_GX_JOURNAL_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

#include "storage/file_handle.h"
#include "storage/folder_entry.h"
#include "storage/ustring.h"

class gxDatabase;
class gxBtree;
class gxPageCache;

// The journal's 64-bit checksum of length bytes of data, started from seed.
// With G = 0x9E3779B97F4A7C15 and "mix v with x" meaning v ^= x; v *= G;
// v ^= v >> 29:
//   1. h = seed.
//   2. length >= 32: lanes A = seed, B = seed ^ 0x6A09E667F3BCC909,
//      C = seed ^ 0xBB67AE8584CAA73B, D = seed ^ 0x3C6EF372FE94F82B; each
//      whole 32-byte block mixes A, B, C, D with its four little-endian
//      64-bit words; then h = ((((A*G) ^ B)*G ^ C)*G ^ D)*G.
//   3. Mix h with each remaining whole 8-byte little-endian word.
//   4. Mix h with each remaining byte.
std::uint64_t JournalChecksum(const void* data, std::size_t length, std::uint64_t seed);
// The 32-bit form stored in the file: low 32 bits of h ^ (h >> 32).
std::uint32_t JournalChecksumFold(std::uint64_t h);

// Sizes and limits of the journal file.
inline constexpr std::size_t gxJournalHeaderFixedSize = 24;
inline constexpr std::size_t gxJournalFrameHeaderSize = 28;
inline constexpr std::size_t gxJournalPageSize = 4096;
inline constexpr std::size_t gxJournalFrameSize = gxJournalFrameHeaderSize + gxJournalPageSize;
inline constexpr std::size_t gxJournalCommitFixedSize = 20;
inline constexpr std::uint32_t gxJournalMaxFiles = 1024;
inline constexpr std::uint32_t gxJournalMaxPathLength = 4096;
// Page numbers at or above this value are refused by a replay.
inline constexpr std::uint64_t gxJournalPageLimit = (std::uint64_t{1} << 51) - 1;
// The journal file grows in steps of this many bytes.
inline constexpr std::uint64_t gxJournalGrowStep = 4194304;
// Records are written out in pieces of about this many bytes.
inline constexpr std::size_t gxJournalWriteChunk = 1048575;
// Checkpoint threshold when none is set, and the one crash-safe saving uses.
inline constexpr std::uint64_t gxJournalDefaultThreshold = 8388608;
inline constexpr std::uint64_t gxJournalSaveThreshold = 268435456;

// Start-state records, and the size of one of their entries (the version
// written, and version 2).
inline constexpr std::size_t gxJournalStartFixedSize = 20;
inline constexpr std::size_t gxJournalStartEntrySize = 92;
inline constexpr std::size_t gxJournalStartEntrySizeV2 = 28;
// Sectors: the unit a power cut may leave a page torn at.
inline constexpr std::size_t gxJournalSectorSize = 512;
inline constexpr std::size_t gxJournalSectorsPerPage = 8;
// The header of the version written, up to its entries.
inline constexpr std::size_t gxJournalHeaderV2FixedSize = 44;
// Bytes of the database identity a header records.
inline constexpr std::size_t gxJournalIdentitySize = 16;
// The first bytes of a journal file that tell whose it is (magic, version,
// journal id).
inline constexpr std::size_t gxJournalHeadSize = 16;
// Versions: the one written, and the earlier ones still read.
inline constexpr std::uint32_t gxJournalVersion = 3;
inline constexpr std::uint32_t gxJournalVersion2 = 2;
inline constexpr std::uint32_t gxJournalEarlierVersion = 1;

// A page's or a file's fingerprint: two 64-bit lanes (see above).
struct gxFingerprint {
  std::uint64_t a = 0;
  std::uint64_t b = 0;
  bool operator==(const gxFingerprint& o) const { return a == o.a && b == o.b; }
  bool operator!=(const gxFingerprint& o) const { return !(*this == o); }
  gxFingerprint& operator+=(const gxFingerprint& o) {
    a += o.a;
    b += o.b;
    return *this;
  }
  gxFingerprint& operator-=(const gxFingerprint& o) {
    a -= o.a;
    b -= o.b;
    return *this;
  }
};

// The fingerprint of page page_number whose first length bytes (at most
// 4,096) are data; the rest of the page counts as zeros. Zero for a page of
// zeros. Otherwise, over the page's 4,096 bytes (padded), the four lanes of
// JournalChecksum's step 2 with seed = page_number * G ^ 0x5041474546505232
// are taken to a = f(((((A*G) ^ B)*G ^ C)*G ^ D)*G) and
// b = f(((((D*G) ^ C)*G ^ B)*G ^ A)*G), where f is the finaliser
// x ^= x >> 30; x *= 0xBF58476D1CE4E5B9; x ^= x >> 27;
// x *= 0x94D049BB133111EB; x ^= x >> 31.
gxFingerprint gxPageFingerprint(std::uint64_t page_number, const unsigned char* data,
                                std::size_t length);
// The fingerprint of sector sector (0 to 7) of page page_number whose first
// length bytes (at most 512) are data; the rest counts as zeros. Zero for a
// sector of zeros; otherwise JournalChecksum of its 512 bytes (padded) with
// seed = (page_number * 8 + sector) * G ^ 0x534543544F523338.
std::uint64_t gxSectorFingerprint(std::uint64_t page_number, std::uint32_t sector,
                                  const unsigned char* data, std::size_t length);
// A version 1 journal is stale when a file it names changed more than this
// many seconds after the journal's last change (the write-back that
// follows a commit).
inline constexpr long gxJournalEarlierWriteBackSeconds = 10;
// The fingerprint of what the open file holds (the sum over its pages). 0,
// or the errno of a failed read.
int gxFileFingerprint(gxFileHandle* file, gxFingerprint& out);

// What a journal file is to the files it would be replayed into
// (gxJournal::Examine).
enum class gxJournalFit {
  kNothing,        // no journal there, no valid header, or no complete
                   // transaction: nothing to replay
  kOwn,            // made for these files, which hold a state it started
                   // from or made: it is replayed (the data file alone
                   // when only the index does not prove)
  kEarlierBuild,   // version 1, naming exactly these files, none of them
                   // showing it stale: it is replayed
  kOtherFiles,     // version 1 naming other files, or entries that cannot
                   // be matched to the files given
  kOtherState,     // the files are not in a state this journal started from
                   // or made (another database, another version, files
                   // changed or replaced since, also during the replay; a
                   // version 1 journal older than its files)
  kLaterVersion,   // a header that reads whole, of a version after this
                   // build's
  kDamaged,        // the journal cannot be read whole: its header does not
                   // read whole (also a version field no build wrote), or
                   // a record is damaged before a commit record that lies
                   // intact beyond it; nothing of it is replayed
};

// What a regular file at a journal's name holds (gxJournalContentOf).
enum class gxJournalContent {
  kJournal,     // a journal: its magic and a header that reads whole
  kDamaged,     // a journal that cannot be read whole: its magic with a
                // header that does not read whole, a journal's header
                // under damaged first bytes, or an emptied journal whose
                // next header was cut short while written
  kEmpty,       // nothing a save needs: no bytes, zeros only, or a journal
                // emptied by a checkpoint or a replay (its magic zeroed
                // over a header that reads whole); disposable
  kOther,       // anything else: no journal of this program's
  kUnreadable,  // it could not be read (read_error says why)
};

// What the open file holds (see gxJournalContent); reads its first bytes
// and header, and for a file that begins with zeros its data (its holes
// skipped; a file of more than 1 GiB of data is kOther). read_error
// receives the errno of a failed read (kUnreadable).
gxJournalContent gxJournalContentOf(gxFileHandle* file, int* read_error = nullptr);
// The same of the entry name in folder, reached through the folder module:
// entry receives what is there. Only the user's own regular file is
// opened and read: for anything else (entry says what) the result is
// kOther; nothing at the name gives kEmpty with entry.kind kNone.
gxJournalContent gxJournalContentAt(const gxFolder& folder, const std::string& name,
                                    gxEntry& entry, int* read_error = nullptr);

// What Examine found.
struct gxJournalFacts {
  gxJournalFit fit = gxJournalFit::kNothing;
  // The header's version; 0 when there is no journal or its header cannot
  // be read.
  std::uint32_t version = 0;
  // The database identity the header records (version 2), and whether it
  // is other than zeros.
  unsigned char identity[gxJournalIdentitySize] = {};
  bool has_identity = false;
  // The paths the header names, in its order.
  std::vector<std::string> paths;
  // Complete transactions.
  int transactions = 0;
  // kOtherState: which of the files given (0 data, 1 index) does not
  // match, or -1.
  int differing_file = -1;
  // kOwn: the index file is not the journal's (missing, damaged or
  // replaced) while the data file is: only the data file is replayed, and
  // the index must be made again from its records.
  bool index_left = false;
  // The journal file looked at (its device and inode, as its descriptor
  // gave them), for a caller that removes it afterwards: only that file.
  bool identified = false;
  dev_t device = 0;
  ino_t inode = 0;
};

// What gxJournal::ReadCommitted finds in a journal.
struct gxJournalCommitted {
  struct Page {
    std::uint32_t file = 0;  // index in the header
    std::uint64_t page = 0;
    gxFingerprint start;     // the page's fingerprint in the start state
    std::vector<unsigned char> data;  // its last committed image (4,096 bytes)
    // The commit sequence number of the transaction that gave that image
    // (0 when its frame does not tell).
    std::uint32_t sequence = 0;
  };
  std::vector<std::string> paths;
  std::vector<std::uint64_t> start_sizes;
  std::vector<gxFingerprint> starts;
  // Committed size of each file after the last transaction (the start
  // sizes when there is none).
  std::vector<std::int64_t> sizes;
  int transactions = 0;
  std::vector<Page> pages;  // in (file, page) order
};

class gxJournal {
 public:
  gxJournal();
  // Closes the journal (see Close).
  ~gxJournal();
  gxJournal(const gxJournal&) = delete;
  gxJournal& operator=(const gxJournal&) = delete;

  // Closes the present journal, replays the named one (Recover with the same
  // expected files), then opens it, or creates it readable and writable by
  // its owner only. The journal's folder is opened once and the journal is
  // reached, made and removed through it (storage/folder_entry.h): only the
  // user's own regular file at the name is used; a symbolic link, a named
  // pipe, a folder, a device or another user's file there is left alone
  // (never followed, never waited on) and refused with 25, ErrorMessage
  // then ending in ": it " and what stops it ("is a named pipe", "belongs
  // to another user", ...). An existing journal is made owner-only too. A
  // newly created journal's folder is flushed so that its name survives a
  // power cut. 0, or 25 (cannot open or create) or the error of the replay.
  int Open(const char* name, const char* data_path, const char* index_path = nullptr);
  // Rolls back an open transaction, checkpoints, forgets the attached files,
  // empties and deletes the journal file: only while its name still holds
  // the file this journal opened (HoldsItsName); a file put at the name
  // meanwhile is neither written, emptied nor removed. When the checkpoint
  // fails, its error is the result and the journal file is kept for a
  // later replay.
  int Close();
  // Whether the journal's name still holds the file this journal opened,
  // known by what it last wrote into it (see "Whose journal file it is"):
  // 1 yes; 0 no (another file, or nothing, at the name; from then on the
  // journal writes nothing more into its file that only its name would
  // keep: no emptied magic at a checkpoint); -1 when it cannot be told (no
  // file open, the name cannot be looked at or read).
  int HoldsItsName();
  // The first bytes of the journal file as this journal last wrote them
  // (empty when no file is open).
  const std::vector<unsigned char>& Head() const { return head_; }

  // Replays the committed transactions of the journal name into its
  // database files and empties the journal. data_path and index_path are
  // the files of the database being opened (index_path may be null); they
  // are the only files written, and only when the journal proves to be
  // theirs (see above: kOwn or kEarlierBuild; with facts.index_left the
  // data file alone). Needs no object.
  //   0: done (also when there is no such file, it is not a journal or it
  //   holds no complete transaction);
  //   35: no name; 25: the journal or a database file cannot be opened (also
  //   a symbolic link at either, and anything but a regular file at the
  //   journal's name: reason says what is there, as "The journal " + name +
  //   " is a named pipe; nothing was replayed"); 27/29: a read, write, size change or
  //   flush failed; 41: the journal is not for these files (kOtherFiles,
  //   kOtherState; also a file put under one of the names while the replay
  //   checked or wrote it, which is then not written); 55: a later build's
  //   (kLaterVersion); 13: it cannot be read whole (kDamaged); 3: the
  //   journal is not a regular file owned by this user and closed to writes
  //   by others (one planted by another user is never replayed); 19: an
  //   earlier build's journal gives a file a size its pages do not reach;
  //   31: there is not memory enough for what its records name.
  // After an error nothing was written into the database files unless the
  // replay itself failed, and the journal is left for a later attempt.
  // replayed receives the number of transactions replayed (0 when the
  // database files already held every page and size the journal carries:
  // they are flushed, but nothing was missing), reason (replaced) the text
  // of a refusal or failure, facts what was found.
  static int Recover(const char* name, const char* data_path, const char* index_path,
                     int* replayed = nullptr, UString* reason = nullptr,
                     gxJournalFacts* facts = nullptr);
  // What the journal name is to the files data_path and index_path (index
  // may be null), reading only: its version, identity, paths, complete
  // transactions and fit. 0, or as Recover: 35, 31, 25 (the journal, or a
  // file it would be replayed into, cannot be opened: a missing file counts
  // as an empty one), 27; reason (replaced) says what failed.
  static int Examine(const char* name, const char* data_path, const char* index_path,
                     gxJournalFacts& facts, UString* reason = nullptr);

  // The paths the header of the journal name gives (either version), in
  // its order. False when the file cannot be read or holds no valid header.
  static bool ReadPaths(const char* name, std::vector<std::string>& paths);
  // The same of the journal open as file.
  static bool ReadPaths(gxFileHandle* file, std::vector<std::string>& paths);

  // What the committed transactions of the journal name hold, read only,
  // without the proof a replay makes (for its owner, who knows the records
  // are its own): the header's paths, start sizes and start fingerprints
  // (version 2), and the last image of every page the committed
  // transactions wrote with its start-state fingerprint and the files'
  // committed sizes. False when the file cannot be read or holds no valid
  // version 2 header.
  static bool ReadCommitted(const char* name, gxJournalCommitted& out);
  // The same of the journal open on file.
  static bool ReadCommitted(gxFileHandle* file, gxJournalCommitted& out);

  // The database identity written into the next header (gxJournalIdentitySize
  // bytes; null for none, recorded as zeros).
  void SetIdentity(const unsigned char* identity);

  // Adds an open database file to the journal, giving it a page cache of
  // cache_bytes when it has none. The file's absolute path is stored; a name
  // that cannot be made absolute (or is longer than 4,096 bytes) fails with
  // 41, a 1,025th file with 10: a header that a replay would not accept must
  // never be written. 23 when the file is not open and ready or a
  // transaction is open; 0 when it is attached already.
  int AttachFile(gxDatabase* db, std::uint64_t cache_bytes);
  // AttachFile of the tree's index file; the entry remembers the tree, whose
  // header is then written at every commit and read again at a rollback.
  // 35 for no tree.
  int AttachBtree(gxBtree* tree, std::uint64_t cache_bytes);
  // Checkpoints and forgets every attached file. The page caches stay with
  // their gxDatabase objects.
  int DetachAll();
  // Ends the journal without writing anything to its database files, for
  // files that another program replaced or cut short since they were
  // attached: its records were made for those files and must never be
  // replayed into what their names name now. An open transaction is rolled
  // back in the caches, every file is forgotten (its page cache stays with
  // its gxDatabase, its committed pages included), and the journal file is
  // emptied and deleted while its name holds it (HoldsItsName). 0, or 29
  // when the journal file could not be emptied (it is deleted all the
  // same).
  int Abandon();
  // Called by an attached file before it is closed or its page cache is
  // dropped. Outside a transaction the journal checkpoints (its error is
  // kept as the last error) and forgets the file. Inside one the file's
  // part of the transaction is lost: the file is forgotten, the commit then
  // fails with 23, and the journal's file is kept for a replay at the next
  // open rather than emptied, since the file's written-back pages may not
  // have reached the device.
  void FileClosing(gxDatabase* db);
  // Called by an attached file before it is written outside a transaction:
  // records not yet checkpointed would be replayed over that write after a
  // crash, so they are checkpointed first. 0 or the checkpoint's error.
  int BeforeDirectWrite();

  // Opens a transaction on every attached file. 23 without a journal file,
  // with a transaction open, with nothing attached or when an attached file
  // is not open, ready and cached. Before the first transaction after the
  // journal was opened or checkpointed, pages a cache still holds committed
  // are written back (29 when that fails), so that the files hold the start
  // state the next header records.
  int Begin();
  // Makes the transaction durable (flush != 0 flushes the journal to the
  // device) and writes it to the database files. The first commit (or
  // spill) after the journal was opened or checkpointed writes the header,
  // reading every attached file once for its start fingerprint (27 when a
  // read fails); each commit records the start states of the pages it is
  // the first to write, read from the files. A failure before the
  // records are durable leaves the transaction open for the caller to roll
  // back; a failed write-back ends the transaction and gives 29 (the pages
  // stay committed in the cache and in the journal).
  int Commit(int flush = 1);
  // Commit in two steps, for a caller that lets other work run between
  // them: CommitRecords makes the transaction durable in the journal and
  // ends it (its pages are committed in the caches, which serve reads of
  // them); FinishWriteBack then writes them to the database files (and
  // checkpoints when the journal passed its threshold). Until it has run,
  // Begin, Checkpoint and Close write the pages back first. CommitRecords
  // fails as Commit does before the records are durable; FinishWriteBack as
  // Commit's write-back does (0 when nothing is due).
  int CommitRecords(int flush = 1);
  int FinishWriteBack();
  bool WriteBackDue() const { return write_back_due_; }
  // Undoes the open transaction in every cache and re-reads the file and
  // tree headers. 23 without an open transaction.
  int Rollback();
  // Brings everything committed into the database files durably and empties
  // the journal. 23 while a transaction is open.
  int Checkpoint();

  bool IsOpen() const { return file_ != nullptr; }
  bool InTransaction() const { return in_transaction_; }
  // Writes the pages the open transaction changed in cache (one of the
  // attached files) as page frames of the transaction, and lets the cache
  // drop them (gx_page_cache.h, Spilling). The frames count only with the
  // transaction's commit record. 0, or an error code (the pages then stay
  // in memory).
  int Spill(gxPageCache* cache);
  // The code of the last failed operation (0 when none failed since the
  // journal was made or the error reset).
  int GetDatabaseError() const { return last_error_; }
  void ResetDatabaseError() {
    last_error_ = 0;
    system_error_ = 0;
  }
  // The system's error number behind the last error (errno of the failed
  // write, flush or open of the journal or of an attached file), or 0.
  int SystemError() const { return system_error_; }
  // The text of the last error, followed by ": " and its cause when a
  // system error lies behind it (io_cause.h). Valid until the next call.
  const char* ErrorMessage() const;
  // The reason of the last refusal or failure of a replay run by Open.
  const UString& Reason() const { return reason_; }

  // Checkpoint threshold in bytes of journal records; 0 means the default of
  // 8 MiB.
  void SetThreshold(std::uint64_t bytes) { threshold_ = bytes; }
  std::uint64_t Threshold() const { return threshold_; }

  // State, for the crash-safe save and for checks.
  const char* JournalName() const { return name_.c_str(); }
  // The open journal file (null when none): its name may come to name
  // another file meanwhile (a file-sync program renaming one in).
  const gxFileHandle* File() const { return file_; }
  std::size_t AttachedCount() const { return files_.size(); }
  const char* AttachedPath(std::size_t i) const;
  std::uint64_t WriteOffset() const { return write_offset_; }
  std::uint64_t AllocatedSize() const { return allocated_size_; }
  std::uint32_t Sequence() const { return sequence_; }
  std::uint32_t JournalId() const { return journal_id_; }
  bool HeaderWritten() const { return header_written_; }

 private:
  struct Attached {
    gxDatabase* db = nullptr;  // null once the file closed inside a transaction
    gxBtree* tree = nullptr;
    std::string path;
    bool written_back = false;  // pages written back since the last checkpoint
    // The start fingerprint recorded in the header, and the pages that
    // committed transactions since the header wrote (their start states
    // are recorded).
    gxFingerprint start;
    std::uint64_t start_size = 0;
    std::unordered_set<std::uint64_t> written;
  };

  int Fail(int code, int system_error = 0);
  std::uint32_t NewJournalId();
  int WriteHeader();
  void AppendFrame(std::uint32_t file_index, std::uint32_t sequence, std::uint64_t page_number,
                   const unsigned char* data);
  void AppendCommitRecord(std::uint32_t sequence);
  // Appends the start-state record of the transaction s: the pages it is
  // the first since the header to write, with their fingerprints as the
  // files hold them (the start state). Their numbers go to firsts, per
  // file. 0 or the errno of a failed read.
  int AppendStartRecord(std::uint32_t sequence,
                        std::vector<std::vector<std::uint64_t>>& firsts);
  // Writes back what a cache holds committed before a header is written,
  // so that the files hold the start state it records.
  int WriteBackBeforeHeader();
  int WriteOutBuffer();
  void AbandonRecords(std::uint64_t start);
  std::uint64_t EffectiveThreshold() const;
  // Clears the journal mark of every attached file's page cache.
  void ReleaseCaches();
  // Forgets the closed journal file: its name, buffer and write position.
  void ForgetFile();

  // Removes the journal's file at its name, while the name still holds it.
  void RemoveOwnFile();
  // Writes the journal's own first bytes (no magic, the version, a new
  // journal id) at offset 0 of an open journal file that holds no header.
  // 0 or the errno of the write.
  int StampHead();

  gxFileHandle* file_ = nullptr;
  std::string name_;
  // The journal's folder, and its name in it.
  gxFolder folder_;
  std::string entry_;
  // What stands at the name instead of the user's own file ("is a named
  // pipe", ...), when that refused the open.
  std::string refused_;
  std::vector<Attached> files_;
  bool in_transaction_ = false;
  bool header_written_ = false;
  bool unflushed_ = false;
  // A file closed inside a transaction: the journal's records must stay.
  bool lost_file_ = false;
  std::uint64_t write_offset_ = 0;
  std::uint64_t allocated_size_ = 0;
  std::uint32_t sequence_ = 0;
  // Where the open transaction's first records went, once it has spilled.
  bool spilled_ = false;
  std::uint64_t transaction_start_ = 0;
  // Committed by CommitRecords, not yet written back by FinishWriteBack.
  bool write_back_due_ = false;
  std::uint32_t journal_id_ = 0;
  // The file's first bytes as this journal last wrote them, and whether its
  // name was found to hold another file (HoldsItsName).
  std::vector<unsigned char> head_;
  bool name_lost_ = false;
  unsigned char identity_[gxJournalIdentitySize] = {};
  std::uint64_t threshold_ = 0;
  int last_error_ = 0;
  int system_error_ = 0;
  mutable std::string error_message_;
  std::vector<unsigned char> buffer_;
  UString reason_;
};

#endif  // TULMORA_STORAGE_GX_JOURNAL_H
