// Attributes set on one name of a file that has other names too.
//
// Such a file is never changed through the name being purged: setting its
// attributes writes nothing to the inode, whose mode and record stay as
// they are for its other names. The byte is kept here instead, for that
// name alone, and every later look at the name (a search's attribute byte,
// the delete's read-only refusal, the wildcard delete's test for an
// ordinary file) takes it from here.
//
// Rules:
// - A name is its directory (device and inode) and its leaf; the byte also
//   holds the file's device and inode, so that a file put in the name's
//   place since then does not inherit it: finding another file there ends
//   the memory of the name, as does its delete.
// - The walk sets a file's attributes and deletes it right after, so a few
//   slots are enough; when all are taken the oldest is dropped, and its
//   name shows the inode's own attributes again (nothing is written then
//   either).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace dos {

// A directory by its device and inode number.
struct DirectoryId {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
};

class NameAttributes {
 public:
  static constexpr std::size_t kSlots = 8;

  // Nothing is kept: the looks need not identify the directory or the file.
  bool Empty() const { return used_ == 0; }
  // Whether some byte is kept for the name, whatever file it holds now.
  bool Holds(DirectoryId dir, const char* leaf) const;

  // Keeps `attribute` for the name, which holds the file (device, inode).
  void Remember(DirectoryId dir, const char* leaf, std::uint64_t device, std::uint64_t inode,
                std::uint8_t attribute);
  // The byte kept for the name while it still holds that file; a name that
  // holds another file now is forgotten.
  std::optional<std::uint8_t> Find(DirectoryId dir, const char* leaf, std::uint64_t device,
                                   std::uint64_t inode);
  void Forget(DirectoryId dir, const char* leaf);

 private:
  struct Slot {
    bool used = false;
    DirectoryId dir;
    std::string leaf;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint8_t attribute = 0;
    unsigned long age = 0;  // when it was kept; the smallest is dropped first
  };

  Slot* SlotOf(DirectoryId dir, const char* leaf);
  const Slot* SlotOf(DirectoryId dir, const char* leaf) const;
  void Drop(Slot& s);

  std::array<Slot, kSlots> slots_;
  std::size_t used_ = 0;
  unsigned long clock_ = 0;
};

}  // namespace dos
