// Writes the seed corpora of the fuzz targets, made by the program's own
// writers: data files of every revision with used and freed blocks, index
// files with deep trees, journals holding commits, v2 headers with options
// and a database MAC, settings records, cells, in-file log rings, access
// logs, configuration files, users areas, v1 databases, user blocks, key
// files and the control block. Seeds of text files read by the layers
// above the secure core (CSV files, print settings, recent files, the
// configuration file's keys, command values) are written by hand in the
// form the program writes them.
//
//   tulmora_make_seeds <corpus folder>
//
// Each seed goes to <corpus folder>/<target>/seed-<name>. Seeds hold random
// salts, IVs and fills, so every run writes different bytes; run it only to
// renew the corpora (scripts/fuzz --seeds).
#include <sys/stat.h>
#include <zlib.h>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "securedb/logs/access_log_file.h"
#include "securedb/logs/access_log_line.h"
#include "securedb/crypto/crypto_random.h"
#include "securedb/format/current_key.h"
#include "securedb/format/db_config_header.h"
#include "securedb/format/db_string.h"
#include "securedb/logs/control_block.h"
#include "securedb/logs/in_file_log_ring.h"
#include "securedb/format/key_blob.h"
#include "securedb/crypto/crypto_init.h"
#include "securedb/crypto/openssl_ptr.h"
#include "securedb/users/hybrid_block.h"
#include "securedb/users/key_creation.h"
#include "securedb/format/static_area.h"
#include "securedb/users/user_block.h"
#include "securedb/format/v2_header.h"
#include "storage/gx_btree.h"
#include "storage/gx_config.h"
#include "storage/gx_database.h"
#include "storage/gx_journal.h"
#include "storage/ustring.h"
#include "tests/securedb/v1_database_writer.h"
#include "tests/storage/test_key.h"

namespace {

std::string g_root;

void Seed(const char* target, const char* name, const std::string& bytes) {
  const std::string folder = g_root + "/" + target;
  mkdir(folder.c_str(), 0755);
  fuzz::WriteFile(folder + "/seed-" + name, bytes.data(), bytes.size());
  std::printf("%-26s seed-%-28s %7zu bytes\n", target, name, bytes.size());
}

std::string Prefixed(unsigned char first, const std::string& rest) {
  return std::string(1, static_cast<char>(first)) + rest;
}

std::string Raw(const void* p, std::size_t n) {
  return std::string(static_cast<const char*>(p), n);
}

void Check(bool ok, const char* what) {
  if (!ok) fuzz::Fail(what);
}

// bytes with width little-endian bytes of value written at offset.
std::string Patched(std::string bytes, std::size_t offset, std::uint64_t value, int width) {
  for (int i = 0; i < width && offset + i < bytes.size(); ++i) {
    bytes[offset + i] = static_cast<char>(value >> (8 * i));
  }
  return bytes;
}

// bytes with a last byte whose bit 5 asks the block file and index targets
// to extend the file sparsely by 4 GiB.
std::string Sparse(std::string bytes) { return bytes + std::string(1, '\x20'); }

// --- block files, indexes, journals ---------------------------------------

void DatabaseSeeds() {
  const std::string path = fuzz::TempPath("seed.ehd");
  const struct {
    char revision;
    const char* name;
  } revisions[] = {{'E', "rev-e"}, {'A', "rev-a"}, {'B', "rev-b"},
                   {'C', "rev-c"}, {'D', "rev-d"}, {' ', "rev-none"}};
  for (const auto& r : revisions) {
    fuzz::MakeSmallDatabase(path, r.revision);
    Seed("gx_database_fuzz", r.name, fuzz::ReadFile(path));
  }
  gxDatabase db;
  Check(db.Create(path.c_str(), 0, 'E') == 0 && db.Close() == 0, "empty data file");
  Seed("gx_database_fuzz", "empty", fuzz::ReadFile(path));

  // Headers and blocks that claim more than the file holds (revision E:
  // free-list head at 0, end of file at 8, heap start at 16, first block
  // at the heap start with its length at +4), alone and in a file that a
  // sparse tail of 4 GiB makes large enough to hold what they claim.
  const std::uint64_t tera = std::uint64_t{1} << 40;
  fuzz::MakeSmallDatabase(path, 'E');
  const std::string small = fuzz::ReadFile(path);
  std::uint64_t heap = 0;
  for (int i = 7; i >= 0; --i) heap = (heap << 8) | static_cast<unsigned char>(small[16 + i]);
  Seed("gx_database_fuzz", "heap-start-past-end", Patched(small, 16, tera, 8));
  Seed("gx_database_fuzz", "heap-start-past-eof-sparse",
       Sparse(Patched(small, 16, std::uint64_t{1} << 31, 8)));
  Seed("gx_database_fuzz", "eof-terabyte", Patched(small, 8, tera, 8));
  Seed("gx_database_fuzz", "eof-terabyte-sparse", Sparse(Patched(small, 8, tera, 8)));
  Seed("gx_database_fuzz", "eof-in-sparse-tail", Sparse(Patched(small, 8, std::uint64_t{1} << 31, 8)));
  Seed("gx_database_fuzz", "free-head-terabyte", Patched(small, 0, tera, 8));
  Seed("gx_database_fuzz", "block-length-4g",
       Patched(Patched(small, static_cast<std::size_t>(heap) + 4, 0xFFFFFFF0u, 4), 8, tera, 8));
  Seed("gx_database_fuzz", "block-length-4g-sparse",
       Sparse(Patched(small, static_cast<std::size_t>(heap) + 4, 0xFFFFFFF0u, 4)));
  Seed("gx_database_fuzz", "block-count-huge", Patched(small, 62, std::uint64_t{1} << 62, 8));

  // A data file of records as the program writes them; its first record
  // (behind the 0x20000-byte static area) claiming 255 fields, one of them
  // of 4 GiB.
  const std::string data = fuzz::TempPath("seed-records.ehd");
  const std::string index = fuzz::TempPath("seed-records.ehx");
  fuzz::MakeRecordDatabase(data, index);
  const std::string records = fuzz::ReadFile(data);
  const std::size_t first = 86 + 0x20000 + 20;  // the first record's data address
  Seed("gx_database_fuzz", "records", records);
  Seed("gx_database_fuzz", "record-field-4g",
       Sparse(Patched(Patched(records, first + 20 + 4 + 355, 0xFFFFFFF0u, 4), 8, tera, 8)));
  Seed("gx_database_fuzz", "record-fields-255", Patched(records, first + 16, 255, 4));
  fuzz::RemoveFile(data);
  fuzz::RemoveFile(index);
}

void IndexSeeds() {
  const std::string path = fuzz::TempPath("seed.ehx");
  fuzz::MakeSmallIndex(path, 5, 40);
  Seed("gx_btree_fuzz", "order5-40keys", fuzz::ReadFile(path));
  fuzz::MakeSmallIndex(path, 2, 0);
  Seed("gx_btree_fuzz", "empty", fuzz::ReadFile(path));
  {
    // Inserts and deletes leave merged and borrowed nodes.
    fuzz::MakeSmallIndex(path, 3, 24);
    fuzz::SmallKey proto;
    gxBtree tree(proto, 3);
    Check(tree.Open(path.c_str(), gxDBASE_READWRITE) == 0, "open index");
    for (int i = 0; i < 24; i += 3) {
      fuzz::SmallKey key(static_cast<std::uint32_t>(3 * i)), compare;
      tree.Delete(key, compare);
    }
    Check(tree.Close() == 0, "close index");
    Seed("gx_btree_fuzz", "order3-deleted", fuzz::ReadFile(path));
  }
  {
    // The record key's size, as the program's title index has it.
    TestKey proto;
    gxBtree tree(proto, 4);
    Check(tree.Create(path.c_str(), 1) == 0, "create record-key index");
    for (int i = 0; i < 9; ++i) {
      TestKey key(TestKey::IntText(i * 5), 1000 + i), compare;
      Check(tree.Insert(key, compare) == 1, "insert record key");
    }
    Check(tree.Close() == 0, "close record-key index");
    Seed("gx_btree_fuzz", "record-key-order4", fuzz::ReadFile(path));

    // Tree 0's header (at 86: node order, key size, key count, node count,
    // height, root, tree count) and its root node claiming more than the
    // file holds: nodes of 2 MiB (an eighth of the largest a header may ask
    // for, so that a run stays quick) with a root that is its own left child
    // and holds a full node of entries, alone and before a sparse tail;
    // counts and a root far past the file.
    const std::string bytes = fuzz::ReadFile(path);
    std::uint64_t root = 0;
    for (int i = 7; i >= 0; --i) root = (root << 8) | static_cast<unsigned char>(bytes[106 + i]);
    const std::uint32_t order = 2097152 / 379;
    std::string cycle = Patched(bytes, 86, order, 4);
    cycle = Patched(cycle, static_cast<std::size_t>(root), order - 1, 4);
    cycle = Patched(cycle, static_cast<std::size_t>(root) + 4, root, 8);
    Seed("gx_btree_fuzz", "large-nodes-root-cycle", cycle);
    Seed("gx_btree_fuzz", "large-nodes-root-cycle-sparse", Sparse(cycle));
    Seed("gx_btree_fuzz", "key-count-huge-sparse", Sparse(Patched(bytes, 94, 0x7FFFFFFF, 4)));
    Seed("gx_btree_fuzz", "key-count-300-million", Patched(bytes, 94, 300000000, 4));
    Seed("gx_btree_fuzz", "node-count-huge", Patched(bytes, 98, 0x7FFFFFFF, 4));
    Seed("gx_btree_fuzz", "root-terabyte", Patched(bytes, 106, std::uint64_t{1} << 40, 8));
    Seed("gx_btree_fuzz", "eof-in-sparse-tail",
         Sparse(Patched(bytes, 8, std::uint64_t{1} << 31, 8)));
  }
}

void JournalSeeds() {
  const std::string data = fuzz::TempPath("vault.ehd");
  const std::string index = fuzz::TempPath("vault.ehx");
  const std::string jnl = fuzz::TempPath("vault.ehd.jnl");
  for (int commits = 1; commits <= 2; ++commits) {
    fuzz::MakeSmallDatabase(data);
    fuzz::MakeSmallIndex(index, 5, 30);
    gxDatabase db;
    Check(db.Open(data.c_str(), 1) == 0, "open data");
    fuzz::SmallKey proto;
    gxBtree tree(proto, 5);
    Check(tree.Open(index.c_str(), gxDBASE_READWRITE) == 0, "open index");
    gxJournal journal;
    Check(journal.Open(jnl.c_str(), data.c_str(), index.c_str()) == 0, "open journal");
    Check(journal.AttachFile(&db, 1 << 20) == 0 && journal.AttachBtree(&tree, 1 << 20) == 0,
          "attach");
    for (int c = 0; c < commits; ++c) {
      Check(journal.Begin() == 0, "begin");
      const std::int64_t a = db.Alloc(50 + 10 * c);
      Check(a != 0 && db.Write("journaled bytes", 15, a) == 0, "journaled write");
      if (c == 1) {
        fuzz::SmallKey key(7), compare;
        key.SetEntryAddress(a);
        Check(tree.Insert(key, compare) == 1, "journaled insert");
      }
      Check(journal.Commit(1) == 0, "commit");
    }
    std::string bytes = fuzz::ReadFile(jnl);
    bytes.resize(journal.WriteOffset());
    // The journals of this build (with start states); the seeds without a
    // suffix in the corpus are an earlier build's, kept as they were.
    Seed("gx_journal_fuzz", commits == 1 ? "one-commit-v2" : "two-commits-v2", bytes);
    journal.Close();
    tree.Close();
    db.Close();
  }
}

// --- the static area --------------------------------------------------------

// A data file of the program's size with a v2 header for the fixed key blob;
// with_options also writes the options record (and so the database MAC).
std::string HeaderBytes(bool with_options) {
  const std::string path = fuzz::TempPath("v2.ehd");
  gxDatabase db;
  Check(db.Create(path.c_str(), kStaticAreaSize, kDataFileRevision) == 0, "create v2 file");
  V2Header header;
  header.InitNew();
  Check(RandomBytes(header.salt, sizeof header.salt) == static_cast<int>(sizeof header.salt), "salt");
  std::memcpy(header.database_id, fuzz::FixedDatabaseId(), kDatabaseIdSize);
  Check(ComputeKeyCheckValue(fuzz::FixedKeyBlob(), header.key_check) == 0, "key check value");
  Check(WriteV2Header(&db, header) == 0, "write header");
  if (with_options) {
    V2Options options;
    options.flags = kV2OptionInFileLog | kV2OptionSelfDestruct;
    options.self_destruct_limit = 5;
    UString message;
    Check(WriteV2Options(&db, options, fuzz::FixedKeyBlob(), message) == 0, message.c_str());
  }
  V2Header back;
  Check(ReadV2Header(&db, back) == 0, "read header");
  db.Close();
  return Raw(back.bytes(), kV2HeaderBytes);
}

void HeaderSeeds() {
  Seed("v2_header_fuzz", "with-options-and-mac", HeaderBytes(true));
  const std::string plain = HeaderBytes(false);
  Seed("v2_header_fuzz", "new", plain);

  // The start of a v2 data file, for naming file kinds.
  const std::string path = fuzz::TempPath("v2.ehd");
  const std::string start = fuzz::ReadFile(path).substr(0, 256);
  Seed("file_type_fuzz", "v2-database", Prefixed(4, start + Raw(kV2Magic, 8)));
  fuzz::MakeSmallDatabase(path);
  const std::string v1 = fuzz::ReadFile(path).substr(0, 256);
  Seed("file_type_fuzz", "v1-database", Prefixed(0, v1));
  Seed("file_type_fuzz", "foreign-database", Prefixed(2, v1));
  const unsigned char vosket2[12] = {'V', 'O', 'S', 'K', 'E', 'T', 0x1A, 0x04, 0x77, 0x00, 0x00, 0x00};
  Seed("file_type_fuzz", "vosket-v2", Prefixed(2, Raw(vosket2, sizeof vosket2) + "payload"));
  const unsigned char vosket1[8] = {0x9E, 0xDF, 0x1E, 0x00, 0xAB, 0xAB, 0x00, 0x00};
  Seed("file_type_fuzz", "vosket-v1", Prefixed(1, Raw(vosket1, sizeof vosket1) + "payload"));
  Seed("file_type_fuzz", "text", Prefixed(3, "my 'notes' $HOME; file\n"));
}

void SettingsSeeds() {
  Check(SetCurrentDatabaseKey(fuzz::FixedKeyBlob()) == 1, "current key");
  DBConfigHeader h;
  const char* labels[] = {"Title", "Username", "Password", "Previous Password",
                          "Security Questions", "Account Information", "Website Link", "Notes"};
  for (int i = 0; i < kConfigFieldCount; ++i) h.SetFieldName(i, labels[i]);
  h.SetCheckText("vault");
  h.SetDocumentName("Vault records");
  h.grid_line_colour.Set(10, 20, 30);
  Seed("db_config_header_fuzz", "labelled", Raw(h.Bytes(), DBConfigHeader::Size()));

  DBConfigHeader odd;
  odd.auto_size = 1;
  odd.column_widths[3] = 5000;
  odd.paper_size = 9;
  odd.text_delimiter = ';';
  odd.SetFieldName(0, "Site");
  Seed("db_config_header_fuzz", "auto-size-out-of-range", Raw(odd.Bytes(), DBConfigHeader::Size()));
  WipeCurrentDatabaseKey();
}

// --- cells, rings, logs, configuration files ---------------------------------

void CellSeeds() {
  const SecureBuffer& key = fuzz::FixedKeyBlob();
  int error = 0;
  DBString cell;
  cell.Encrypt(key, error, "hello world");
  Seed("db_string_fuzz", "v2-cell", Prefixed(0, Raw(cell.data(), kCellSize)));
  DBString empty;
  Seed("db_string_fuzz", "empty-cell", Prefixed(0, Raw(empty.data(), kCellSize)));
  SecureBuffer v1;
  v1.Load("a v1 secret of some length", 26);
  DBString old;
  old.Encrypt(v1, error, "an old record");
  Seed("db_string_fuzz", "v1-cell", Prefixed(1, Raw(old.data(), kCellSize)));

  // The plaintext of a seal: compressed length and zlib stream.
  SecureBuffer z;
  Check(CompressText("compressible compressible compressible", 38, z) == 1, "compress");
  std::string plain(4, '\0');
  plain[0] = static_cast<char>(z.length());
  plain += Raw(z.data(), z.length());
  Seed("db_string_fuzz", "seal-plaintext", Prefixed(2, plain));
  const std::uint32_t sealed = cell.SealedLength();
  Seed("db_string_fuzz", "raw-seal",
       Prefixed(3, std::string(1, static_cast<char>(sealed)) +
                       std::string(1, static_cast<char>(sealed >> 8)) + Raw(cell.data() + 4, sealed)));
  Seed("db_string_fuzz", "text", Prefixed(4, std::string(300, 'x') + " and more text"));
}

void RingSeeds() {
  for (std::uint32_t count : {4u, 160u}) {
    std::vector<unsigned char> region(InFileLogRing::RegionSize(count));
    Check(InFileLogRing::Initialise(region.data(), region.size(), fuzz::FixedMasterKey(),
                                    fuzz::FixedDatabaseId()) == 1,
          "ring");
    const int appends = count == 4 ? 6 : 5;
    for (int i = 0; i < appends; ++i) {
      InFileLogEvent event;
      event.time = 1700000000 + i;
      event.event_code = static_cast<std::uint32_t>(i);
      event.unlock_method = 1;
      event.result = i % 2;
      UString message;
      Check(InFileLogRing::Append(region.data(), region.size(), fuzz::FixedMasterKey(),
                                  fuzz::FixedDatabaseId(), event, UString(i % 2 ? "alice" : ""),
                                  message) == 1,
            "ring append");
    }
    const std::string bytes = Raw(region.data(), region.size());
    if (count == 4) {
      Seed("in_file_log_ring_fuzz", "small-wrapped", Prefixed(0, bytes));
      Seed("in_file_log_ring_fuzz", "small-resign", Prefixed(1, bytes));
      Seed("in_file_log_ring_fuzz", "small-reseal", Prefixed(2, bytes));
    } else {
      Seed("in_file_log_ring_fuzz", "full-size", Prefixed(0, bytes));
    }
  }
}

void LogSeeds() {
  const std::string path = fuzz::TempPath("access.log");
  fuzz::RemoveFile(path);
  unsigned char key[kAccessLogKeySize];
  Check(DeriveAccessLogKey(fuzz::FixedMasterKey(), 32, fuzz::FixedDatabaseId(), 16, key) == 1,
        "log key");
  const UString id = ToHexString(fuzz::FixedDatabaseId(), 16);
  AccessLogEntry entry;
  entry.tool = "tulmora";
  entry.file = "/home/user/vault.ehd";
  entry.id = id;
  entry.auth = "password";
  entry.action = "unlock";
  entry.result = 1;
  UString error;
  Check(AppendAccessLogLine(path.c_str(), entry, key, error) == 0, "log line");
  entry.action = "add record";
  entry.record = "Bank\tof\\Somewhere";
  Check(AppendAccessLogLine(path.c_str(), entry, nullptr, error) == 0, "unsigned line");
  AccessLogEntry other = entry;
  other.id = "00112233445566778899aabbccddeeff";
  Check(AppendAccessLogLine(path.c_str(), other, key, error) == 0, "other line");
  entry.action = "lock";
  entry.record = "";
  entry.result = 0;
  entry.detail = "auto-lock after 15 minutes";
  Check(AppendAccessLogLine(path.c_str(), entry, key, error) == 0, "log line");
  Seed("access_log_fuzz", "chain", fuzz::ReadFile(path));
}

void ConfigSeeds() {
  const std::string path = fuzz::TempPath("tulmora.ini");
  fuzz::WriteFile(path, "", 0);
  const std::string text =
      "# Tulmora settings\n"
      "\n"
      "clear_clipboard = 30 # seconds\n"
      "auto_lock=15\n"
      "docs_dir = /home/user/Documents\n"
      "  indented=yes\r\n"
      "continued=a \\\n"
      "b\n"
      "no separator here\n";
  fuzz::WriteFile(path, text.data(), text.size());
  {
    gxConfig config(path.c_str());
    Check(config.SetString("auto_lock", "20") == 1, "change setting");
    Check(config.SetInt("window_width", 800) == 1, "append setting");
  }
  Seed("gx_config_fuzz", "settings", std::string("auto_lock\x01") + "25\x01" + fuzz::ReadFile(path));
  Seed("gx_config_fuzz", "new-name", std::string("SC_slot\x01") + "3\x01" + fuzz::ReadFile(path));
}

void RecordStoreSeeds() {
  const std::string data = fuzz::TempPath("records.ehd");
  const std::string index = fuzz::TempPath("records.ehx");
  fuzz::MakeRecordDatabase(data, index);
  gxDatabase db;
  Check(db.Open(data.c_str(), 0) == 0, "open records");
  const std::int64_t heap_start = db.GetHeapStart();
  db.Close();
  Seed("record_store_fuzz", "three-records",
       fuzz::ReadFile(data).substr(static_cast<std::size_t>(heap_start)));
  fuzz::RemoveFile(data);
  fuzz::RemoveFile(index);
}

void UserBlockSeeds() {
  // Two users' blocks as the users area stores them, then random fill.
  std::string area;
  const char* names[] = {"alice", "Bj\xC3\xB6rn the second user"};
  for (int i = 0; i < 2; ++i) {
    UserBlock block;
    Check(block.SetUserName(UString(names[i])) == 1, "user name");
    block.header.auth_kind = static_cast<std::uint32_t>(i + 1);
    block.header.wrap_scheme = static_cast<std::uint32_t>(i + 2);
    std::vector<unsigned char> ciphertext(256 + 128 * i);
    Check(RandomBytes(ciphertext.data(), static_cast<int>(ciphertext.size())) ==
              static_cast<int>(ciphertext.size()),
          "random");
    Check(block.SetCiphertext(ciphertext.data(), static_cast<std::uint32_t>(ciphertext.size())) == 1,
          "ciphertext");
    unsigned char tag[kUserBlockTagSize];
    Check(RandomBytes(tag, sizeof tag) == static_cast<int>(sizeof tag), "random");
    Check(block.SetTag(tag) == 1, "tag");
    std::vector<unsigned char> out(static_cast<std::size_t>(block.StoredLength()));
    Check(block.WriteTo(out.data(), static_cast<std::uint32_t>(out.size())) == out.size(), "write");
    area += Raw(out.data(), out.size());
  }
  std::vector<unsigned char> fill(200);
  Check(RandomBytes(fill.data(), 200) == 200, "random");
  Seed("user_block_fuzz", "two-users", area + Raw(fill.data(), fill.size()));
  Seed("user_block_fuzz", "empty", Raw(fill.data(), fill.size()));
}

void Base64Seeds() {
  Seed("base64_fuzz", "text", "aGVsbG8gd29ybGQ=");
  Seed("base64_fuzz", "spaced", "YWxp\r\nY2U= =\tZm9v");
  const unsigned char bytes[] = {0, 1, 2, 0xFB, 0xFF, 0x3E, 0x3F, 0x80};
  Seed("base64_fuzz", "bytes", Raw(bytes, sizeof bytes));
}

// --- databases for the import, merge, upgrade and self-destruct targets --

// A v1 pair made by the tests' writer with the fixed v1 key; returns the
// data file's bytes and its heap start.
std::string V1Database(const std::vector<std::vector<std::string>>& records, bool with_user,
                       std::int64_t& heap_start, std::int64_t& static_start) {
  const std::string data = fuzz::TempPath("v1seed.ehd");
  const std::string index = fuzz::TempPath("v1seed.ehx");
  fuzz::RemoveFile(data);
  fuzz::RemoveFile(index);
  v1db::DatabaseWriter writer;
  Check(writer.Create(data, fuzz::FixedV1Key()) && writer.WriteSettings(), "v1 database");
  for (std::vector<std::string> r : records) {
    r.resize(8);
    Check(writer.AddRecord(v1db::TextRecord(r)), "v1 record");
  }
  if (with_user) {
    v1db::User user;
    user.name = "carol";
    user.public_pem = v1db::TestRsaKey(1024).public_pem;
    Check(writer.AddUser(user), "v1 user");
  }
  Check(writer.Close(), "close v1 database");
  gxDatabase f;
  Check(f.Open(data.c_str(), 0) == 0, "open v1 database");
  heap_start = f.GetHeapStart();
  static_start = f.StaticAreaStart();
  f.Close();
  std::string bytes = fuzz::ReadFile(data);
  fuzz::RemoveFile(data);
  fuzz::RemoveFile(index);
  return bytes;
}

std::string Le16(std::size_t n) {
  return std::string(1, static_cast<char>(n & 0xFF)) + std::string(1, static_cast<char>(n >> 8));
}

void ExchangeSeeds() {
  // CSV files in the export's dialect: the header line, quoted fields, a
  // title that exists, a field over several lines, a formula guard.
  const std::string csv =
      "Title,Username,Password,Previous Password,Security Questions,Account Information,"
      "Website Link,Notes,\n"
      "Bank,alice,\"p,w\",,,,https://bank.example,\"two\nlines\"\n"
      "New one,bob,'=1+1,,,,,\n"
      "\"Quoted \"\"title\"\"\",c,d\n"
      "mail,,,,,,,\n"
      "  Zoo  ,z\r\n";
  Seed("csv_import_fuzz", "update-all", std::string("\x03\x01", 2) + csv);
  Seed("csv_import_fuzz", "ask-each", std::string("\x01\x02\x04\x01", 4) + csv);
  Seed("csv_import_fuzz", "stop", std::string("\xFF\x03\x01", 3) + csv);
  // White space at the ends of fields, TAB and CR LF inside quotes, as the
  // export writes them; and another program's ten columns, which import
  // nothing.
  const std::string spaces =
      "Title,Username,Password,Previous Password,Security Questions,Account Information,"
      "Website Link,Notes,\n\n"
      "\"  Bank  \",alice,\"  lead and trail  \",\"a\tb\", , , ,\"one\r\ntwo\rthree\"\n"
      "mail,\" \",\"\ttab\",,,,,\"trail \"\n";
  Seed("csv_import_fuzz", "spaces-tabs", std::string("\x03\x01", 2) + spaces);
  const std::string other_layout =
      "\"Group\",\"Title\",\"Username\",\"Password\",\"URL\",\"Notes\",\"TOTP\",\"Icon\","
      "\"Last Modified\",\"Created\"\n"
      "\"Root\",\"Bank\",\"alice\",\"pw\",\"https://bank.example\",\"two\nlines\",\"\",\"0\","
      "\"2026-01-01T00:00:00Z\",\"2025-01-01T00:00:00Z\"\n"
      "New,x,y,z,u,n,t,0,2026,2025\n";
  Seed("csv_import_fuzz", "other-layout", std::string("\x01", 1) + other_layout);

  std::int64_t heap = 0, start = 0;
  const std::string other = V1Database(
      {{"Alpha", "a", "pa"}, {"Bravo", "new user", "", "", "", "", "", "new notes"}, {"Charlie", "c"}},
      false, heap, start);
  const std::string records = other.substr(static_cast<std::size_t>(heap));
  Seed("merge_database_fuzz", "update", std::string("\x01\x01", 2) + records);
  Seed("merge_database_fuzz", "skip-then-quit", std::string("\x02\x04\x01", 3) + records);
  Seed("merge_database_fuzz", "garbage-between",
       std::string("\x03\x01", 2) + records.substr(0, records.size() / 2) + "garbage" +
           records.substr(records.size() / 2));

  const std::string v1 = V1Database({{"Bank", "alice", "pw1", "", "", "", "https://bank.example", "notes"},
                                     {"mail", "bob"},
                                     {"Zoo", "", "zz", "old", "q", "acct", "", "a longer note"}},
                                    true, heap, start);
  const std::string users = v1.substr(static_cast<std::size_t>(start) + kUsersAreaOffset, 700);
  Seed("format_upgrade_fuzz", "as-made", std::string(5, '\0'));
  Seed("format_upgrade_fuzz", "records", std::string(1, '\x01') + Le16(0) + Le16(0) +
                                             v1.substr(static_cast<std::size_t>(heap)));
  Seed("format_upgrade_fuzz", "users-area", std::string(1, '\0') + Le16(users.size()) + users + Le16(0));
  Seed("format_upgrade_fuzz", "settings-record",
       std::string(1, '\0') + Le16(0) + Le16(600) +
           v1.substr(static_cast<std::size_t>(start) + kSettingsRecordOffset, 600));

  // Control blocks and the steps of opens: check, failed open, give back,
  // successful open.
  struct Case {
    const char* name;
    std::uint32_t failed, limit, flags, destroyed;
    unsigned char options, option_limit;
    std::string steps;
  };
  const Case cases[] = {
      {"counting-to-the-limit", 0, 3, 1, 0, 3, 3, std::string("\x00\x01\x00\x01\x00\x01\x00", 7)},
      {"given-back", 1, 5, 1, 0, 3, 5, std::string("\x00\x02\x00\x01\x03", 5)},
      {"restored-by-options", 4, 7, 0, 0, 3, 9, std::string("\x03\x00\x01", 3)},
      {"disarmed", 2, 5, 1, 0, 1, 0, std::string("\x03\x00", 2)},
      {"destroyed", 5, 5, 1, 1, 3, 5, std::string("\x00\x01\x03", 3)},
      {"limit-out-of-range", 0xFFFFFFF0u, 1000, 1, 0, 0, 0, std::string("\x00\x01", 2)},
  };
  for (const Case& c : cases) {
    ControlBlock block;
    block.failed = c.failed;
    block.limit = c.limit;
    block.flags = c.flags;
    block.destroyed = c.destroyed;
    unsigned char bytes[ControlBlock::kSize];
    ControlBlock::Format(block, bytes);
    Seed("control_block_fuzz", c.name,
         Raw(bytes, sizeof bytes) + std::string(1, static_cast<char>(c.options)) +
             std::string(1, static_cast<char>(c.option_limit)) + c.steps);
  }

  // Leftovers of interrupted saves: a journal naming the pair, a finished
  // change, odd files, a journal naming other files.
  Seed("save_recovery_fuzz", "journal-of-the-pair", std::string("\x00\x00\x00\x00\x00\x21\x00\x01", 8));
  Seed("save_recovery_fuzz", "change-and-journal", std::string("\x01\x07\x00\x00\x00\x21\x01\x00", 8));
  Seed("save_recovery_fuzz", "linked-marker", std::string("\x04\x00\x01\x51\x00\x11\x02", 7));
  Seed("save_recovery_fuzz", "other-names", std::string("\x05\x00\x06\x00\x00\x21\x04\x0D", 8));
  Seed("save_recovery_fuzz", "linked-journal", std::string("\x03\x00\x00\x00\x01\x29\x00\x01", 8));
}

// --- keys and user blocks ---------------------------------------------------

std::string TraditionalPem(EVP_PKEY* key) {
  BioPtr bio(BIO_new(BIO_s_mem()));
  Check(bio && PEM_write_bio_PrivateKey_traditional(bio.get(), key, nullptr, nullptr, 0, nullptr,
                                                      nullptr) == 1,
        "traditional PEM");
  char* p = nullptr;
  const long n = BIO_get_mem_data(bio.get(), &p);
  return std::string(p, static_cast<std::size_t>(n));
}

void KeySeeds() {
  PkeyPtr rsa(EVP_PKEY_Q_keygen(CryptoLibraryContext(), nullptr, "RSA", static_cast<size_t>(1024)));
  PkeyPtr ec(EVP_PKEY_Q_keygen(CryptoLibraryContext(), nullptr, "EC", "P-256"));
  Check(rsa && ec, "keys");
  const std::string pass = "pass phrase";
  Seed("rsa_key_fuzz", "pkcs8", std::string("\x00\x01", 2) + fuzz::PrivateKeyPem(rsa.get()));
  Seed("rsa_key_fuzz", "pkcs8-pkcs1-padding", std::string("\x01\x01", 2) + fuzz::PrivateKeyPem(rsa.get()));
  Seed("rsa_key_fuzz", "encrypted", std::string(1, '\0') + pass + "\x01" + fuzz::PrivateKeyPem(rsa.get(), pass.c_str()));
  Seed("rsa_key_fuzz", "traditional", std::string("\x02\x01", 2) + TraditionalPem(rsa.get()));
  Seed("rsa_key_fuzz", "public", std::string("\x00\x01", 2) + fuzz::PublicKeyPem(rsa.get()));
  Seed("rsa_key_fuzz", "ec", std::string("\x00\x01", 2) + fuzz::PrivateKeyPem(ec.get()));

  EVP_PKEY* mlkem = fuzz::FixedMlKemKey();
  Seed("mlkem_key_fuzz", "private", std::string("\x00\x01", 2) + fuzz::PrivateKeyPem(mlkem));
  Seed("mlkem_key_fuzz", "encrypted", std::string(1, '\0') + pass + "\x01" + fuzz::PrivateKeyPem(mlkem, pass.c_str()));
  Seed("mlkem_key_fuzz", "public", std::string("\x00\x01", 2) + fuzz::PublicKeyPem(mlkem));
  Seed("mlkem_key_fuzz", "rsa", std::string("\x00\x01", 2) + fuzz::PrivateKeyPem(rsa.get()));
  Seed("mlkem_key_fuzz", "others-may-read", std::string("\x01\x01", 2) + fuzz::PrivateKeyPem(mlkem));

  Seed("key_file_fuzz", "bytes", std::string("\x00", 1) + "a key file of some bytes\x00\xff\n");
  Seed("key_file_fuzz", "near-the-limit", std::string("\x05", 1) + "0123456789abcdef");
  Seed("key_file_fuzz", "piece-boundary", std::string("\x26", 1) + "-----BEGIN ENCRYPTED PRIVATE KEY-----\n");
  Seed("key_file_fuzz", "exact-buffer", std::string("\x03", 1) + fuzz::PrivateKeyPem(rsa.get(), pass.c_str()));

  // Hybrid blocks built for the fixed ML-KEM key and hybrid secret.
  const std::string public_path = fuzz::TempPath("mlkem-public.pem");
  const std::string public_pem = fuzz::PublicKeyPem(mlkem);
  fuzz::WriteFile(public_path, public_pem.data(), public_pem.size());
  for (std::uint32_t kind : {3u, 4u}) {
    std::vector<unsigned char> rsa_ciphertext(kind == 3 ? 256 : 128);
    Check(RandomBytes(rsa_ciphertext.data(), static_cast<int>(rsa_ciphertext.size())) ==
              static_cast<int>(rsa_ciphertext.size()),
          "random");
    UserBlock block;
    UString error;
    Check(BuildHybridBlock(kind, fuzz::FixedMasterKey(), fuzz::FixedDatabaseId(),
                           UString(kind == 3 ? "dora" : "Eve \xC3\xA9"), rsa_ciphertext.data(),
                           static_cast<std::uint32_t>(rsa_ciphertext.size()), fuzz::FixedHybridSecret(),
                           public_path.c_str(), block, error) == 0,
          error.c_str());
    std::vector<unsigned char> out(static_cast<std::size_t>(block.StoredLength()));
    Check(block.WriteTo(out.data(), static_cast<std::uint32_t>(out.size())) == out.size(), "write block");
    Seed("hybrid_payload_fuzz", kind == 3 ? "rsa-key-user" : "smart-card-user", Raw(out.data(), out.size()));
  }
  fuzz::RemoveFile(public_path);
}

// --- text files of the layers above ----------------------------------------

void TextSeeds() {
  const std::string line = "layout=1 records=2 fields=11110000 paper=9 landscape=1 "
                           "margins=6,6,25,60 header=0 info=1 date=0 pages=1 shading=0";
  Seed("print_settings_fuzz", "three-databases",
       "/home/u/docs/vault.ehd\x01\x35" "/home/u/a.ehd\tlayout=0 records=0 fields=11001111 paper=1 "
       "landscape=0 margins=13,13,13,13 header=1 info=1 date=1 pages=1 shading=1\n"
       "/home/u/docs/vault.ehd\t" + line + "\r\n\n/home/u/b b.ehd\tpaper=3   margins=3\\,4,x\n");
  Seed("print_settings_fuzz", "new-database", "/srv/new.ehd\x01\x07" "/srv/old.ehd\t" + line + "\n");

  Seed("recent_files_fuzz", "two-entries",
       "/home/u/docs/new.ehd\x01password\x01\x01\x01\x01\x01\x01"
       "# Tulmora recent files: path, unlock method, key file, username, slot, cert ID\n"
       "/home/u/docs/vault.ehd\trsa-key\t/home/u/keys/id.pem\tann\t\t\t/home/u/keys/mlkem.pem\n"
       "/media/card.ehd\tsmartcard\t\tbob\t1\t01\t\n");
  Seed("recent_files_fuzz", "same-path-again",
       "/home/u/docs/vault.ehd\x01key-file\x01/k.bin\x01\x01\x01\x01\x01"
       "\xEF\xBB\xBF/home/u/docs/vault.ehd\tpassword\t\t\t\t\t\n\n#comment\n\tno path\n");

  Seed("config_file_fuzz", "settings",
       std::string("AutoLockMinutes\x01") + "20\x01"
       "# Tulmora configuration file\n#\n\nDataDirectory = data2\nDocumentDirectory = /tmp\n\n"
       "EncryptionMode = 2\nViewToolBar = false\nSC_enginePath = pkcs11.dll\n"
       "SC_modulePath = /etc/passwd\nSC_engine_ID = pkcs11\nSC_cert_id = 01\nSC_slot =  3 \n"
       "AutoLockMinutes = -5\nClipboardClearSeconds = 99999999999\nAccessLog = 7 days\n"
       "AccessLogFile = /var/log/x.log\nMainWindowWidthDIP = 1200\nMainWindowHeightDIP = 800\n"
       "DetailsPaneWidthDIP = 150\nShowDetailsPane = 0\ncustom_colors3_red = 256\n"
       "custom_colors3_green = -1\ncustom_colors3_blue = x\ncustom_colors4_red = 1\n");
  Seed("config_file_fuzz", "refused-name", std::string("a=b\x01") + "v\x01" + "AutoLockMinutes=10\n");

  const char* const values[] = {"it's a value", "$HOME `id` $(id) ;&|<>", "C:\\Program Files\\", "",
                                "\xE2\x80\x98quoted\xE2\x80\x99 caf\xC3\xA9", "--output-file=/srv/a.csv",
                                "-a,b", "100%", "line\nbreak", "x@y.z"};
  for (std::size_t i = 0; i < sizeof values / sizeof values[0]; ++i) {
    Seed("shell_quote_fuzz", ("value-" + std::to_string(i + 1)).c_str(), values[i]);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <corpus folder>\n", argv[0]);
    return 2;
  }
  g_root = argv[1];
  mkdir(g_root.c_str(), 0755);
  fuzz::StartCrypto();
  DatabaseSeeds();
  IndexSeeds();
  JournalSeeds();
  HeaderSeeds();
  SettingsSeeds();
  CellSeeds();
  RingSeeds();
  LogSeeds();
  ConfigSeeds();
  UserBlockSeeds();
  RecordStoreSeeds();
  Base64Seeds();
  ExchangeSeeds();
  KeySeeds();
  TextSeeds();
  return 0;
}
