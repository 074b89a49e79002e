#include "securedb/saving/integrity/database_mac.h"

#include <openssl/crypto.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "securedb/saving/commit/crash_safe_save.h"
#include "securedb/crypto/crypto_hmac.h"
#include "securedb/crypto/crypto_labels.h"
#include "securedb/format/key_blob.h"
#include "storage/gx_persistent.h"
#include "storage/le_int.h"
#include "storage/large_block.h"
#include "storage/io_cause.h"
#include "storage/spin_wait.h"
#include "storage/storage_constants.h"

namespace {

constexpr char kNotV2[] = "The database is not a v2 database";
constexpr char kStaticAreasUnreadable[] = "Error reading the database static areas";
constexpr char kCannotCompute[] = "Cannot compute the database MAC";
constexpr char kCannotWrite[] = "Cannot write the database MAC";
constexpr char kBlockUnreadable[] = "Error reading a database block";
constexpr char kBlockLengthDamaged[] = "A database block length is damaged";
constexpr char kObjectHeaderUnreadable[] = "Error reading a database object header";
constexpr char kObjectUnreadable[] = "Error reading a database object";
constexpr char kObjectDamaged[] = "A database object is damaged";
constexpr char kForeignKey[] = "The key is for a different database";

// The text of a read of the walk that failed, with the cause the system
// gave for it ("...: the disk could not be read or written"): a failing
// disk is told as one, never as a damaged or changed file.
UString ReadFailed(const char* text, const gxDatabase* data) {
  UString message(text);
  gxAppendIoCause(message, data->SystemError());
  return message;
}

// Bytes searched for a check word with one read.
constexpr std::int64_t kScanWindow = 0x10000;
constexpr unsigned char kCheckWordBytes[4] = {0xFE, 0xFE, 0x00, 0x00};

std::uint32_t LoadU32(const unsigned char* p) {
  LEUInt32 v;
  std::memcpy(v.Bytes(), p, 4);
  return v.Get();
}

// The end of the last field of a body (field count, then fields of 4-byte
// length and bytes), or 0 when the count is outside 1..255 or a field does
// not fit in the body.
std::uint32_t FieldsEnd(const unsigned char* body, std::uint32_t size) {
  if (body == nullptr || size < 4) return 0;
  const std::uint32_t count = LoadU32(body);
  if (count == 0 || count > kMaxDatabaseObjectFields) return 0;
  std::uint32_t pos = 4;
  for (std::uint32_t i = 0; i < count; ++i) {
    if (size - pos < 4) return 0;
    const std::uint32_t length = LoadU32(body + pos);
    pos += 4;
    if (length > size - pos) return 0;
    pos += length;
  }
  return pos;
}

// The reads of the record walk, served from a window of the file read in
// large runs (one read per megabyte instead of three per record). Bytes
// that the window cannot give (the file ends early) are read by the caller
// on its own, so that every failure is the one a direct read reports. The
// window is wiped when the walk ends.
class WalkReader {
 public:
  static constexpr std::int64_t kWindow = 0x100000 + 0x10000;

  WalkReader(gxDatabase* data, std::int64_t eof) : data_(data), eof_(eof) {}
  ~WalkReader() {
    if (window_) OPENSSL_cleanse(window_.data(), static_cast<std::size_t>(touched_));
  }
  WalkReader(const WalkReader&) = delete;
  WalkReader& operator=(const WalkReader&) = delete;

  // The n bytes at address, or null.
  const unsigned char* Get(std::int64_t address, std::int64_t n) {
    if (address < 0 || n < 0 || n > kWindow) return nullptr;
    if (address >= start_ && address + n <= start_ + length_) {
      return window_.data() + (address - start_);
    }
    if (!window_) {
      window_ = LargeBlock(static_cast<std::size_t>(kWindow));
      if (!window_) return nullptr;
    }
    const std::int64_t want = std::min(kWindow, eof_ - address);
    start_ = address;
    length_ = 0;
    touched_ = std::max(touched_, want);
    if (want < n || data_->Read(window_.data(), static_cast<std::size_t>(want), address) != 0) {
      return nullptr;
    }
    length_ = want;
    return window_.data();
  }

 private:
  gxDatabase* data_;
  std::int64_t eof_;
  LargeBlock window_;
  std::int64_t touched_ = 0;  // window bytes ever written
  std::int64_t start_ = 0;
  std::int64_t length_ = 0;
};

// The MAC input of one record (one update per record): the block address,
// the count, and per field its number, length and bytes (MAC input is
// sealed cells only). The body's fields end at its length (FieldsEnd).
std::size_t MacInputSize(const unsigned char* body, std::uint32_t body_length) {
  return 8 + static_cast<std::size_t>(body_length) + 4 * static_cast<std::size_t>(LoadU32(body));
}

std::size_t WriteMacInput(unsigned char* out, std::int64_t block_address, const unsigned char* body) {
  unsigned char* const start = out;
  const std::uint32_t count = LoadU32(body);
  const LEInt64 address(block_address);
  std::memcpy(out, address.Bytes(), 8);
  std::memcpy(out + 8, body, 4);
  out += 12;
  std::uint32_t pos = 4;
  for (std::uint32_t i = 0; i < count; ++i) {
    const LEUInt32 index(i);
    const std::uint32_t length = LoadU32(body + pos);
    std::memcpy(out, index.Bytes(), 4);
    std::memcpy(out + 4, body + pos, 4 + static_cast<std::size_t>(length));
    out += 8 + static_cast<std::size_t>(length);
    pos += 4 + length;
  }
  return static_cast<std::size_t>(out - start);
}

// Hashes one record's MAC input on the calling thread.
bool HashMacInput(HmacSha256Ctx* ctx, std::int64_t block_address, const unsigned char* body,
                  std::uint32_t body_length) {
  thread_local std::vector<unsigned char> input;
  input.resize(MacInputSize(body, body_length));
  const std::size_t n = WriteMacInput(input.data(), block_address, body);
  return HmacSha256Update(ctx, input.data(), n) != 0;
}

// Files from this size on are hashed on a thread beside the walk.
constexpr std::int64_t kThreadedMacBytes = 0x100000;

// Hashes the MAC input on a thread of its own while the walk reads on: the
// walk writes each record's input into a buffer of a small ring, and a full
// buffer is handed to the hashing thread. The updates reach the context in
// the walk's order, so the MAC is the one hashing in the walk gives. An
// input larger than a buffer is hashed by the walk itself once the thread
// has caught up. Without a thread every input is hashed in the walk. Each
// side looks for the other's next hand-over briefly before it sleeps
// (storage/spin_wait.h).
class MacFeeder {
 public:
  static constexpr std::size_t kBuffer = 0x20000;
  static constexpr std::size_t kBuffers = 4;

  // threaded: whether hashing on a thread is worth starting one.
  MacFeeder(HmacSha256Ctx* ctx, bool threaded) : ctx_(ctx) {
    if (!threaded) return;
    buffers_ = LargeBlock(kBuffer * kBuffers);
    // Without memory or a thread every input is hashed in the walk.
    if (buffers_ && pthread_create(&thread_, nullptr, &MacFeeder::Main, this) == 0) running_ = true;
  }
  ~MacFeeder() { Finish(); }
  MacFeeder(const MacFeeder&) = delete;
  MacFeeder& operator=(const MacFeeder&) = delete;

  // Adds one record's MAC input. False once an update failed.
  bool Add(std::int64_t block_address, const unsigned char* body, std::uint32_t body_length) {
    const std::size_t n = MacInputSize(body, body_length);
    if (!running_ || n > kBuffer) return Drain() && HashMacInput(ctx_, block_address, body, body_length);
    if (filled_ + n > kBuffer && !HandOver()) return false;
    filled_ += WriteMacInput(Current() + filled_, block_address, body);
    return true;
  }

  // Hashes what is left and ends the thread. False when an update failed.
  bool Finish() {
    const bool ok = Drain();
    if (running_) {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_.store(true);
        ready_.notify_one();
      }
      pthread_join(thread_, nullptr);
      running_ = false;
    }
    if (buffers_) {
      // The MAC input is sealed cells only; wiped all the same.
      OPENSSL_cleanse(buffers_.data(), kBuffer * kBuffers);
      buffers_ = LargeBlock();
    }
    return ok && !failed_.load();
  }

 private:
  unsigned char* Current() { return buffers_.data() + (handed_.load() % kBuffers) * kBuffer; }

  // Gives the current buffer to the thread and waits for a free one.
  bool HandOver() {
    std::unique_lock<std::mutex> lock(mutex_);
    lengths_[handed_.load() % kBuffers] = filled_;
    ++handed_;
    filled_ = 0;
    if (thread_sleeps_ > 0) ready_.notify_one();
    auto room = [this] { return handed_.load() - hashed_.load() < kBuffers || failed_.load(); };
    SpinThenWait(lock, hashed_cv_, walk_sleeps_, room);
    return !failed_.load();
  }

  // Hands over the current buffer and waits until every buffer is hashed.
  bool Drain() {
    if (!running_) return !failed_.load();
    if (filled_ > 0 && !HandOver()) return false;
    std::unique_lock<std::mutex> lock(mutex_);
    auto all = [this] { return hashed_.load() == handed_.load() || failed_.load(); };
    SpinThenWait(lock, hashed_cv_, walk_sleeps_, all);
    return !failed_.load();
  }

  static void* Main(void* feeder) {
    static_cast<MacFeeder*>(feeder)->Run();
    return nullptr;
  }

  void Run() {
    std::unique_lock<std::mutex> lock(mutex_);
    auto work = [this] { return stop_.load() || hashed_.load() < handed_.load(); };
    for (;;) {
      SpinThenWait(lock, ready_, thread_sleeps_, work);
      if (hashed_.load() == handed_.load()) return;  // stop, and nothing left
      const std::size_t slot = hashed_.load() % kBuffers;
      const std::size_t n = lengths_[slot];
      lock.unlock();
      const bool ok = HmacSha256Update(ctx_, buffers_.data() + slot * kBuffer, n) != 0;
      lock.lock();
      if (!ok) failed_.store(true);
      ++hashed_;
      if (walk_sleeps_ > 0) hashed_cv_.notify_one();
    }
  }

  HmacSha256Ctx* ctx_;
  LargeBlock buffers_;
  std::size_t lengths_[kBuffers] = {};
  std::size_t filled_ = 0;  // bytes in the buffer being filled
  // Buffers handed to the thread and hashed; changed under mutex_.
  std::atomic<std::uint64_t> handed_{0};
  std::atomic<std::uint64_t> hashed_{0};
  std::atomic<bool> failed_{false};
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::condition_variable ready_;      // a buffer was handed over, or stop
  std::condition_variable hashed_cv_;  // a buffer was hashed
  unsigned thread_sleeps_ = 0;
  unsigned walk_sleeps_ = 0;
  pthread_t thread_{};
  bool running_ = false;
};

// The MAC callback followed by another visit of the same record.
struct VisitingMac {
  MacFeeder* feeder;
  DatabaseObjectCallback visit;  // may be null
  void* context;
  // When set, the events of a save's end run between records
  // (RunSaveEventsWhenDue); a write to the file inside them ends the walk.
  gxDatabase* events_data = nullptr;
  std::uint32_t write_count = 0;
};

// The walk's result when the file was written inside the events.
constexpr int kWalkWrittenMeanwhile = 2;

int AddMacObjectAndVisit(void* visiting, std::int64_t block_address, std::int64_t object_address,
                         const unsigned char* body, std::uint32_t body_length) {
  auto* v = static_cast<VisitingMac*>(visiting);
  const std::uint32_t end = FieldsEnd(body, body_length);
  if (end == 0 || end != body_length || !v->feeder->Add(block_address, body, body_length)) {
    return -1;
  }
  if (v->visit != nullptr) {
    const int rc = v->visit(v->context, block_address, object_address, body, body_length);
    if (rc != 0) return rc;
  }
  if (v->events_data != nullptr) {
    if (!RunSaveEventsWhenDue(v->events_data)) return -1;
    if (v->events_data->WriteCount() != v->write_count) return kWalkWrittenMeanwhile;
  }
  return 0;
}

// ComputeDatabaseMAC, also handing out the header it read, and each record
// to visit when one is given.
// With events, the events of a save's end run during the walk (see
// VisitingMac).
int ComputeMac(gxDatabase* data, const SecureBuffer& key_blob, unsigned char* mac,
               V2Header& header, UString& message, DatabaseObjectCallback visit = nullptr,
               void* visit_context = nullptr, bool events = false,
               const PassProgress* progress = nullptr) {
  OPENSSL_cleanse(mac, kDatabaseMacSize);
  const int read = data != nullptr && data->IsOpen() ? ReadV2Header(data, header) : -1;
  if (read != 0 && data != nullptr && data->IsOpen() && data->SystemError() != 0) {
    // The disk did not give the header back: that says nothing of its
    // format.
    message = "The database could not be read: ";
    message << data->ErrorMessage();
    return -1;
  }
  if (read != 0 || !header.HasMagic()) {
    message = kNotV2;
    return -1;
  }
  SecureBuffer settings;
  SecureBuffer users;
  // A static area too small for the users area would hand heap bytes over
  // as the users area.
  if (data->StaticAreaSize() < static_cast<std::int64_t>(kStaticAreaSize) ||
      settings.Alloc(kSettingsRecordSize) == nullptr || users.Alloc(kUsersAreaSize) == nullptr) {
    message = kStaticAreasUnreadable;
    return -1;
  }
  if (data->Read(settings.data(), kSettingsRecordSize,
                 StaticFileOffset(*data, kSettingsRecordOffset)) != 0 ||
      data->Read(users.data(), kUsersAreaSize, StaticFileOffset(*data, kUsersAreaOffset)) != 0) {
    message = ReadFailed(kStaticAreasUnreadable, data);
    return -1;
  }
  const unsigned char* mac_key = KeyBlobSubKey(key_blob, KeyBlob::kDatabaseMacKey);
  HmacSha256Ptr ctx(mac_key != nullptr ? HmacSha256New(mac_key, KeyBlob::kKeySize) : nullptr);
  const unsigned char* h = header.bytes();
  if (!ctx ||
      !HmacSha256Update(ctx.get(), crypto_labels::kDatabaseMacDomain,
                        sizeof(crypto_labels::kDatabaseMacDomain)) ||
      !HmacSha256Update(ctx.get(), h, kDatabaseMacHeaderOffset) ||
      !HmacSha256Update(ctx.get(), h + kDatabaseMacTailOffset,
                        kV2HeaderBytes - kDatabaseMacTailOffset) ||
      !HmacSha256Update(ctx.get(), settings.data(), settings.length()) ||
      !HmacSha256Update(ctx.get(), users.data(), users.length())) {
    message = kCannotCompute;
    return -1;
  }
  settings.Clear(1);
  users.Clear(1);
  UString walk_message;
  MacFeeder feeder(ctx.get(), data->GetEOF() >= kThreadedMacBytes);
  VisitingMac visiting{&feeder, visit, visit_context};
  if (events) {
    visiting.events_data = data;
    visiting.write_count = data->WriteCount();
  }
  int walked = ForEachDatabaseObject(data, AddMacObjectAndVisit, &visiting, walk_message, progress);
  // The events run once more at the end of the walk, so that the MAC's
  // write and the commit that follow come right after them.
  if (walked == 0 && events && !RunSaveEventsNow(data)) walked = -1;
  if (!feeder.Finish() && walked == 0) walked = -1;
  if (walked == kPassStopped) {
    OPENSSL_cleanse(mac, kDatabaseMacSize);
    return kPassStopped;
  }
  if (walked != 0) {
    message = walk_message.length() > 0 ? walk_message : UString(kCannotCompute);
    return -1;
  }
  if (!HmacSha256Final(ctx.get(), mac, kDatabaseMacSize)) {
    OPENSSL_cleanse(mac, kDatabaseMacSize);
    message = kCannotCompute;
    return -1;
  }
  return 0;
}

}  // namespace

std::int64_t FindNextCheckWord(gxDatabase* data, std::int64_t from, std::int64_t eof,
                               const PassProgress* progress) {
  if (data == nullptr) return -1;
  const std::int64_t header_size = data->BlockHeaderSize();
  // The last position at which a block header may still start.
  const std::int64_t last = eof - header_size - 1;
  if (from < 0) from = 0;
  std::unique_ptr<unsigned char[]> window(new (std::nothrow) unsigned char[kScanWindow + 3]);
  if (!window) return -1;
  std::int64_t p = from;
  while (p <= last) {
    // Candidates p .. p + n - 1; the last one's 4 bytes end at or before
    // last + 4 <= eof.
    if (!TellPassProgress(progress, p, eof)) return kPassStopped;
    // A hole of a sparse file reads as zeros, where no check word starts.
    const std::int64_t written = data->NextWrittenOffset(p);
    if (written < 0) return 0;
    if (written > p) {
      p = written;
      continue;
    }
    const std::int64_t n = std::min(kScanWindow, last - p + 1);
    if (data->Read(window.get(), static_cast<std::size_t>(n + 3), p) == 0) {
      for (std::int64_t i = 0; i < n; ++i) {
        if (std::memcmp(window.get() + i, kCheckWordBytes, 4) == 0) return p + i;
      }
    } else {
      // Part of the window cannot be read: look position by position, so
      // that the first position that cannot be read is the one reported.
      for (std::int64_t i = 0; i < n; ++i) {
        unsigned char word[4];
        if (data->Read(word, 4, p + i) != 0) return -1;
        if (std::memcmp(word, kCheckWordBytes, 4) == 0) return p + i;
      }
    }
    p += n;
  }
  return 0;
}

std::int64_t FindNextBlockTelling(gxDatabase* f, std::int64_t from, const PassProgress* progress) {
  if (progress == nullptr) return f->FindNextBlock(from);
  const std::int64_t eof = f->GetEOF();
  const std::int64_t header_size = f->BlockHeaderSize();
  std::int64_t at = from == 0 ? f->GetHeapStart() : from;
  auto valid_at = [&](std::int64_t position) {
    gxBlockHeader h{};
    return f->Read(&h, sizeof(h), position) == gxDBASE_NO_ERROR &&
           gxDatabase::IsValidBlockHeader(h, header_size);
  };
  // The usual case: the next block starts right there.
  if (at > 0 && at < eof && valid_at(at)) return f->FindNextBlock(at);
  while (at > 0 && at < eof) {
    const std::int64_t word = FindNextCheckWord(f, at, eof, progress);
    if (word == kPassStopped) return kPassStopped;
    if (word <= 0) return 0;
    if (valid_at(word)) return f->FindNextBlock(word);
    at = word + 1;
  }
  return 0;
}

int ForEachDatabaseObject(gxDatabase* data, DatabaseObjectCallback callback, void* context,
                          UString& message, const PassProgress* progress) {
  if (data == nullptr || !data->IsOpen() || callback == nullptr) {
    message = kBlockUnreadable;
    return -1;
  }
  const std::int64_t eof = data->GetEOF();
  const std::int64_t header_size = data->BlockHeaderSize();
  const std::int64_t body_offset = header_size + gxObjectHeaderSize;
  WalkReader reader(data, eof);
  SecureBuffer body;
  std::int64_t b = FindNextBlockTelling(data, 0, progress);
  if (b == kPassStopped) return kPassStopped;
  while (b > 0 && b + header_size < eof) {
    if (!TellPassProgress(progress, b, eof)) return kPassStopped;
    gxBlockHeader header;
    if (const unsigned char* p = reader.Get(b, sizeof(header))) {
      std::memcpy(&header, p, sizeof(header));
    } else if (data->Read(&header, sizeof(header), b) != 0) {
      message = ReadFailed(kBlockUnreadable, data);
      return -1;
    }
    if (header.check_word.Get() != gxCheckWordValue) {
      const std::int64_t next = FindNextCheckWord(data, b + 1, eof, progress);
      if (next == kPassStopped) return kPassStopped;
      if (next < 0) {
        message = ReadFailed(kBlockUnreadable, data);
        return -1;
      }
      b = next;
      continue;
    }
    const std::int64_t length = header.block_length.Get();
    if (length < header_size || b + length > eof) {
      message = kBlockLengthDamaged;
      return -1;
    }
    // The engine learns the heap's blocks from this walk instead of
    // walking the heap again before it reuses a freed block.
    data->NoteWalkedBlock(b, header);
    if (header.status.Get() != static_cast<std::uint32_t>(gxNormalBlock)) {
      b += length;
      continue;
    }
    gxObjectHeader object;
    if (const unsigned char* p = reader.Get(b + header_size, sizeof(object))) {
      std::memcpy(&object, p, sizeof(object));
    } else if (data->Read(&object, sizeof(object), b + header_size) != 0) {
      message = ReadFailed(kObjectHeaderUnreadable, data);
      return -1;
    }
    if (object.class_id.Get() != -1) {
      b += length;
      continue;
    }
    const std::int64_t body_size = length - body_offset;
    if (body_size < 4 || body_size > static_cast<std::int64_t>(kMaxDatabaseObjectBody)) {
      message = kObjectDamaged;
      return -1;
    }
    const std::uint32_t size = static_cast<std::uint32_t>(body_size);
    const unsigned char* bytes = reader.Get(b + body_offset, body_size);
    if (bytes == nullptr) {
      if (body.Alloc(size) == nullptr) {
        message = kObjectUnreadable;
        return -1;
      }
      if (data->Read(body.data(), size, b + body_offset) != 0) {
        body.Clear(1);
        message = ReadFailed(kObjectUnreadable, data);
        return -1;
      }
      bytes = body.data();
    }
    const std::uint32_t end = FieldsEnd(bytes, size);
    if (end == 0) {
      body.Clear(1);
      message = kObjectDamaged;
      return -1;
    }
    const int rc = callback(context, b, b + header_size, bytes, end);
    body.Clear(1);
    if (rc != 0) return rc;
    b += length;
  }
  return 0;
}

int AddMacObject(void* hmac_context, std::int64_t block_address, std::int64_t,
                 const unsigned char* body, std::uint32_t body_length) {
  auto* ctx = static_cast<HmacSha256Ctx*>(hmac_context);
  const std::uint32_t end = FieldsEnd(body, body_length);
  if (ctx == nullptr || end == 0 || end != body_length) return -1;
  return HashMacInput(ctx, block_address, body, body_length) ? 0 : -1;
}

int ComputeDatabaseMAC(gxDatabase* data, const SecureBuffer& key_blob,
                       unsigned char mac[kDatabaseMacSize], UString& message) {
  V2Header header;
  return ComputeMac(data, key_blob, mac, header, message);
}

int ComputeDatabaseMACVisiting(gxDatabase* data, const SecureBuffer& key_blob,
                               unsigned char mac[kDatabaseMacSize], DatabaseObjectCallback visit,
                               void* visit_context, UString& message,
                               const PassProgress* progress) {
  V2Header header;
  return ComputeMac(data, key_blob, mac, header, message, visit, visit_context, false, progress);
}

int WriteDatabaseMAC(gxDatabase* data, const SecureBuffer& key_blob, UString& message) {
  // A failed begin still counts as an open save; the end then reports it.
  BeginDatabaseSave(data);
  unsigned char mac[kDatabaseMacSize];
  V2Header header;
  const std::uint32_t writes = data != nullptr ? data->WriteCount() : 0;
  int rc = ComputeMac(data, key_blob, mac, header, message, nullptr, nullptr, true);
  if (data != nullptr && FindOpenDatabaseEntry(data) != nullptr && data->WriteCount() != writes) {
    // The events wrote the file during the walk: the MAC is made again over
    // the file as it is now, without events.
    message.Clear();
    rc = ComputeMac(data, key_blob, mac, header, message);
  }
  if (rc == 0) {
    const unsigned char* id = KeyBlobDatabaseId(key_blob);
    if (id == nullptr || CRYPTO_memcmp(id, header.database_id, kDatabaseIdSize) != 0) {
      message = kForeignKey;
      rc = -1;
    }
  }
  if (rc == 0 &&
      (data->Write(mac, kDatabaseMacSize, StaticFileOffset(*data, kDatabaseMacStaticOffset)) != 0 ||
       data->Flush() != 0)) {
    message = kCannotWrite;
    rc = -1;
  }
  OPENSSL_cleanse(mac, sizeof(mac));
  if (EndDatabaseSave(data) != 0 && rc == 0) {
    message = kCannotWrite;
    rc = -1;
  }
  return rc;
}

int RewriteDatabaseMacAfterSave(void* hook) {
  auto* h = static_cast<DatabaseMacHook*>(hook);
  if (h == nullptr || h->data == nullptr || h->key == nullptr || !IsV2KeyBlob(*h->key)) return 0;
  h->message.Clear();
  h->result = WriteDatabaseMAC(h->data, *h->key, h->message);
  ++h->rewrites;
  if (h->result != 0) {
    UString why("Cannot update the database MAC: ");
    why << h->message;
    SetSaveChangeError(why);
  }
  return h->result;
}

int RegisterDatabaseWithMac(gxObjectDatabase* object, const char* data_path,
                            DatabaseMacHook* hook, UString* lock_error) {
  if (object == nullptr || hook == nullptr) return -1;
  hook->data = object->DataFile();
  return RegisterOpenDatabase(object, data_path, RewriteDatabaseMacAfterSave, hook, lock_error);
}
