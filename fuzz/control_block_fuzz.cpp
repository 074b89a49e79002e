// The control block of a v2 database and the counting of failed opens
// (securedb/logs/control_block.h, securedb/logs/self_destruct.h).
//
// Input: the block's 64 bytes (shorter inputs padded with zeros), an
// options byte (bit 0: the v2 header has an options record; bit 1: its
// self-destruct switch), the options' limit byte, then up to 24 steps, one
// byte each (byte % 4): 0 CheckSelfDestructBeforeOpen, 1 CountFailedOpen,
// 2 ReturnCountedAttempt, 3 RestoreSelfDestructSettings with the
// database's key. The bytes are first parsed and formatted
// (ControlBlock::Parse, Format).
//
// The database is a v2 pair made once per process by the program's
// writers (three records, the fixed key); each run starts from a copy of
// its pristine files, writes the options record (WriteV2Options) and then
// the 64 input bytes at the control block's place, and runs the steps.
//
// Promises checked: no crash, hang, leak or over-read; parsing takes the
// stored values with a limit outside 1..99 read as 5 and a formatted block
// parses back to the same values; a limit read is always 1..99; without a
// readable block, or with self-destruct off in the block or in the options
// record, no step changes the file (the limit obeyed is the options'); a
// check refuses a destroyed database (6) and otherwise counts one attempt
// before the credential, destroying a database already at its limit; a
// failed open after a counted check is not counted twice; a failed open
// that reaches the limit destroys the database and one that leaves one
// attempt says so; an attempt given back lowers the count by exactly one
// and only for an attempt this process counted; a successful open resets
// the count and brings the switch and limit in line with the options
// record; a destroyed database stays destroyed, still opens as a v2
// database, and has its settings, header, records and index overwritten;
// no file but the pair (and its lock file) is left.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "securedb/format/current_key.h"
#include "securedb/format/db_string.h"
#include "securedb/format/static_area.h"
#include "securedb/format/v2_header.h"
#include "securedb/logs/control_block.h"
#include "securedb/logs/self_destruct.h"
#include "securedb/users/key_creation.h"
#include "storage/gx_database.h"

namespace {

struct Template {
  std::string folder, data, index;
  std::string data_bytes, index_bytes;
  std::int64_t static_start = 0, heap_start = 0;
};

const Template& TheTemplate() {
  static Template* t = nullptr;
  if (t != nullptr) return *t;
  t = new Template;
  t->folder = fuzz::TempDir();
  t->data = fuzz::TempPath("vault.ehd");
  t->index = fuzz::TempPath("vault.ehx");
  fuzz::MakeRecordDatabase(t->data, t->index);
  WipeCurrentDatabaseKey();
  t->data_bytes = fuzz::ReadFile(t->data);
  t->index_bytes = fuzz::ReadFile(t->index);
  gxDatabase f;
  if (f.Open(t->data.c_str(), 0) != 0) fuzz::Fail("cannot open the template");
  t->static_start = f.StaticAreaStart();
  t->heap_start = f.GetHeapStart();
  f.Close();
  return *t;
}

bool SameValues(const ControlBlock& a, const ControlBlock& b) {
  return a.failed == b.failed && a.limit == b.limit && a.flags == b.flags &&
         a.destroyed == b.destroyed && a.destroyed_time == b.destroyed_time;
}

struct State {
  bool readable = false;
  ControlBlock block;
};

State Read(const std::string& path) {
  State s;
  s.readable = ReadControlBlockByPath(path.c_str(), s.block);
  if (s.block.limit < ControlBlock::kMinLimit || s.block.limit > ControlBlock::kMaxLimit) {
    fuzz::Fail("a limit outside 1..99 was read");
  }
  return s;
}

// Failed opens are counted only while the block and the options record
// both say on; the limit is then the options' own.
bool Counts(const State& s, bool options_on) {
  return options_on && s.readable && s.block.SelfDestructOn() && !s.block.IsDestroyed();
}

void CheckParse(const unsigned char* bytes) {
  ControlBlock v;
  const bool magic = std::memcmp(bytes, ControlBlock::kMagic, 8) == 0;
  if (ControlBlock::Parse(bytes, v) != magic) fuzz::Fail("Parse took a block without its magic");
  if (!magic) {
    if (!SameValues(v, ControlBlock())) fuzz::Fail("a block without magic is not the defaults");
    return;
  }
  const std::uint32_t limit = bytes[12] | (bytes[13] << 8) | (bytes[14] << 16) |
                              (static_cast<std::uint32_t>(bytes[15]) << 24);
  if (v.limit != (limit >= 1 && limit <= 99 ? limit : 5)) fuzz::Fail("the limit was not read as its rule says");
  unsigned char again[ControlBlock::kSize];
  ControlBlock::Format(v, again);
  ControlBlock back;
  if (!ControlBlock::Parse(again, back) || !SameValues(back, v)) fuzz::Fail("a formatted block does not parse back");
  if (std::memcmp(again, bytes, 12) != 0 || std::memcmp(again + 16, bytes + 16, 16) != 0) {
    fuzz::Fail("formatting changed a stored value");
  }
}

// The records, the header behind its magic and the index are overwritten.
void CheckDestroyed(const Template& t) {
  const std::string now = fuzz::ReadFile(t.data);
  const std::string index = fuzz::ReadFile(t.index);
  gxDatabase f;
  if (f.Open(t.data.c_str(), 0) != 0 || !IsV2Database(&f)) fuzz::Fail("a destroyed database does not open as v2");
  f.Close();
  auto overwritten = [](const std::string& a, const std::string& b, std::size_t from, std::size_t to) {
    for (std::size_t at = from; at + 32 <= to && at + 32 <= a.size() && at + 32 <= b.size(); at += 32) {
      if (std::memcmp(a.data() + at, b.data() + at, 32) == 0) return false;
    }
    return true;
  };
  const std::size_t s = static_cast<std::size_t>(t.static_start);
  if (!overwritten(now, t.data_bytes, s + kSettingsRecordOffset, s + kV2HeaderOffset) ||
      !overwritten(now, t.data_bytes, s + kV2HeaderOffset + 32, s + kControlBlockOffset) ||
      !overwritten(now, t.data_bytes, static_cast<std::size_t>(t.heap_start), now.size()) ||
      !overwritten(index, t.index_bytes, s, index.size())) {
    fuzz::Fail("a destroyed database kept bytes of its settings, header, records or index");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const Template& t = TheTemplate();
  const SecureBuffer& key = fuzz::FixedKeyBlob();
  unsigned char input[ControlBlock::kSize + 2] = {};
  std::memcpy(input, data, size < sizeof input ? size : sizeof input);
  const unsigned char* bytes = input;
  const std::uint8_t option_bits = input[ControlBlock::kSize];
  const std::uint8_t option_limit = input[ControlBlock::kSize + 1];
  std::vector<int> steps;
  for (std::size_t i = sizeof input; i < size && steps.size() < 24; ++i) steps.push_back(data[i] % 4);
  CheckParse(bytes);

  fuzz::WriteFile(t.data, t.data_bytes.data(), t.data_bytes.size());
  fuzz::WriteFile(t.index, t.index_bytes.data(), t.index_bytes.size());
  V2Options options;
  const bool have_options = (option_bits & 1) != 0;
  if (have_options) {
    options.flags = (option_bits & 2) != 0 ? kV2OptionSelfDestruct : 0;
    options.self_destruct_limit = option_limit;
    gxDatabase db;
    UString message;
    if (db.Open(t.data.c_str(), 1) != 0 || WriteV2Options(&db, options, key, message) != 0) {
      fuzz::Fail("cannot write the options");
    }
    db.Close();
  }
  const bool options_on = have_options && (options.flags & kV2OptionSelfDestruct) != 0;
  const std::uint32_t limit = ControlBlock::NormalLimit(options.self_destruct_limit);
  fuzz::WriteFileAt(t.data, bytes, ControlBlock::kSize,
                    static_cast<std::uint64_t>(t.static_start) + kControlBlockOffset);

  bool counted = false;   // an attempt this process counted and has not judged
  std::uint32_t counted_value = 0;
  bool destroyed = false;
  for (int step : steps) {
    const State before = Read(t.data);
    const std::string file_before = fuzz::ReadFile(t.data);
    UString text;
    if (step == 0) {
      const int r = CheckSelfDestructBeforeOpen(t.data.c_str(), text);
      const State after = Read(t.data);
      if (before.readable && before.block.IsDestroyed()) {
        if (r != kSelfDestructDestroyed) fuzz::Fail("a destroyed database was not refused");
      } else if (!Counts(before, options_on)) {
        if (r != kSelfDestructOpenAllowed || fuzz::ReadFile(t.data) != file_before) {
          fuzz::Fail("a check without self-destruct changed something");
        }
      } else if (before.block.failed >= limit) {
        if (r != kSelfDestructDestroyed || !after.block.IsDestroyed()) {
          fuzz::Fail("a database at its limit was not destroyed by the check");
        }
        destroyed = true;
      } else {
        if (r != kSelfDestructOpenAllowed || after.block.failed != before.block.failed + 1) {
          fuzz::Fail("a check did not count exactly one attempt");
        }
        counted = true;
        counted_value = after.block.failed;
      }
    } else if (step == 1) {
      int one_left = -1, gone = -1;
      const int r = CountFailedOpen(t.data.c_str(), "wrong password", text, one_left, gone);
      const State after = Read(t.data);
      if (!Counts(before, options_on)) {
        if (r != 0 || one_left != 0 || gone != 0 || fuzz::ReadFile(t.data) != file_before) {
          fuzz::Fail("a failed open without self-destruct changed something");
        }
      } else {
        const std::uint64_t used = counted && before.block.failed >= counted_value
                                       ? counted_value
                                       : static_cast<std::uint64_t>(before.block.failed) + 1;
        if (used >= limit) {
          if (r != 0 || gone != 1 || !after.block.IsDestroyed()) {
            fuzz::Fail("a failed open at the limit did not destroy the database");
          }
          destroyed = true;
        } else {
          if (r != 0 || gone != 0 || after.block.failed != used) {
            fuzz::Fail("a failed open was not counted exactly once");
          }
          if ((one_left == 1) != (used + 1 == limit)) {
            fuzz::Fail("the last attempt was not announced, or announced early");
          }
        }
      }
      counted = false;
    } else if (step == 2) {
      const int r = ReturnCountedAttempt(t.data.c_str());
      const State after = Read(t.data);
      const bool gives_back = counted && Counts(before, options_on) && before.block.failed == counted_value &&
                              counted_value != 0;
      if (r != 0) fuzz::Fail("an attempt could not be given back");
      if (gives_back ? after.block.failed != before.block.failed - 1
                     : fuzz::ReadFile(t.data) != file_before) {
        fuzz::Fail("giving back an attempt did not lower the count by exactly one, or only then");
      }
      counted = false;
    } else {
      const int r = RestoreSelfDestructSettings(t.data.c_str(), key, text);
      const State after = Read(t.data);
      if (r != 0) fuzz::Fail("the settings could not be restored");
      if (before.readable && before.block.IsDestroyed()) {
        if (fuzz::ReadFile(t.data) != file_before) fuzz::Fail("a destroyed block was changed");
      } else {
        if (after.readable && after.block.failed != 0) fuzz::Fail("a successful open kept the count");
        if (options_on && (!after.readable || !after.block.SelfDestructOn() ||
                           after.block.limit != ControlBlock::NormalLimit(options.self_destruct_limit))) {
          fuzz::Fail("the block was not brought in line with options that say on");
        }
        if (!options_on && after.readable && after.block.SelfDestructOn()) {
          fuzz::Fail("a block that says on was not disarmed by options that say off");
        }
      }
      counted = false;
    }
    const State now = Read(t.data);
    if (destroyed && !(now.readable && now.block.IsDestroyed())) fuzz::Fail("a destroyed database came back");
  }
  if (destroyed) {
    UString text;
    if (CheckSelfDestructBeforeOpen(t.data.c_str(), text) != kSelfDestructDestroyed) {
      fuzz::Fail("a destroyed database was not refused");
    }
    CheckDestroyed(t);
  }
  for (const std::string& name : fuzz::FolderNames(t.folder)) {
    if (name != "vault.ehd" && name != "vault.ehx" && name != "vault.ehd.lock") {
      fuzz::Fail("a file other than the pair was left");
    }
  }
  // Forget an attempt still counted, for the next run.
  UString text;
  RestoreSelfDestructSettings(t.data.c_str(), key, text);
  return 0;
}
