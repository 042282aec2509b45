/*
 * Searches a fixed table linearly by directory and exact leaf; Remember and Drop keep used_ equal
 * to the number of slots marked used, because SlotOf gives up at once when it is zero.
 */
#include "dos/services/name_attributes.h"

namespace dos {

const NameAttributes::Slot* NameAttributes::SlotOf(DirectoryId dir, const char* leaf) const {
  if (used_ == 0) return nullptr;
  for (const Slot& s : slots_)
    if (s.used && s.dir.device == dir.device && s.dir.inode == dir.inode && s.leaf == leaf)
      return &s;
  return nullptr;
}

NameAttributes::Slot* NameAttributes::SlotOf(DirectoryId dir, const char* leaf) {
  return const_cast<Slot*>(static_cast<const NameAttributes*>(this)->SlotOf(dir, leaf));
}

bool NameAttributes::Holds(DirectoryId dir, const char* leaf) const {
  return SlotOf(dir, leaf) != nullptr;
}

// The slot must be in use: used_ is unsigned, so a drop at zero would wrap it.
void NameAttributes::Drop(Slot& s) {
  s.used = false;
  s.leaf.clear();
  --used_;
}

void NameAttributes::Remember(DirectoryId dir, const char* leaf, std::uint64_t device,
                              std::uint64_t inode, std::uint8_t attribute) {
  Slot* pick = SlotOf(dir, leaf);
  if (!pick) {
    pick = &slots_[0];
    // A free slot ends the scan; otherwise the smallest age wins: ages 9, 4, 7 move the pick to 4
    // and keep it there.
    for (Slot& s : slots_) {
      if (!s.used) {
        pick = &s;
        break;
      }
      if (s.age < pick->age) pick = &s;
    }
    if (pick->used) Drop(*pick);
    pick->used = true;
    pick->dir = dir;
    pick->leaf.assign(leaf);
    ++used_;
  }
  pick->device = device;
  pick->inode = inode;
  pick->attribute = attribute;
  // Overwriting a kept name renews its age too; Find does not.
  pick->age = ++clock_;
}

std::optional<std::uint8_t> NameAttributes::Find(DirectoryId dir, const char* leaf,
                                                 std::uint64_t device, std::uint64_t inode) {
  Slot* s = SlotOf(dir, leaf);
  if (!s) return std::nullopt;
  if (s->device != device || s->inode != inode) {
    Drop(*s);
    return std::nullopt;
  }
  return s->attribute;
}

void NameAttributes::Forget(DirectoryId dir, const char* leaf) {
  if (Slot* s = SlotOf(dir, leaf)) Drop(*s);
}

}  // namespace dos
