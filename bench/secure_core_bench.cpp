// The secure core's work on real v2 databases of 1,000 and 10,000 records
// (and 100,000 when TULMORA_BENCH_LARGE=1 is set), each record eight
// realistic fields, through the program's own save path: the database is
// registered for crash-safe saves with a change callback that rewrites the
// MAC when the write hook has marked it out of date, and after every change
// the MAC timer's pass runs once, as the application's 2-second timer would.
//
// Every figure is printed beside its floor, measured in the same run on the
// same bytes:
//   - raw AES-256-CBC + HMAC-SHA256 of the same cells (algorithms fetched
//     once, key set per call), for listing, opening and sealing cells;
//   - one HMAC-SHA256 pass over the data file, read in 1 MiB runs;
//   - one fsync of a 4 KiB write.
// The time column is wall time; on a machine shared with other work the
// processor-time counters are the steadier figures. Counters: cpu_ms (the
// measuring thread), all_cpu_ms (every thread: cells opened or sealed in
// batches spread over threads count there), floor_ms (wall), floor_cpu_ms,
// x_floor and x_floor_cpu (figure / floor), and for saves the fsyncs, MAC
// computations and journal commits per saved change. Cells: us_per_cell and
// floor_us are processor time.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <openssl/rand.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "securedb/crypto/crypto_init.h"
#include "securedb/crypto/crypto_random.h"
#include "securedb/crypto/crypto_labels.h"
#include "securedb/format/cell_batch.h"
#include "securedb/format/cell_text_cache.h"
#include "securedb/format/current_key.h"
#include "securedb/format/db_string.h"
#include "securedb/format/key_blob.h"
#include "securedb/format/record.h"
#include "securedb/format/record_texts.h"
#include "securedb/format/static_area.h"
#include "securedb/format/v2_header.h"
#include "securedb/saving/commit/crash_points.h"
#include "securedb/saving/commit/crash_safe_save.h"
#include "securedb/saving/integrity/database_mac.h"
#include "securedb/saving/integrity/integrity_check.h"
#include "securedb/saving/integrity/object_database_open.h"
#include "securedb/saving/integrity/open_records_pass.h"
#include "storage/file_handle.h"
#include "storage/gx_btree.h"
#include "storage/gx_object_database.h"
#include "storage/info_hog_key.h"
#include "storage/secure_buffer.h"
#include "storage/ustring.h"

namespace {

using Clock = std::chrono::steady_clock;
using Record = InfoHog<DBString>;
using RecordKey = InfoHogKey<DBString>;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Wall and processor time of a piece of work, in milliseconds.
// cpu is the measuring thread's processor time, all_cpu that of every
// thread of the process (work spread over threads counts in full there).
struct Span {
  double wall = 0;
  double cpu = 0;
  double all_cpu = 0;
  Span& operator+=(const Span& o) {
    wall += o.wall;
    cpu += o.cpu;
    all_cpu += o.all_cpu;
    return *this;
  }
};

double CpuMs();
double ProcessCpuMs();

class Stopwatch {
 public:
  Stopwatch() : wall_(Clock::now()), cpu_(CpuMs()), all_cpu_(ProcessCpuMs()) {}
  Span Elapsed() const {
    return Span{Ms(Clock::now() - wall_), CpuMs() - cpu_, ProcessCpuMs() - all_cpu_};
  }

 private:
  Clock::time_point wall_;
  double cpu_;
  double all_cpu_;
};

// This thread's processor time in milliseconds: the figures that a machine
// shared with other work still measures fairly (fsync waits are not in it).
double CpuMs() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// The whole process's processor time in milliseconds.
double ProcessCpuMs() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

bool EnsureCrypto() {
  if (CryptoLibraryContext() != nullptr) return true;
  UString reason;
  if (InitCrypto(kCryptoModeNoFips, reason) == 1) return true;
  std::fprintf(stderr, "crypto: %s\n", reason.c_str());
  return false;
}

SecureBuffer BenchKey() {
  unsigned char master[32];
  unsigned char id[16];
  for (int i = 0; i < 32; ++i) master[i] = static_cast<unsigned char>(0x31 + 7 * i);
  for (int i = 0; i < 16; ++i) id[i] = static_cast<unsigned char>(0x40 + i);
  SecureBuffer key;
  BuildKeyBlob(master, id, key);
  return key;
}

// ---------------------------------------------------------------------------
// Counting through the existing hooks: fsyncs through the file layer's fault
// hook (which lets every operation go ahead), journal commits through the
// save step hook.

long g_fsyncs = 0;
long g_commits = 0;

int CountFlushes(gxFileFaultOperation op, int, std::uint64_t, std::size_t) {
  if (op == gxFileFaultFlush) ++g_fsyncs;
  return 0;
}

void CountCommits(const char* step) {
  if (std::strcmp(step, kStepSaveCommitted) == 0) ++g_commits;
}

// ---------------------------------------------------------------------------
// Realistic field texts, the same for every run.

class Texts {
 public:
  explicit Texts(std::uint32_t seed) : x_(seed * 2654435761u + 1) {}
  std::string Word(const char* const* words, int n) { return words[Next() % n]; }
  std::string Chars(int n, const char* alphabet) {
    std::string s;
    const std::size_t k = std::strlen(alphabet);
    for (int i = 0; i < n; ++i) s += alphabet[Next() % k];
    return s;
  }
  std::uint32_t Next() {
    x_ = x_ * 1103515245u + 12345u;
    return x_ >> 8;
  }

 private:
  std::uint32_t x_;
};

const char* const kNames[] = {"Online banking", "Mail account",  "Work VPN",     "Cloud storage",
                              "Shop login",     "Phone carrier", "Insurance",    "Tax office",
                              "Streaming",      "Router admin",  "Health portal", "Travel club"};
const char* const kHosts[] = {"bank", "mail", "vpn", "cloud", "shop", "phone", "insure", "tax"};
constexpr char kPasswordChars[] =
    "abcdefghijkmnopqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789!#$%&*+-=?@";
constexpr char kLower[] = "abcdefghijklmnopqrstuvwxyz";

// The eight fields of record i: title about 24 characters, user name,
// password 16, previous password 16, security questions, account
// information, link about 45, notes about 100.
std::vector<std::string> RecordFields(long i, std::uint32_t salt = 0) {
  Texts t(static_cast<std::uint32_t>(i) + salt * 7919u);
  char number[24];
  std::snprintf(number, sizeof number, "%06ld", i);
  std::vector<std::string> f(8);
  f[0] = t.Word(kNames, 12) + " " + number + " " + t.Chars(3, kLower);
  f[1] = t.Chars(6, kLower) + "." + t.Chars(5, kLower) + "@mail.org";
  f[2] = t.Chars(16, kPasswordChars);
  f[3] = t.Chars(16, kPasswordChars);
  f[4] = "First pet: " + t.Chars(7, kLower) + "; school: " + t.Chars(9, kLower);
  f[5] = "Customer no. " + std::to_string(t.Next() % 100000000) + ", branch " + t.Chars(4, kLower);
  f[6] = "https://www." + t.Word(kHosts, 8) + "-" + t.Chars(6, kLower) + ".example.com/login?id=" +
         std::to_string(t.Next() % 100000);
  f[7] = "Opened " + std::to_string(2000 + t.Next() % 25) + ". Card ends " +
         std::to_string(1000 + t.Next() % 9000) + ". Call " + t.Chars(10, "0123456789") +
         " for questions; the PIN letter came by post. " + t.Chars(20, kLower);
  return f;
}

// ---------------------------------------------------------------------------
// Floors.

// Raw v2 cell work: AES-256-CBC and HMAC-SHA256 over the same bytes as a
// cell seal or opening, with the algorithms fetched once.
class RawCells {
 public:
  explicit RawCells(const SecureBuffer& blob) : blob_(blob) {
    cipher_ = EVP_CIPHER_fetch(CryptoLibraryContext(), "AES-256-CBC", nullptr);
    mac_ = EVP_MAC_fetch(CryptoLibraryContext(), "HMAC", nullptr);
    cctx_ = EVP_CIPHER_CTX_new();
    mctx_ = mac_ != nullptr ? EVP_MAC_CTX_new(mac_) : nullptr;
  }
  ~RawCells() {
    EVP_MAC_CTX_free(mctx_);
    EVP_MAC_free(mac_);
    EVP_CIPHER_CTX_free(cctx_);
    EVP_CIPHER_free(cipher_);
  }
  RawCells(const RawCells&) = delete;
  RawCells& operator=(const RawCells&) = delete;

  // Opens the seal of a cell (bytes 4.. of its 355); false when it fails.
  bool Open(const unsigned char* cell) {
    const std::uint32_t n = static_cast<std::uint32_t>(cell[0]) | (cell[1] << 8);
    const unsigned char* sealed = cell + 4;
    if (n < 68 || n > 351) return false;
    unsigned char tag[32];
    if (!Tag(sealed + 4, n - 36, tag) || CRYPTO_memcmp(tag, sealed + n - 32, 32) != 0) return false;
    int l1 = 0, l2 = 0;
    return EVP_DecryptInit_ex2(cctx_, cipher_, KeyBlobSubKey(blob_, 1), sealed + 4, nullptr) == 1 &&
           EVP_DecryptUpdate(cctx_, out_, &l1, sealed + 20, static_cast<int>(n - 52)) == 1 &&
           EVP_DecryptFinal_ex(cctx_, out_ + l1, &l2) == 1;
  }

  // Seals length bytes (a compressed text's length) as a cell would.
  bool Seal(const unsigned char* plain, int length) {
    unsigned char* iv = sealed_ + 4;
    if (RAND_bytes_ex(CryptoLibraryContext(), iv, 16, 0) != 1) return false;
    int l1 = 0, l2 = 0;
    if (EVP_EncryptInit_ex2(cctx_, cipher_, KeyBlobSubKey(blob_, 1), iv, nullptr) != 1 ||
        EVP_EncryptUpdate(cctx_, sealed_ + 20, &l1, plain, length) != 1 ||
        EVP_EncryptFinal_ex(cctx_, sealed_ + 20 + l1, &l2) != 1)
      return false;
    return Tag(iv, static_cast<std::size_t>(16 + l1 + l2), sealed_ + 20 + l1 + l2);
  }

 private:
  bool Tag(const unsigned char* data, std::size_t len, unsigned char* out) {
    char digest[] = "SHA256";
    OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                           OSSL_PARAM_construct_end()};
    std::size_t out_len = 0;
    return EVP_MAC_init(mctx_, KeyBlobSubKey(blob_, 2), 32, params) == 1 &&
           EVP_MAC_update(mctx_,
                          reinterpret_cast<const unsigned char*>(crypto_labels::kFieldMacDomain),
                          sizeof(crypto_labels::kFieldMacDomain)) == 1 &&
           EVP_MAC_update(mctx_, data, len) == 1 && EVP_MAC_final(mctx_, out, &out_len, 32) == 1;
  }

  const SecureBuffer& blob_;
  EVP_CIPHER* cipher_ = nullptr;
  EVP_MAC* mac_ = nullptr;
  EVP_CIPHER_CTX* cctx_ = nullptr;
  EVP_MAC_CTX* mctx_ = nullptr;
  unsigned char out_[400];
  unsigned char sealed_[400];
};

// One HMAC-SHA256 pass over a file read in 1 MiB runs.
Span HmacPass(const std::string& path, const SecureBuffer& key) {
  Stopwatch watch;
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Span{};
  std::vector<unsigned char> buf(1 << 20);
  EVP_MAC* mac = EVP_MAC_fetch(CryptoLibraryContext(), "HMAC", nullptr);
  EVP_MAC_CTX* ctx = EVP_MAC_CTX_new(mac);
  char digest[] = "SHA256";
  OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                         OSSL_PARAM_construct_end()};
  EVP_MAC_init(ctx, KeyBlobSubKey(key, KeyBlob::kDatabaseMacKey), 32, params);
  for (;;) {
    ssize_t n = read(fd, buf.data(), buf.size());
    if (n <= 0) break;
    EVP_MAC_update(ctx, buf.data(), static_cast<std::size_t>(n));
  }
  unsigned char out[32];
  std::size_t out_len = 0;
  EVP_MAC_final(ctx, out, &out_len, sizeof out);
  EVP_MAC_CTX_free(ctx);
  EVP_MAC_free(mac);
  close(fd);
  return watch.Elapsed();
}

// One fsync after a 4 KiB write beside the database; milliseconds.
double FsyncMs(const std::string& dir) {
  const std::string path = dir + "/fsync-floor";
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return 0;
  unsigned char page[4096];
  std::memset(page, 0x5A, sizeof page);
  double best = 1e9;
  for (int i = 0; i < 5; ++i) {
    page[0] = static_cast<unsigned char>(i);
    Stopwatch watch;
    if (pwrite(fd, page, sizeof page, 0) != static_cast<ssize_t>(sizeof page)) break;
    fsync(fd);
    const Span span = watch.Elapsed();
    if (span.wall < best) best = span.wall;
  }
  close(fd);
  unlink(path.c_str());
  return best;
}

// ---------------------------------------------------------------------------
// A document as the program keeps one: its store and key, the MAC-out-of-date
// mark that the data file's write hook sets, and the MAC update that the save
// callback and the MAC timer run.

struct BenchDocument {
  std::string dir;
  std::string data_path;
  std::string index_path;
  SecureBuffer key;
  std::unique_ptr<gxObjectDatabase> store;
  bool mac_out_of_date = false;
  long mac_writes = 0;
  Span mac;  // time spent on MACs, for figures taken outside them
  long records = 0;
  std::vector<std::int64_t> addresses;  // a few live records, for changes
};

void OnDatabaseWritten(void* document) {
  static_cast<BenchDocument*>(document)->mac_out_of_date = true;
}

int UpdateDatabaseMac(BenchDocument* d) {
  if (!d->mac_out_of_date || !d->store) return 0;
  Stopwatch watch;
  d->store->Flush();
  UString message;
  const int rc = WriteDatabaseMAC(d->store->DataFile(), d->key, message);
  d->mac += watch.Elapsed();
  ++d->mac_writes;
  d->mac_out_of_date = false;
  if (rc != 0) std::fprintf(stderr, "MAC: %s\n", message.c_str());
  return rc;
}

int NotifyDatabaseChanged(void* document) {
  return UpdateDatabaseMac(static_cast<BenchDocument*>(document));
}

bool OpenDocument(BenchDocument& d) {
  UString error;
  d.store.reset(OpenObjectDatabase(d.data_path.c_str(), d.index_path.c_str(), gxDBASE_READWRITE,
                                   error));
  if (!d.store) {
    std::fprintf(stderr, "open: %s\n", error.c_str());
    return false;
  }
  UString lock_error;
  if (RegisterOpenDatabase(d.store.get(), d.data_path.c_str(), NotifyDatabaseChanged, &d,
                           &lock_error) != 0) {
    std::fprintf(stderr, "register: %s\n", lock_error.c_str());
  }
  d.store->DataFile()->SetChangeCallback(OnDatabaseWritten, &d);
  d.mac_out_of_date = false;
  SetCurrentDatabaseKey(d.key);
  SetCellCompareIgnoreCase(true);
  return true;
}

void CloseDocument(BenchDocument& d) {
  if (!d.store) return;
  UpdateDatabaseMac(&d);
  UnregisterOpenDatabase(d.store.get());
  d.store->Close();
  d.store.reset();
}

// Seals the eight fields of record i into r.
bool FillRecord(Record& r, long i, std::uint32_t salt = 0) {
  const std::vector<std::string> f = RecordFields(i, salt);
  for (unsigned k = 0; k < 8; ++k) {
    if (SetRecordFieldText(r, k, f[k].c_str(), static_cast<std::uint32_t>(f[k].size())) != 1)
      return false;
  }
  return true;
}

// Seals the fields of records first .. first + count - 1 in one batch spread
// over threads (cell_batch.h) into cells (8 cells per record).
bool SealRecordsInBatch(long first, long count, const SecureBuffer& key,
                        std::vector<unsigned char>& cells) {
  std::vector<std::string> texts;
  texts.reserve(static_cast<std::size_t>(count) * 8);
  for (long i = first; i < first + count; ++i) {
    for (std::string& f : RecordFields(i)) texts.push_back(std::move(f));
  }
  const std::size_t n = texts.size();
  std::vector<const char*> at(n);
  std::vector<std::uint32_t> lengths(n);
  for (std::size_t k = 0; k < n; ++k) {
    at[k] = texts[k].c_str();
    lengths[k] = static_cast<std::uint32_t>(texts[k].size());
  }
  std::vector<int> whole(n), errors(n);
  cells.resize(n * kCellSize);
  SealCellBatch(at.data(), lengths.data(), n, key, cells.data(), whole.data(), errors.data());
  for (std::size_t k = 0; k < n; ++k) {
    if (whole[k] != 1) return false;
  }
  return true;
}

// A new v2 database of n records written in one save, as the program creates
// and fills one; the time of the save (records sealed and written, MAC and
// commit), its wall time negative on failure. With batch the fields of 2,048
// records at a time are sealed in one batch spread over threads before those
// records are written.
Span CreateDatabase(BenchDocument& d, long n, bool batch = false) {
  const Span failed{-1, -1, -1};
  std::filesystem::remove_all(d.dir);
  std::filesystem::create_directories(d.dir);
  d.data_path = d.dir + "/vault.ehd";
  d.index_path = d.dir + "/vault.ehx";
  if (!OpenDocument(d)) return failed;
  gxDatabase* data = d.store->DataFile();
  {
    std::vector<unsigned char> fill(kStaticAreaSize);
    RandomBytes(fill.data(), static_cast<int>(fill.size()));
    V2Header header;
    header.InitNew();
    RandomBytes(header.salt, static_cast<int>(sizeof header.salt));
    std::memcpy(header.database_id, KeyBlobDatabaseId(d.key), sizeof header.database_id);
    ComputeKeyCheckValue(d.key, header.key_check);
    BeginDatabaseSave(data);
    SaveScope scope(data);
    data->Write(fill.data(), fill.size(), StaticFileOffset(*data, 0));
    WriteV2Header(data, header);
  }
  UpdateDatabaseMac(&d);
  Stopwatch watch;
  BeginDatabaseSave(data);
  {
    SaveScope scope(data);
    constexpr long kChunk = 2048;
    std::vector<unsigned char> cells;
    for (long i = 0; i < n; ++i) {
      if (batch && i % kChunk == 0 &&
          !SealRecordsInBatch(i, std::min(kChunk, n - i), d.key, cells)) {
        std::fprintf(stderr, "records from %ld not sealed\n", i);
        return failed;
      }
      Record r(d.store.get(), 8);
      bool filled = true;
      if (batch) {
        const unsigned char* cell =
            cells.data() + static_cast<std::size_t>(i % kChunk) * 8 * kCellSize;
        for (unsigned k = 0; k < 8 && filled; ++k) {
          filled = r.SetField(k, cell + k * kCellSize, kCellSize) == 1;
        }
      } else {
        filled = FillRecord(r, i);
      }
      if (!filled || r.Write() != 0) {
        std::fprintf(stderr, "record %ld not written\n", i);
        return failed;
      }
      if (d.addresses.size() < 16 && i % (n / 16 + 1) == 0) d.addresses.push_back(r.ObjectAddress());
    }
    if (scope.End() != 0) {
      std::fprintf(stderr, "save: %s\n", GetSaveErrorText().c_str());
      return failed;
    }
  }
  UpdateDatabaseMac(&d);
  const Span span = watch.Elapsed();
  d.records = n;
  return span;
}

// The benchmark database of n records, made once per size and kept open.
std::map<long, std::unique_ptr<BenchDocument>>& Documents() {
  static std::map<long, std::unique_ptr<BenchDocument>> docs;
  return docs;
}

std::string BaseDir() {
  static std::string dir;
  if (dir.empty()) {
    char tmpl[] = "/tmp/tulmora-core-bench-XXXXXX";
    if (mkdtemp(tmpl) != nullptr) dir = tmpl;
    // Made before the handler is registered, so that they are destroyed
    // after it has run.
    Documents();
    OpenDatabaseCount();
    std::atexit([] {
      for (auto& kv : Documents()) CloseDocument(*kv.second);
      std::filesystem::remove_all(dir);
    });
  }
  return dir;
}

BenchDocument* Document(long n) {
  auto& docs = Documents();
  auto it = docs.find(n);
  if (it != docs.end()) {
    SetCurrentDatabaseKey(it->second->key);
    SetCellCompareIgnoreCase(true);
    return it->second.get();
  }
  std::unique_ptr<BenchDocument> d(new BenchDocument);
  d->dir = BaseDir() + "/n" + std::to_string(n);
  d->key = BenchKey();
  if (CreateDatabase(*d, n).wall < 0) return nullptr;
  return (docs[n] = std::move(d)).get();
}

bool Skip(benchmark::State& state, long n) {
  if (!EnsureCrypto()) {
    state.SkipWithError("cannot start the cryptography");
    return true;
  }
  if (n >= 100000) {
    const char* large = std::getenv("TULMORA_BENCH_LARGE");
    if (large == nullptr || std::strcmp(large, "1") != 0) {
      state.SkipWithError("set TULMORA_BENCH_LARGE=1 for 100,000 records");
      return true;
    }
  }
  return false;
}

// Counters of a figure (the total of its iterations) beside its floor:
// cpu_ms and floor_cpu_ms are processor time, floor_ms wall time (the
// benchmark's own time column is wall time too); x_floor compares wall
// times, x_floor_cpu processor times.
void Report(benchmark::State& state, const Span& total, const Span& floor, long iterations) {
  const double n = static_cast<double>(iterations);
  state.counters["cpu_ms"] = total.cpu / n;
  state.counters["all_cpu_ms"] = total.all_cpu / n;
  state.counters["floor_ms"] = floor.wall;
  state.counters["floor_cpu_ms"] = floor.cpu;
  state.counters["x_floor"] = floor.wall > 0 ? total.wall / n / floor.wall : 0;
  state.counters["x_floor_cpu"] = floor.cpu > 0 ? total.cpu / n / floor.cpu : 0;
}

// Walks index 0 in order; calls visit with each key. The number of keys.
template <class Visit>
long WalkTitles(gxObjectDatabase* store, Visit visit) {
  gxBtree* tree = store->Index(0);
  RecordKey key;
  RecordKey compare;
  long n = 0;
  for (int ok = tree->FindFirst(key, 1); ok == 1; ok = tree->FindNext(key, compare)) {
    visit(key);
    ++n;
  }
  return n;
}

// The floor of opening every field of every record: the same cells, in
// index order, through the raw cipher and MAC alone.
Span RawOpenEveryCell(BenchDocument* d) {
  std::vector<unsigned char> cells;
  WalkTitles(d->store.get(), [&](RecordKey& k) {
    Record r(d->store.get(), 8);
    r.ReadAt(k.ObjectAddress());
    for (unsigned i = 0; i < 8; ++i)
      cells.insert(cells.end(), r.Field(i)->data(), r.Field(i)->data() + kCellSize);
  });
  RawCells raw(d->key);
  Stopwatch floor_watch;
  for (std::size_t at = 0; at < cells.size(); at += kCellSize) raw.Open(cells.data() + at);
  return floor_watch.Elapsed();
}

// ---------------------------------------------------------------------------
// The table's work.

// List every title in index order (each title opened once for the grid).
void BM_ListTitles(benchmark::State& state) {
  const long n = state.range(0);
  if (Skip(state, n)) return;
  BenchDocument* d = Document(n);
  if (d == nullptr) return state.SkipWithError("no database");
  // Floor: the raw opening of the same title cells.
  std::vector<DBString> titles;
  WalkTitles(d->store.get(), [&](RecordKey& k) { titles.push_back(k.Cell()); });
  RawCells raw(d->key);
  Stopwatch floor_watch;
  for (const DBString& c : titles) raw.Open(c.data());
  const Span floor = floor_watch.Elapsed();

  Span total;
  char text[kCellSize + 1];
  for (auto _ : state) {
    Stopwatch watch;
    const long listed =
        WalkTitles(d->store.get(), [&](RecordKey& k) { k.Cell().GetString(text); });
    const Span span = watch.Elapsed();
    if (listed != n) return state.SkipWithError("the walk missed titles");
    state.SetIterationTime(span.wall / 1000.0);
    total += span;
  }
  Report(state, total, floor, state.iterations());
}

// Open every field of every record, in index order.
void BM_OpenAllFields(benchmark::State& state) {
  const long n = state.range(0);
  if (Skip(state, n)) return;
  BenchDocument* d = Document(n);
  if (d == nullptr) return state.SkipWithError("no database");
  const Span floor = RawOpenEveryCell(d);

  Span total;
  for (auto _ : state) {
    Stopwatch watch;
    long opened = 0;
    SecureBuffer text;
    WalkTitles(d->store.get(), [&](RecordKey& k) {
      Record r(d->store.get(), 8);
      if (r.ReadAt(k.ObjectAddress()) != 1) return;
      for (unsigned i = 0; i < 8; ++i) opened += GetRecordFieldText(r, i, text) == kCellHasText;
    });
    const Span span = watch.Elapsed();
    if (opened != 8 * n) return state.SkipWithError("fields did not open");
    state.SetIterationTime(span.wall / 1000.0);
    total += span;
  }
  Report(state, total, floor, state.iterations());
}

// Open every field of every record, in index order, through RecordTexts:
// the records read in file order and their cells opened in batches spread
// over threads.
void BM_OpenAllFieldsBatch(benchmark::State& state) {
  const long n = state.range(0);
  if (Skip(state, n)) return;
  BenchDocument* d = Document(n);
  if (d == nullptr) return state.SkipWithError("no database");
  const Span floor = RawOpenEveryCell(d);

  Span total;
  for (auto _ : state) {
    Stopwatch watch;
    std::vector<std::int64_t> order;
    order.reserve(static_cast<std::size_t>(n));
    WalkTitles(d->store.get(), [&](RecordKey& k) { order.push_back(k.ObjectAddress()); });
    RecordTexts texts;
    texts.Read(d->store.get(), order.data(), order.size(), 8, d->key);
    long opened = 0;
    const char* text = nullptr;
    std::uint32_t length = 0;
    for (long row = 0; row < texts.RowCount(); ++row) {
      for (unsigned i = 0; i < 8; ++i) {
        opened += texts.Field(row, i, &text, &length) == kCellHasText;
      }
    }
    const Span span = watch.Elapsed();
    if (opened != 8 * n) return state.SkipWithError("fields did not open");
    state.SetIterationTime(span.wall / 1000.0);
    total += span;
  }
  Report(state, total, floor, state.iterations());
}

// One saved change (add, change or delete one record, in turn) with its MAC,
// the MAC timer's pass included.
void BM_SaveOneChange(benchmark::State& state) {
  const long n = state.range(0);
  if (Skip(state, n)) return;
  BenchDocument* d = Document(n);
  if (d == nullptr) return state.SkipWithError("no database");
  Span floor = HmacPass(d->data_path, d->key);
  floor.wall += FsyncMs(d->dir);
  gxDatabase* data = d->store->DataFile();

  gxFileSetFaultHook(CountFlushes);
  SaveStepHook previous = SetSaveStepHook(CountCommits);
  g_fsyncs = 0;
  g_commits = 0;
  const long macs_before = d->mac_writes;
  Span total;
  long changes = 0;
  std::int64_t added = 0;
  for (auto _ : state) {
    const int kind = static_cast<int>(changes % 3);  // add, change, delete
    Stopwatch watch;
    BeginDatabaseSave(data);
    int ok = 0;
    {
      SaveScope scope(data);
      if (kind == 0) {
        Record r(d->store.get(), 8);
        ok = FillRecord(r, 900000000L + changes) && r.Write() == 0;
        added = r.ObjectAddress();
      } else if (kind == 1) {
        Record stored(d->store.get(), 8);
        Record wanted(d->store.get(), 8);
        ok = stored.ReadAt(added) == 1 && wanted.CopyFrom(stored, 1) == 1 &&
             SetRecordFieldText(wanted, 2, "n3w-Passw0rd!x42") == 1 &&
             stored.ChangeObject(wanted, 1) == 1;
      } else {
        Record r(d->store.get(), 8);
        ok = r.ReadAt(added) == 1 && r.Delete() == 1;
      }
      if (scope.End() != 0) ok = 0;
    }
    UpdateDatabaseMac(d);  // the MAC timer's pass
    const Span span = watch.Elapsed();
    if (!ok) {
      SetSaveStepHook(previous);
      gxFileSetFaultHook(nullptr);
      return state.SkipWithError("the change failed");
    }
    state.SetIterationTime(span.wall / 1000.0);
    total += span;
    ++changes;
  }
  SetSaveStepHook(previous);
  gxFileSetFaultHook(nullptr);
  Report(state, total, floor, state.iterations());
  const double c = static_cast<double>(changes);
  state.counters["fsyncs"] = g_fsyncs / c;
  state.counters["macs"] = static_cast<double>(d->mac_writes - macs_before) / c;
  state.counters["commits"] = g_commits / c;
}

// The first change after a database was opened: its save begins the
// journal, whose header records the start size and fingerprint of the data
// and index files (every page of both read and hashed once), then commits
// as every save does. The database is closed and opened again (untimed)
// before each change; what the user waits for is the change alone.
void BM_FirstSaveAfterOpen(benchmark::State& state) {
  const long n = state.range(0);
  if (Skip(state, n)) return;
  BenchDocument* d = Document(n);
  if (d == nullptr) return state.SkipWithError("no database");
  Span total;
  long changes = 0;
  double bytes = 0;
  for (auto _ : state) {
    CloseDocument(*d);
    if (!OpenDocument(*d)) return state.SkipWithError("cannot open the database again");
    gxDatabase* data = d->store->DataFile();
    bytes = static_cast<double>(std::filesystem::file_size(d->data_path) +
                                std::filesystem::file_size(d->index_path));
    Stopwatch watch;
    int ok = 0;
    BeginDatabaseSave(data);
    {
      SaveScope scope(data);
      Record r(d->store.get(), 8);
      ok = FillRecord(r, 950000000L + changes) && r.Write() == 0;
      if (scope.End() != 0) ok = 0;
    }
    UpdateDatabaseMac(d);
    const Span span = watch.Elapsed();
    if (!ok) return state.SkipWithError("the change failed");
    state.SetIterationTime(span.wall / 1000.0);
    total += span;
    ++changes;
  }
  Report(state, total, Span{}, state.iterations());
  state.counters["file_mb"] = bytes / 1048576.0;
}

// What opening a database for the grid asks of the core: the integrity
// check, every record's cells in index order, and the index check.
void BM_OpenForGrid(benchmark::State& state) {
  const long n = state.range(0);
  if (Skip(state, n)) return;
  BenchDocument* d = Document(n);
  if (d == nullptr) return state.SkipWithError("no database");
  Span floor = HmacPass(d->data_path, d->key);
  floor += RawOpenEveryCell(d);

  Span total;
  for (auto _ : state) {
    Stopwatch watch;
    UString message;
    const int intact = CheckDatabaseIntegrity(d->store.get(), d->key, message);
    long loaded = 0;
    SecureBuffer text;
    WalkTitles(d->store.get(), [&](RecordKey& k) {
      Record r(d->store.get(), 8);
      if (r.ReadAt(k.ObjectAddress()) != 1) return;
      for (unsigned i = 0; i < 8; ++i) GetRecordFieldText(r, i, text);
      ++loaded;
    });
    long checked = 0, mismatches = 0;
    const int consistent = CheckIndexConsistency(d->store.get(), d->key, checked, mismatches);
    const Span span = watch.Elapsed();
    if (intact != 0 || loaded != n || consistent != 1 || checked != n)
      return state.SkipWithError("the open found the database damaged");
    state.SetIterationTime(span.wall / 1000.0);
    total += span;
  }
  Report(state, total, floor, state.iterations());
}

// The same work through the program's road: one walk (OpenRecordsPass) for
// the integrity check, every record's cells in index order and the index
// check.
void BM_OpenForGridOnePass(benchmark::State& state) {
  const long n = state.range(0);
  if (Skip(state, n)) return;
  BenchDocument* d = Document(n);
  if (d == nullptr) return state.SkipWithError("no database");
  Span floor = HmacPass(d->data_path, d->key);
  floor += RawOpenEveryCell(d);

  Span total;
  for (auto _ : state) {
    Stopwatch watch;
    UString message;
    OpenRecordsPass pass;
    const int intact = pass.Run(d->store.get(), d->key, message);
    long loaded = 0;
    std::uint32_t length = 0;
    for (long row = 0; row < pass.RowCount(); ++row) {
      if (!pass.RowReads(row)) break;
      for (unsigned i = 0; i < 8; ++i) pass.FieldText(row, i, &length);
      ++loaded;
    }
    pass.DropRows();
    long checked = 0, mismatches = 0;
    const int consistent = pass.IndexConsistency(d->store.get(), d->key, checked, mismatches);
    const Span span = watch.Elapsed();
    if (intact != 0 || loaded != n || consistent != 1 || checked != n ||
        !pass.AnswersIndexCheck(d->store.get()))
      return state.SkipWithError("the open found the database damaged");
    state.SetIterationTime(span.wall / 1000.0);
    total += span;
  }
  Report(state, total, floor, state.iterations());
}

// Adding a record whose block reuses the block of a record just deleted,
// with the freed block at the start, middle or end of the data file
// (range(1) = 0, 1, 2: the block of record #n/100, #n/2, #99n/100 in file
// order). The database is closed and opened again first, as a session
// starts. Each iteration deletes that record in one save (not timed) and
// adds a new one in the next save, which must land on the freed block; the
// figure is the add's save without the MAC rewrite its end runs (the MAC
// pass over the whole file grows with the file by its nature). Counters:
// mac_ms (the MAC time taken out), open_ms (opening the pair again).
void BM_AddReusingFreedBlock(benchmark::State& state) {
  const long n = state.range(0);
  const long where = state.range(1);
  if (Skip(state, n)) return;
  BenchDocument* d = Document(n);
  if (d == nullptr) return state.SkipWithError("no database");
  CloseDocument(*d);
  const auto open_start = Clock::now();
  if (!OpenDocument(*d)) return state.SkipWithError("the database did not open again");
  const double open_ms = Ms(Clock::now() - open_start);

  std::vector<std::int64_t> order;
  WalkTitles(d->store.get(), [&](RecordKey& k) { order.push_back(k.ObjectAddress()); });
  std::sort(order.begin(), order.end());
  if (static_cast<long>(order.size()) != d->records) return state.SkipWithError("records missing");
  const long pick = where == 0 ? n / 100 : where == 1 ? n / 2 : n * 99 / 100;
  std::int64_t address = order[static_cast<std::size_t>(pick)];
  gxDatabase* data = d->store->DataFile();

  Span total;
  Span mac_total;
  static long serial = 0;  // titles stay unique over every run
  for (auto _ : state) {
    {
      BeginDatabaseSave(data);
      SaveScope scope(data);
      Record r(d->store.get(), 8);
      if (r.ReadAt(address) != 1 || r.Delete() != 1 || scope.End() != 0) {
        return state.SkipWithError("the delete failed");
      }
    }
    UpdateDatabaseMac(d);
    const Span mac_before = d->mac;
    Stopwatch watch;
    std::int64_t added = 0;
    {
      BeginDatabaseSave(data);
      SaveScope scope(data);
      Record r(d->store.get(), 8);
      if (!FillRecord(r, 800000000L + serial++) || r.Write() != 0 || scope.End() != 0) {
        return state.SkipWithError("the add failed");
      }
      added = r.ObjectAddress();
    }
    UpdateDatabaseMac(d);
    Span span = watch.Elapsed();
    const Span mac{d->mac.wall - mac_before.wall, d->mac.cpu - mac_before.cpu,
                   d->mac.all_cpu - mac_before.all_cpu};
    span.wall -= mac.wall;
    span.cpu -= mac.cpu;
    mac_total += mac;
    if (added != address) return state.SkipWithError("the freed block was not reused");
    state.SetIterationTime(span.wall / 1000.0);
    total += span;
  }
  state.counters["cpu_ms"] = total.cpu / static_cast<double>(state.iterations());
  state.counters["mac_ms"] = mac_total.wall / static_cast<double>(state.iterations());
  state.counters["open_ms"] = open_ms;
  state.SetLabel(where == 0 ? "start" : where == 1 ? "middle" : "end");
}

// Create n records in one save (a new database each time); with a second
// argument of 1 the fields are sealed in batches spread over threads.
void BM_CreateInOneSave(benchmark::State& state) {
  const long n = state.range(0);
  const bool batch = state.range(1) == 1;
  if (Skip(state, n)) return;
  Span total;
  Span floor;
  for (auto _ : state) {
    BenchDocument d;
    d.dir = BaseDir() + "/create" + std::to_string(n);
    d.key = BenchKey();
    const Span span = CreateDatabase(d, n, batch);
    if (span.wall < 0) return state.SkipWithError("the database was not created");
    state.SetIterationTime(span.wall / 1000.0);
    total += span;
    if (floor.cpu == 0) {
      // Raw sealing of the same compressed texts, one HMAC pass, one fsync.
      RawCells raw(d.key);
      std::vector<SecureBuffer> packed;
      for (long i = 0; i < n; ++i) {
        for (const std::string& f : RecordFields(i)) {
          packed.emplace_back();
          CompressText(f.c_str(), static_cast<std::uint32_t>(f.size()), packed.back());
        }
      }
      Stopwatch floor_watch;
      for (const SecureBuffer& p : packed) raw.Seal(p.data(), static_cast<int>(p.length()) + 4);
      floor = floor_watch.Elapsed();
      floor += HmacPass(d.data_path, d.key);
      floor.wall += FsyncMs(d.dir);
    }
    CloseDocument(d);
    std::filesystem::remove_all(d.dir);
  }
  Report(state, total, floor, state.iterations());
}

// Seal and open one cell of a typical field, beside the raw work.
void BM_CellSealOpen(benchmark::State& state) {
  if (!EnsureCrypto()) return state.SkipWithError("cannot start the cryptography");
  const bool seal = state.range(0) == 0;
  const SecureBuffer key = BenchKey();
  const std::string text = RecordFields(7)[0];
  constexpr int kBatch = 2000;
  DBString cell;
  int error = 0;
  cell.Encrypt(key, error, text.c_str());
  SecureBuffer packed;
  CompressText(text.c_str(), static_cast<std::uint32_t>(text.size()), packed);
  // Openings are measured on distinct cells, each opened once per
  // iteration, with the cache of opened texts emptied before.
  std::vector<DBString> cells(kBatch);
  for (DBString& c : cells) c.Encrypt(key, error, text.c_str());
  RawCells raw(key);
  Stopwatch floor_watch;
  for (int i = 0; i < kBatch; ++i) {
    if (seal) {
      raw.Seal(packed.data(), static_cast<int>(packed.length()) + 4);
    } else {
      raw.Open(cells[static_cast<std::size_t>(i)].data());
    }
  }
  const double floor_us = floor_watch.Elapsed().cpu * 1000.0 / kBatch;
  double total_us = 0;
  SecureBuffer opened;
  for (auto _ : state) {
    state.PauseTiming();
    DropCellTextCache();
    state.ResumeTiming();
    Stopwatch watch;
    for (int i = 0; i < kBatch; ++i) {
      if (seal) {
        cell.Encrypt(key, error, text.c_str());
      } else {
        cells[static_cast<std::size_t>(i)].Decrypt(key, error, opened);
      }
    }
    const Span span = watch.Elapsed();
    state.SetIterationTime(span.wall / 1000.0);
    total_us += span.cpu * 1000.0 / kBatch;
  }
  const double per = total_us / static_cast<double>(state.iterations());
  state.counters["us_per_cell"] = per;
  state.counters["floor_us"] = floor_us;
  state.counters["x_floor"] = floor_us > 0 ? per / floor_us : 0;
  state.SetLabel(seal ? "seal" : "open");
}

BENCHMARK(BM_CreateInOneSave)->ArgsProduct({{1000, 10000, 100000}, {0, 1}})->Iterations(1)
    ->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListTitles)->Arg(1000)->Arg(10000)->Arg(100000)->Iterations(3)
    ->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenAllFields)->Arg(1000)->Arg(10000)->Arg(100000)->Iterations(3)
    ->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenAllFieldsBatch)->Arg(1000)->Arg(10000)->Arg(100000)->Iterations(3)
    ->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FirstSaveAfterOpen)->Arg(1000)->Arg(10000)->Arg(100000)->Iterations(5)
    ->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SaveOneChange)->Arg(1000)->Arg(10000)->Arg(100000)->Iterations(30)
    ->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenForGrid)->Arg(1000)->Arg(10000)->Arg(100000)->Iterations(3)
    ->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenForGridOnePass)->Arg(1000)->Arg(10000)->Arg(100000)->Iterations(3)
    ->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AddReusingFreedBlock)->ArgsProduct({{10000, 100000}, {0, 1, 2}})->Iterations(10)
    ->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CellSealOpen)->Arg(0)->Arg(1)->Iterations(20)->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

}  // namespace
