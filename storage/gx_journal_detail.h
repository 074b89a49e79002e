// The journal's parts shared by its reading (gx_journal_records.cpp), its
// proof (gx_journal_proof.cpp), its replay (gx_journal_replay.cpp) and its
// writer (gx_journal.cpp). The format itself, and what a replay proves, is
// described once in gx_journal.h; this header only names the pieces the
// four files share. Not for use outside the journal.
#ifndef TULMORA_STORAGE_GX_JOURNAL_DETAIL_H
#define TULMORA_STORAGE_GX_JOURNAL_DETAIL_H

#include <sys/types.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "storage/file_handle.h"
#include "storage/gx_journal.h"
#include "storage/gx_page_cache.h"
#include "storage/ustring.h"

namespace gx_journal_detail {

constexpr std::uint64_t kGolden = 0x9E3779B97F4A7C15ULL;
constexpr char kHeaderMagic[8] = {'G', 'X', 'D', 'W', 'A', 'L', '0', '1'};
constexpr char kFrameMagic[4] = {'W', 'F', 'R', 'M'};
constexpr char kCommitMagic[4] = {'W', 'C', 'M', 'T'};
constexpr char kStartMagic[4] = {'W', 'S', 'T', 'A'};
constexpr std::uint64_t kFrameSeed = 4116;
constexpr std::uint64_t kPageSeed = 0x5041474546505232ULL;
constexpr std::uint64_t kSectorSeed = 0x534543544F523338ULL;

// Whether a header of this version records start states (fingerprints).
inline bool RecordsStartStates(std::uint32_t version) {
  return version == gxJournalVersion || version == gxJournalVersion2;
}

static_assert(gxJournalPageSize == gxPageSize, "journal frames hold whole cache pages");

inline std::uint64_t Mix(std::uint64_t v, std::uint64_t x) {
  v ^= x;
  v *= kGolden;
  v ^= v >> 29;
  return v;
}

// The finaliser of a page fingerprint's lanes.
inline std::uint64_t Finalise(std::uint64_t x) {
  x ^= x >> 30;
  x *= 0xBF58476D1CE4E5B9ULL;
  x ^= x >> 27;
  x *= 0x94D049BB133111EBULL;
  x ^= x >> 31;
  return x;
}

// A journal header as read back from the file.
struct HeaderInfo {
  std::uint32_t version = 0;
  std::uint32_t id = 0;
  std::uint32_t count = 0;
  std::uint64_t length = 0;
  unsigned char identity[gxJournalIdentitySize] = {};
  std::vector<std::string> paths;
  std::vector<std::uint64_t> start_sizes;  // version 2
  std::vector<gxFingerprint> starts;
};

enum class HeaderRead {
  kNone,     // no journal's magic: nothing to replay
  kDamaged,  // the magic, with a header that does not read whole
  kLater,    // a header that reads whole, of a version after this build's
  kValid,
};

using PageKey = std::pair<std::uint32_t, std::uint64_t>;
// The start-state fingerprints of a page's sectors (version 3).
using SectorPrints = std::array<std::uint64_t, gxJournalSectorsPerPage>;
// Frames of committed transactions, by (file index, page number), with the
// journal offset of their page data.
using PageTable = std::map<PageKey, std::uint64_t>;

struct ScanResult {
  int transactions = 0;
  PageTable committed;
  std::vector<std::int64_t> sizes;  // committed logical size of each file
  // Version 2: the start-state fingerprint of each page a committed
  // transaction recorded first, and the fingerprints of every image the
  // committed transactions gave each page (as far as the file's size after
  // its transaction reaches into it).
  std::map<PageKey, gxFingerprint> starts;
  std::map<PageKey, SectorPrints> start_sectors;
  struct Image {
    gxFingerprint fp;
    std::uint64_t data_offset;  // in the journal
  };
  std::map<PageKey, std::vector<Image>> images;
  // How far the committed frames of each file reach (the end of their last
  // page), and the size each file had before them where the header records
  // it (version 2: its start size).
  std::vector<std::uint64_t> reach;
  // The scan stopped at a damaged record of a transaction whose commit
  // record (or a later one's) lies intact beyond it (RecordsGoOnPast).
  bool damaged = false;
};

// Bytes of a record read at once: a start-state record is checked and read
// in pieces of this size, so that its claimed entry count never decides an
// allocation.
constexpr std::size_t kRecordPiece = 65536;
static_assert(kRecordPiece % 32 == 0, "pieces hold whole checksum blocks");

// The records as read back (gx_journal_records.cpp).
void Put32(std::vector<unsigned char>& out, std::uint32_t v);
void Put64(std::vector<unsigned char>& out, std::uint64_t v);
std::uint32_t FrameChecksum(const unsigned char* fields20, const unsigned char* data);
std::uint32_t CommitChecksum(const unsigned char* record, std::uint32_t n);
std::uint64_t SizeOf(gxFileHandle* h);
std::string JournalPathOf(const char* name);
std::string Shown(const std::string& name);
void SetReason(UString* reason, const std::string& text);
HeaderRead ReadJournalHeader(gxFileHandle* jf, std::uint64_t file_size, HeaderInfo& info);
bool ChecksumOfRange(gxFileHandle* jf, std::uint64_t offset, std::uint64_t length,
                     std::uint64_t seed, std::uint64_t& out);
void ScanRecords(gxFileHandle* jf, std::uint64_t file_size, const HeaderInfo& info,
                 ScanResult& result);
bool RecordsGoOnPast(gxFileHandle* jf, std::uint64_t file_size, const HeaderInfo& info,
                     std::uint64_t offset, std::uint32_t expected);
bool NameIsFile(const std::string& name, gxFileHandle* h);

// Everything a look at a journal finds.
struct Inspection {
  HeaderRead header = HeaderRead::kNone;
  HeaderInfo info;
  ScanResult scan;
  std::vector<int> target;   // the caller's file of each entry
  std::string expected[2];   // the caller's files, absolute
  // The caller's files as opened for the proof (null: not opened, or no
  // file there); a replay writes through these.
  gxFileHandle* files[2] = {nullptr, nullptr};
  // Entries a replay leaves alone (an index that did not prove).
  std::vector<bool> left;

  Inspection() = default;
  Inspection(const Inspection&) = delete;
  Inspection& operator=(const Inspection&) = delete;
  ~Inspection() { CloseFiles(); }

  void CloseFiles() {
    for (gxFileHandle*& h : files) {
      if (h != nullptr) gxFileClose(h);
      h = nullptr;
    }
  }
  // Back to what a new look holds (after a look given up half way).
  void Reset() {
    CloseFiles();
    header = HeaderRead::kNone;
    info = HeaderInfo();
    scan = ScanResult();
    target.clear();
    expected[0].clear();
    expected[1].clear();
    left.clear();
  }
};

// The proof (gx_journal_proof.cpp).
bool HoldsPage(gxFileHandle* file, unsigned char* scratch, const unsigned char* image,
               std::uint64_t at, std::uint64_t committed_size);
std::string LastComponent(const std::string& normal);
bool MapEntries(const HeaderInfo& info, const std::string expected_norm[2],
                std::vector<int>& target);
int ProveFile(gxFileHandle* jf, gxFileHandle* file, const std::string& path,
              std::uint32_t file_index, const HeaderInfo& info, const ScanResult& scan,
              bool& proven, std::string& reason);
int OpenForProof(const std::string& path, bool writable, gxFileHandle*& out,
                 std::string& reason);
bool EarlierJournalIsStale(gxFileHandle* jf, gxFileHandle* file, std::uint32_t i,
                           const ScanResult& scan);
int Inspect(gxFileHandle* jf, std::uint64_t file_size, const std::string& jname,
            const char* data_path, const char* index_path, bool for_replay,
            gxJournalFacts& facts, Inspection& in, std::string& reason);
int InspectGuarded(gxFileHandle* jf, std::uint64_t file_size, const std::string& jname,
                   const char* data_path, const char* index_path, bool check_private,
                   gxJournalFacts& facts, Inspection& in, std::string& reason);

}  // namespace gx_journal_detail

#endif  // TULMORA_STORAGE_GX_JOURNAL_DETAIL_H
