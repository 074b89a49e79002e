// The users area and its user blocks (securedb/users/user_block.h): the input is a
// users area image (the program's is 65,536 bytes; any length is read). It
// is parsed (ParseUsersArea); every block found is written out again
// (WriteTo) back to back and that image parsed once more.
//
// Promises checked: no crash, hang or over-read; a parse that fails leaves
// an empty list and zero counts; the blocks found fit in the area, and the
// image written from them parses to the same blocks.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "securedb/users/user_block.h"
#include "storage/ustring.h"

namespace {

bool SameBlock(const UserBlock& a, const UserBlock& b) {
  return std::memcmp(&a.header, &b.header, sizeof a.header) == 0 &&
         a.ciphertext.length() == b.ciphertext.length() &&
         (a.ciphertext.length() == 0 ||
          std::memcmp(a.ciphertext.data(), b.ciphertext.data(), a.ciphertext.length()) == 0) &&
         a.tag.length() == b.tag.length() &&
         (a.tag.length() == 0 || std::memcmp(a.tag.data(), b.tag.data(), a.tag.length()) == 0) &&
         a.user_name.length() == b.user_name.length() &&
         std::memcmp(a.user_name.c_str(), b.user_name.c_str(), a.user_name.length()) == 0 &&
         a.encoded_name.length() == b.encoded_name.length() &&
         std::memcmp(a.encoded_name.c_str(), b.encoded_name.c_str(), a.encoded_name.length()) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 65536) return 0;
  // A block of its own size, so that a read past the area is caught.
  std::vector<unsigned char> area(data, data + size);
  UserBlockList list;
  std::uint32_t used = 0;
  std::int32_t count = 0;
  UString message;
  const int r = ParseUsersArea(area.data(), static_cast<std::uint32_t>(area.size()), list, used,
                               count, message);
  if (r != 0) {
    if (!list.IsEmpty() || used != 0 || count != 0) fuzz::Fail("a failed parse left blocks");
    return 0;
  }
  if (used > size || static_cast<std::uint32_t>(count) != list.Count()) {
    fuzz::Fail("the parse's counts do not match its blocks");
  }

  std::vector<unsigned char> image;
  for (UserBlockList::Node* n = list.Head(); n != nullptr; n = n->next) {
    const std::uint64_t length = n->data.StoredLength();
    if (length > size) fuzz::Fail("a block is longer than the area");
    std::vector<unsigned char> out(static_cast<std::size_t>(length));
    if (n->data.WriteTo(out.data(), static_cast<std::uint32_t>(out.size())) != length) {
      fuzz::Fail("a block that was read cannot be written");
    }
    image.insert(image.end(), out.begin(), out.end());
  }
  if (image.empty()) return 0;
  UserBlockList again;
  std::uint32_t used_again = 0;
  std::int32_t count_again = 0;
  if (ParseUsersArea(image.data(), static_cast<std::uint32_t>(image.size()), again, used_again,
                     count_again, message) != 0 ||
      count_again != count || used_again != image.size()) {
    fuzz::Fail("the blocks written out do not parse again");
  }
  for (UserBlockList::Node *a = list.Head(), *b = again.Head(); a != nullptr && b != nullptr;
       a = a->next, b = b->next) {
    if (!SameBlock(a->data, b->data)) fuzz::Fail("a block written out reads back differently");
  }
  return 0;
}
