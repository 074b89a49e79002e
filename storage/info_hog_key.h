// InfoHogKey: the index key of a stored record (storage/info_hog.h).
//
// Key image (371 bytes for the 355-byte field cell, contiguous; the image the
// B-tree stores behind each entry's 8-byte child address, so an index entry
// is 379 bytes):
//   offset  size  field
//   0       355   key cell: the record's title cell, sealed anew
//   355     8     object address (little-endian): the record's block data
//                 address
//   363     8     class id (little-endian)
//
// Keys compare by the texts of their cells (the cell type's Compare, which
// opens both cells); only when the texts are equal and the compare-addresses
// flag is on do the object addresses decide. The class id and the raw cell
// bytes take no part. Two records whose titles compare equal therefore have
// equal keys, and an index holds only one of them.
//
// The cell type CellT must be a byte-aligned object of exactly CellT::size()
// bytes with: a default constructor making an empty cell; Clear() (make
// empty); Copy(const CellT&) (the same text sealed anew); Compare(const
// CellT&) const (-1, 0 or 1); OpensToText() const (the cell opens to a
// non-empty text); data() and SetBytes(const void*) (raw bytes).
#ifndef TULMORA_STORAGE_INFO_HOG_KEY_H
#define TULMORA_STORAGE_INFO_HOG_KEY_H

#include <cstddef>
#include <cstdint>

#include "storage/gx_btree.h"
#include "storage/le_int.h"

template <class CellT>
class InfoHogKey : public DatabaseKeyB {
 public:
  static constexpr std::size_t kCellSize = CellT::size();
  static constexpr std::size_t kImageSize = kCellSize + 16;

  // Empty key cell, object address 0, class id 0, entry address 0.
  explicit InfoHogKey(bool compare_addresses = false) : compare_addresses_(compare_addresses) {
    static_assert(sizeof(CellT) == CellT::size() && alignof(CellT) == 1,
                  "the key cell must be exactly its bytes");
    static_assert(sizeof(KeyImage) == kImageSize, "the key image must be contiguous");
    SetKeyBytes(&image_);
  }
  // The cell's bytes as given (not sealed anew), the address and class id.
  InfoHogKey(const CellT& cell, std::int64_t object_address, std::int64_t class_id,
             bool compare_addresses = false)
      : InfoHogKey(compare_addresses) {
    image_.cell.SetBytes(cell.data());
    image_.object_address = object_address;
    image_.class_id = class_id;
  }
  ~InfoHogKey() override = default;

  std::size_t SizeOfDatabaseKey() const override { return kImageSize; }

  int CompareKey(const DatabaseKeyB& other) const override {
    const auto& o = static_cast<const InfoHogKey&>(other);
    const int c = image_.cell.Compare(o.image_.cell);
    if (c != 0) return c > 0 ? 1 : -1;
    if (!compare_addresses_) return 0;
    const std::int64_t a = ObjectAddress();
    const std::int64_t b = o.ObjectAddress();
    return a > b ? 1 : (a < b ? -1 : 0);
  }

  CellT& Cell() { return image_.cell; }
  const CellT& Cell() const { return image_.cell; }
  // The key cell := the source's text sealed anew (empty for an empty
  // source or one that does not open).
  void CopyCell(const CellT& source) { image_.cell.Copy(source); }
  // For a key that is only searched with, never stored: the key cell :=
  // the source's own bytes when they open to a non-empty text, else empty.
  // It compares exactly as CopyCell's fresh seal of the same text would,
  // without sealing anything.
  void UseCellForSearch(const CellT& source) {
    if (source.OpensToText()) {
      image_.cell.SetBytes(source.data());
    } else {
      image_.cell.Clear();
    }
  }

  std::int64_t ObjectAddress() const { return image_.object_address.Get(); }
  void SetObjectAddress(std::int64_t a) { image_.object_address = a; }
  std::int64_t ClassId() const { return image_.class_id.Get(); }
  void SetClassId(std::int64_t id) { image_.class_id = id; }
  bool ComparesAddresses() const { return compare_addresses_; }
  void SetCompareAddresses(bool on) { compare_addresses_ = on; }

  // The image bytes (kImageSize of them).
  const unsigned char* Image() const { return reinterpret_cast<const unsigned char*>(&image_); }

 private:
  struct KeyImage {
    CellT cell;  // constructed empty
    LEInt64 object_address;
    LEInt64 class_id;
  };
  KeyImage image_;
  bool compare_addresses_;
};

#endif  // TULMORA_STORAGE_INFO_HOG_KEY_H
