// InfoHog: a stored record of the record store, a persistent object of 1 to
// 255 variable-length byte fields kept as one block of an object database's
// data file and, when the store keeps an index, listed in index 0 under a key
// made from its first field (storage/info_hog_key.h).
//
// Field 0 is always a field cell of the template's cell type (for the
// program, the 355-byte encrypted DBString, securedb/format/db_string.h); it is the
// record's title and its index key. The other fields are byte strings; every
// field the program writes is a cell, so in practice every field of a record
// has the cell's length.
//
// Record block (the data area of one block; every integer little-endian):
//   offset  size  field
//   0       8     class id (signed; -1 for every record of this system)
//   8       8     own address: the data address of this block
//   16      4     field count n (1..255)
//   20      ...   n fields, each: 4-byte length L, then L bytes
// The block is allocated for exactly the object: object length + 16 bytes,
// where object length = 4 + 4 * n + the sum of the field lengths. A record
// whose field 0 is not one cell long is refused on reading. With 8 cells of
// 355 bytes the object length is 2876 and the block holds 2892 data bytes.
//
// Reading is bounded: the field count, every field length and field 0's
// length are checked against the room of the object (its block, else the end
// of file) before anything is read or allocated, so damaged counts and
// lengths give error 7 rather than a read past the object. A failed read
// leaves the record object as it was.
//
// Field bytes live in SecureBuffers, wiped when freed or replaced.
//
// Results: Read and Write return 0 or a database error code (also in the data
// file's error slot; index failures are index 0's code); Find, Delete, Save
// and the update operations return 1 (done) or 0.
#ifndef TULMORA_STORAGE_INFO_HOG_H
#define TULMORA_STORAGE_INFO_HOG_H

#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

#include "storage/gx_btree.h"
#include "storage/gx_database.h"
#include "storage/gx_database_errors.h"
#include "storage/gx_object_database.h"
#include "storage/gx_object_reader.h"
#include "storage/gx_persistent.h"
#include "storage/info_hog_key.h"
#include "storage/le_int.h"
#include "storage/secure_buffer.h"

class wxString;

// The class id of every record of this system.
inline constexpr std::int64_t kInfoHogClassId = -1;
// Field counts a record can have.
inline constexpr unsigned kInfoHogMinFields = 1;
inline constexpr unsigned kInfoHogMaxFields = 255;
// Bytes of a record block before its fields: object header and field count.
inline constexpr std::int64_t kInfoHogFieldsOffset = gxObjectHeaderSize + 4;

template <class CellT>
class InfoHog : public gxPersistent {
 public:
  using Key = InfoHogKey<CellT>;
  static constexpr std::uint32_t kCellSize = static_cast<std::uint32_t>(CellT::size());

  // Bound to the store, not stored yet, class id -1, field_count empty fields
  // (SetFieldCount).
  explicit InfoHog(gxObjectDatabase* db = nullptr, unsigned field_count = 1) : gxPersistent(db) {
    class_id_ = kInfoHogClassId;
    SetFieldCount(field_count);
  }
  ~InfoHog() override = default;  // the SecureBuffers wipe the fields

  // --- Fields -------------------------------------------------------------

  // n = 0 counts as 1, n >= 256 as 255. When the array exists and holds at
  // least n fields only the count changes (the fields past the new count are
  // wiped); otherwise a new array of n empty fields replaces the old one. 1,
  // or 0 when memory fails (count 0, no array).
  int SetFieldCount(unsigned n) {
    if (n < kInfoHogMinFields) n = kInfoHogMinFields;
    if (n > kInfoHogMaxFields) n = kInfoHogMaxFields;
    if (fields_ && count_ >= n) {
      for (unsigned i = n; i < allocated_; ++i) fields_[i].Clear(1);
      count_ = n;
      return 1;
    }
    fields_.reset();
    count_ = allocated_ = 0;
    fields_.reset(new (std::nothrow) SecureBuffer[n]);
    if (!fields_) return 0;
    count_ = allocated_ = n;
    return 1;
  }
  unsigned FieldCount() const { return count_; }

  // Field i, or null past the field count.
  SecureBuffer* Field(unsigned i) { return i < count_ ? &fields_[i] : nullptr; }
  const SecureBuffer* Field(unsigned i) const { return i < count_ ? &fields_[i] : nullptr; }
  // Field i := n bytes (n = 0 empties it). 1, or 0 past the field count or
  // when memory fails (the field then keeps its bytes).
  int SetField(unsigned i, const void* bytes, std::uint32_t n) {
    if (i >= count_ || (bytes == nullptr && n > 0)) return 0;
    if (n == 0) {
      fields_[i].Clear(1);
      return 1;
    }
    SecureBuffer copy;  // bytes may lie inside the field itself
    if (!copy.Load(bytes, n)) return 0;
    fields_[i] = std::move(copy);
    return 1;
  }
  // Field i := the cell's bytes.
  int SetCell(unsigned i, const CellT& cell) { return SetField(i, cell.data(), kCellSize); }
  // The cell held in field i. 1, or 0 when the field is not one cell long
  // (the cell is then made empty).
  int GetCell(unsigned i, CellT& cell) const {
    if (!IsCellField(i)) {
      cell.Clear();
      return 0;
    }
    cell.SetBytes(fields_[i].data());
    return 1;
  }
  // True when field i holds exactly one cell.
  bool IsCellField(unsigned i) const { return i < count_ && fields_[i].length() == kCellSize; }
  // Wipes every field (length 0); the field count stays.
  void ClearFields() {
    for (unsigned i = 0; i < allocated_; ++i) fields_[i].Clear(1);
  }

  // Same field count and a copy of every field; with identity also the class
  // id, the store and the object address. 1, or 0 when memory fails (this
  // record is then unchanged).
  int CopyFrom(const InfoHog& other, int identity = 0) {
    if (&other != this) {
      std::unique_ptr<SecureBuffer[]> copy;
      if (!CopyFieldArray(other, copy)) return 0;
      fields_ = std::move(copy);
      count_ = allocated_ = other.count_;
    }
    if (identity) {
      class_id_ = other.class_id_;
      db_ = other.db_;
      object_address_ = other.object_address_;
    }
    return 1;
  }

  // 4 + 4 * n + the sum of the field lengths.
  std::uint64_t ObjectLength() const override {
    std::uint64_t n = 4 + 4 * static_cast<std::uint64_t>(count_);
    for (unsigned i = 0; i < count_; ++i) n += fields_[i].length();
    return n;
  }

  // --- Persistence --------------------------------------------------------

  // Reads the record at a block data address (-1 = the current position).
  // 0; 32 without data file; 5 when the class id differs; 7 for a field count
  // of 0 or above 255, a field passing the object's room or a field 0 that is
  // not one cell; or the data file's read error. On success the fields and
  // count are the stored ones (an empty stored field reads as empty) and the
  // object address is the address; on failure nothing changes.
  int Read(std::int64_t address) override {
    gxDatabase* f = DataFile();
    if (f == nullptr) return gxDBASE_NO_DATABASE_OPEN;
    gxObjectReader in;
    int r = in.Begin(f, address);
    if (r != gxDBASE_NO_ERROR) return r;
    unsigned char head[kInfoHogFieldsOffset];
    if ((r = in.Take(head, sizeof(head))) != gxDBASE_NO_ERROR) return r;
    LEInt64 class_id;
    std::memcpy(class_id.Bytes(), head, 8);
    if (class_id.Get() != class_id_) return f->SetDatabaseError(gxDBASE_WRONG_OBJECT_TYPE);
    LEUInt32 count;
    std::memcpy(count.Bytes(), head + gxObjectHeaderSize, 4);
    const std::uint32_t n = count.Get();
    // Every field needs at least its 4-byte length word.
    if (n < kInfoHogMinFields || n > kInfoHogMaxFields ||
        static_cast<std::int64_t>(n) * 4 > in.Remaining()) {
      return f->SetDatabaseError(gxDBASE_BAD_OBJECT_ADDRESS);
    }
    std::unique_ptr<SecureBuffer[]> read(new (std::nothrow) SecureBuffer[n]);
    if (!read) return f->SetDatabaseError(gxDBASE_MEM_ALLOC_ERROR);
    for (std::uint32_t i = 0; i < n; ++i) {
      LEUInt32 length;
      if ((r = in.Take(length.Bytes(), 4)) != gxDBASE_NO_ERROR) return r;
      const std::uint32_t len = length.Get();
      if (static_cast<std::int64_t>(len) > in.Remaining() ||
          (i == 0 && len != kCellSize)) {
        return f->SetDatabaseError(gxDBASE_BAD_OBJECT_ADDRESS);
      }
      if (len == 0) continue;
      if (read[i].Alloc(len) == nullptr) return f->SetDatabaseError(gxDBASE_MEM_ALLOC_ERROR);
      if ((r = in.Take(read[i].data(), len)) != gxDBASE_NO_ERROR) return r;
    }
    fields_ = std::move(read);
    count_ = allocated_ = n;
    object_address_ = in.Start();
    return gxDBASE_NO_ERROR;
  }

  // Stores the record in a new block (first fit) and, when the store keeps
  // an index, adds its key to index 0. 0, or: 32 without data file or
  // without index 0 in a store that keeps one; 7 when field 0 is not one
  // cell; 9 when the record is too large for a block; the data file's
  // allocation or write error; index 0's error code when the key is refused
  // (15 for a title already in the index). Whenever the record is not fully
  // stored the new block is deleted again and the object address is kept.
  int Write() override {
    gxDatabase* f = DataFile();
    if (f == nullptr) return gxDBASE_NO_DATABASE_OPEN;
    const bool indexed = UsesIndex();
    if (indexed && Index(0) == nullptr) return gxDBASE_NO_DATABASE_OPEN;
    if (!IsCellField(0)) return f->SetDatabaseError(gxDBASE_BAD_OBJECT_ADDRESS);
    const std::uint64_t total = ObjectLength() + gxObjectHeaderSize;
    if (total > UINT32_MAX - static_cast<std::uint64_t>(f->BlockOverhead())) {
      return f->SetDatabaseError(gxDBASE_BLOCK_ALLOC_ERROR);
    }
    SecureBuffer image;
    if (image.Alloc(static_cast<std::uint32_t>(total)) == nullptr) {
      return f->SetDatabaseError(gxDBASE_MEM_ALLOC_ERROR);
    }
    const std::int64_t address = f->Alloc(static_cast<std::uint32_t>(total));
    if (address == 0) {
      const int code = f->GetDatabaseError();
      return code != gxDBASE_NO_ERROR ? code : f->SetDatabaseError(gxDBASE_BLOCK_ALLOC_ERROR);
    }
    FillImage(image.data(), address);
    int r = f->Write(image.data(), image.length(), address);
    if (r != gxDBASE_NO_ERROR) {
      f->DeleteBlock(address);
      return f->SetDatabaseError(r);
    }
    if (indexed) {
      Key key, compare;
      MakeKey(key, address, class_id_);
      if (!AddKey(key, compare, 0, 0)) {
        const int code = IndexErrorCode();
        f->DeleteBlock(address);
        return code;
      }
    }
    object_address_ = address;
    return gxDBASE_NO_ERROR;
  }

  // Looks the record up by field 0. With index: its key is searched in index
  // 0 and, when found, the object address becomes the stored record's (the
  // record is not read; follow with ReadCurrent). Without index: the data
  // file's blocks are scanned for a record whose field 0 equals this one's
  // as bytes; when found the record holds it. 1 found, 0 not (also when
  // field 0 is not one cell).
  int Find() override {
    if (!IsCellField(0)) return 0;
    if (UsesIndex()) {
      Key key, compare;
      if (!LookUp(key, compare)) return 0;
      object_address_ = key.ObjectAddress();
      return 1;
    }
    return ScanForField0();
  }

  // Finds the record by field 0, marks its block deleted and removes its key
  // from index 0. 1 only when both succeed, 0 otherwise.
  int Delete() override {
    if (!IsCellField(0)) return 0;
    if (UsesIndex()) {
      Key key, compare;
      if (!LookUp(key, compare)) return 0;
      object_address_ = key.ObjectAddress();
      const int deleted = DeleteObject(object_address_);
      const int unkeyed = DeleteKey(key, compare, 0, 0);
      return deleted && unkeyed ? 1 : 0;
    }
    if (!ScanForField0()) return 0;
    return DeleteObject(object_address_);
  }

  // Without check: Write, 1 when it succeeded. With check: a record whose
  // title is already stored is refused: nothing is written, the result is
  // 0, this record is unchanged and the error slot of index 0 (of the data
  // file for a store without index) holds 15 (duplicate entry), so callers
  // can tell the refusal from a failed write. Otherwise Write; 1 on success.
  int Save(int check = 0) {
    if (check) {
      const std::int64_t before = object_address_;
      const int found = FindsStoredTitle();
      object_address_ = before;
      if (found) {
        if (UsesIndex()) {
          if (gxBtree* tree = Index(0)) tree->SetDatabaseError(gxDBASE_DUPLICATE_ENTRY);
        } else if (gxDatabase* f = DataFile()) {
          f->SetDatabaseError(gxDBASE_DUPLICATE_ENTRY);
        }
        return 0;
      }
    }
    return Write() == gxDBASE_NO_ERROR ? 1 : 0;
  }

  // Looks a stored record up by a title typed in the user interface (UTF-8,
  // then the legacy code page form) and reads it when found. 1 when found
  // and read, else 0 with field 0 holding the UTF-8 title cell. Only the
  // encrypted cell type defines it (securedb/format/record.h).
  int FindByTitle(const wxString& title);

  // --- Updates ------------------------------------------------------------

  // Replaces field 0 (the title) and the record's index entry. With find:
  // Find and ReadCurrent first. With index: the old key is removed and the
  // new one (made from the new cell) added; the new cell's bytes are then
  // written over field 0 in place. 1, or 0; on a refused key (such as a
  // title already stored, index 0's error 15) or a failed write, the index
  // entry and field 0 are put back as they were.
  int ChangeKeyField(const CellT& new_cell, int find = 0) {
    if (find && !(Find() && ReadCurrent())) return 0;
    gxDatabase* f = DataFile();
    if (f == nullptr || !IsCellField(0) || object_address_ <= 0) return 0;
    const bool indexed = UsesIndex();
    Key old_key, new_key, compare;
    if (indexed) {
      MakeKey(old_key, object_address_, class_id_);
      new_key.CopyCell(new_cell);
      new_key.SetObjectAddress(object_address_);
      new_key.SetClassId(class_id_);
      if (!DeleteKey(old_key, compare, 0, 0)) return 0;
      if (!AddKey(new_key, compare, 0, 0)) {
        const int code = IndexErrorCode();
        AddKey(old_key, compare, 0, 0);
        SetIndexErrorCode(code);
        return 0;
      }
    }
    SecureBuffer old_field(fields_[0]);
    const int r = f->Write(new_cell.data(), kCellSize, object_address_ + kInfoHogFieldsOffset + 4);
    if (r != gxDBASE_NO_ERROR) {
      if (indexed) {
        DeleteKey(new_key, compare, 0, 0);
        AddKey(old_key, compare, 0, 0);
      }
      f->SetDatabaseError(r);
      return 0;
    }
    if (!fields_[0].Load(new_cell.data(), kCellSize)) fields_[0] = std::move(old_field);
    return 1;
  }

  // Replaces field i with length bytes. Field 0: the bytes are a cell, sealed
  // anew and given to ChangeKeyField. Otherwise, with find: Find and
  // ReadCurrent first; when the length equals field i's, the bytes are
  // written in place (the other fields keep their positions); else the
  // record is rewritten in a new block (new address, key added again). 1, or
  // 0 with the stored record as it was.
  int ChangeField(const void* bytes, std::uint32_t length, unsigned i, int find = 0) {
    if (bytes == nullptr && length > 0) return 0;
    if (i == 0) {
      if (length != kCellSize) return 0;
      CellT source;
      source.SetBytes(bytes);
      CellT local;
      local.Copy(source);
      return ChangeKeyField(local, find);
    }
    if (find && !(Find() && ReadCurrent())) return 0;
    if (i >= count_) return 0;
    SecureBuffer value;
    if (length > 0 && !value.Load(bytes, length)) return 0;
    if (length == fields_[i].length()) {
      gxDatabase* f = DataFile();
      if (f == nullptr || object_address_ <= 0) return 0;
      const int r = f->Write(value.data(), length, FieldPosition(i) + 4);
      if (r != gxDBASE_NO_ERROR) return 0;
      fields_[i] = std::move(value);
      return 1;
    }
    InfoHog wanted(db_, 1);
    if (!wanted.CopyFrom(*this, 1)) return 0;
    wanted.fields_[i] = std::move(value);
    return Rewrite(wanted);
  }

  // Makes the stored record (this one) equal to another record. With find:
  // Find and ReadCurrent first. Equal records: 1, nothing written. When the
  // field counts are equal and every field has the stored field's length, the
  // record is changed in place: field 0 through ChangeField (re-keying the
  // index), then every other field that differs. Otherwise the record is
  // rewritten in a new block with the other's fields, in this record's store.
  // 1, or 0 (a refused title leaves the stored record as it was).
  int ChangeObject(const InfoHog& other, int find = 0) {
    if (find && !(Find() && ReadCurrent())) return 0;
    if (*this == other) return 1;
    if (SameShape(other)) {
      if (fields_[0] != other.fields_[0]) {
        if (!ChangeField(other.fields_[0].data(), other.fields_[0].length(), 0, 1)) return 0;
      }
      gxDatabase* f = DataFile();
      if (f == nullptr || object_address_ <= 0) return 0;
      std::int64_t position = FieldPosition(1);
      for (unsigned i = 1; i < count_; ++i) {
        const std::uint32_t length = other.fields_[i].length();
        if (length > 0 && fields_[i] != other.fields_[i]) {
          if (f->Write(other.fields_[i].data(), length, position + 4) != gxDBASE_NO_ERROR) {
            return 0;
          }
          if (!fields_[i].Load(other.fields_[i].data(), length)) return 0;
        }
        position += 4 + fields_[i].length();
      }
      return 1;
    }
    return Rewrite(other);
  }

  // --- Comparison ---------------------------------------------------------

  // Equal field counts and every field equal as bytes.
  virtual bool operator==(const InfoHog& other) const {
    if (count_ != other.count_) return false;
    for (unsigned i = 0; i < count_; ++i) {
      if (fields_[i].Compare(other.fields_[i]) != 0) return false;
    }
    return true;
  }
  virtual bool operator!=(const InfoHog& other) const { return !(*this == other); }
  // Field 0 compared as bytes.
  virtual bool operator<(const InfoHog& other) const { return CompareField0(other) < 0; }
  virtual bool operator>(const InfoHog& other) const { return CompareField0(other) > 0; }

  // The index key of this record: the key cell sealed anew from field 0
  // (empty when field 0 is not one cell), the address and the class id.
  void MakeKey(Key& key, std::int64_t address, std::int64_t class_id) const {
    CellT title;
    if (GetCell(0, title)) {
      key.CopyCell(title);
    } else {
      key.Cell().Clear();
    }
    key.SetObjectAddress(address);
    key.SetClassId(class_id);
  }

  // A key to search index 0 with (never to store): as MakeKey, but field 0's
  // own bytes serve as the key cell when they open to a text, so nothing is
  // sealed; it compares as MakeKey's key would.
  void MakeSearchKey(Key& key, std::int64_t address, std::int64_t class_id) const {
    CellT title;
    if (GetCell(0, title)) {
      key.UseCellForSearch(title);
    } else {
      key.Cell().Clear();
    }
    key.SetObjectAddress(address);
    key.SetClassId(class_id);
  }

 private:
  static int CopyFieldArray(const InfoHog& other, std::unique_ptr<SecureBuffer[]>& out) {
    out.reset(new (std::nothrow) SecureBuffer[other.count_ > 0 ? other.count_ : 1]);
    if (!out) return 0;
    for (unsigned i = 0; i < other.count_; ++i) {
      const SecureBuffer& src = other.fields_[i];
      if (src.length() > 0 && !out[i].Load(src.data(), src.length())) return 0;
    }
    return 1;
  }

  int CompareField0(const InfoHog& other) const {
    if (count_ == 0 || other.count_ == 0) return count_ == other.count_ ? 0 : (count_ ? 1 : -1);
    return fields_[0].Compare(other.fields_[0]);
  }

  // Same field count and every field of the stored length.
  bool SameShape(const InfoHog& other) const {
    if (count_ != other.count_) return false;
    for (unsigned i = 0; i < count_; ++i) {
      if (fields_[i].length() != other.fields_[i].length()) return false;
    }
    return true;
  }

  // File position of field i's length word.
  std::int64_t FieldPosition(unsigned i) const {
    std::int64_t position = object_address_ + kInfoHogFieldsOffset;
    for (unsigned k = 0; k < i && k < count_; ++k) position += 4 + fields_[k].length();
    return position;
  }

  // The record block for the data address.
  void FillImage(unsigned char* p, std::int64_t address) const {
    gxObjectHeader header;
    header.class_id = class_id_;
    header.object_id = address;
    std::memcpy(p, &header, sizeof(header));
    p += sizeof(header);
    const LEUInt32 count(count_);
    std::memcpy(p, count.Bytes(), 4);
    p += 4;
    for (unsigned i = 0; i < count_; ++i) {
      const LEUInt32 length(fields_[i].length());
      std::memcpy(p, length.Bytes(), 4);
      p += 4;
      if (fields_[i].length() > 0) {
        std::memcpy(p, fields_[i].data(), fields_[i].length());
        p += fields_[i].length();
      }
    }
  }

  int IndexErrorCode() const {
    const gxBtree* tree = Index(0);
    return tree != nullptr ? tree->GetDatabaseError() : gxDBASE_NO_DATABASE_OPEN;
  }
  void SetIndexErrorCode(int code) {
    if (gxBtree* tree = Index(0)) tree->SetDatabaseError(code);
  }

  // Searches index 0 for field 0's title; key receives the stored entry.
  int LookUp(Key& key, Key& compare) {
    MakeSearchKey(key, 0, 0);
    return FindKey(key, compare, 0, 0);
  }

  // Whether a record with field 0's title is stored (changes nothing).
  int FindsStoredTitle() {
    if (!IsCellField(0)) return 0;
    if (UsesIndex()) {
      Key key, compare;
      return LookUp(key, compare);
    }
    InfoHog found(db_, 1);
    return ScanFor(found);
  }

  // The scan of a store without index; on success this record holds the
  // record found.
  int ScanForField0() {
    InfoHog found(db_, 1);
    if (!ScanFor(found)) return 0;
    fields_ = std::move(found.fields_);
    count_ = found.count_;
    allocated_ = found.allocated_;
    found.count_ = found.allocated_ = 0;
    object_address_ = found.object_address_;
    return 1;
  }

  // Walks the data file's blocks for a record of this class whose field 0
  // equals this one's as bytes, reading candidates into found.
  int ScanFor(InfoHog& found) {
    gxDatabase* f = DataFile();
    if (f == nullptr || !IsCellField(0)) return 0;
    found.class_id_ = class_id_;
    const std::int64_t eof = f->GetEOF();
    const std::int64_t header_size = f->BlockHeaderSize();
    std::int64_t block = f->FindNextBlock(0);
    while (block > 0 && block + header_size < eof) {
      gxBlockHeader h{};
      if (f->Read(&h, sizeof(h), block) != gxDBASE_NO_ERROR) return 0;
      const bool checked = h.check_word.Get() == gxCheckWordValue;
      if (checked && (h.status.Get() & 0xFFu) == static_cast<unsigned char>(gxNormalBlock)) {
        gxObjectHeader object{};
        if (f->Read(&object, sizeof(object), block + header_size) == gxDBASE_NO_ERROR &&
            object.class_id.Get() == class_id_) {
          if (found.Read(block + header_size) != gxDBASE_NO_ERROR) return 0;
          if (found.fields_[0] == fields_[0]) return 1;
        }
      }
      const std::int64_t length = h.block_length.Get();
      if (checked && length >= header_size) {
        block += length;
      } else {
        block = f->FindNextBlock(block + 1);
      }
    }
    return 0;
  }

  // Replaces the stored record (this one) by a new block holding wanted's
  // fields, in this record's store; a refused or failed save puts the
  // stored record back (in a new block).
  int Rewrite(const InfoHog& wanted) {
    InfoHog stored(db_, 1);
    InfoHog next(db_, 1);
    if (!stored.CopyFrom(*this, 1) || !next.CopyFrom(wanted, 0)) return 0;
    if (!Delete()) return 0;
    fields_ = std::move(next.fields_);
    count_ = allocated_ = next.count_;
    next.count_ = next.allocated_ = 0;
    if (Save(1)) return 1;
    const int code = IndexErrorCode();
    CopyFrom(stored, 0);
    Write();
    SetIndexErrorCode(code);
    return 0;
  }

  std::unique_ptr<SecureBuffer[]> fields_;
  unsigned count_ = 0;
  unsigned allocated_ = 0;
};

#endif  // TULMORA_STORAGE_INFO_HOG_H
