// What the DOS layer's search and wildcard delete serve, and what they
// refuse: a search serves the pattern "*.*" alone (any other finds nothing,
// code 2), the wildcard delete an unopened block of the default drive whose
// name and extension are all '?' (any other deletes nothing, FFh). The real
// layer's tests and the stand-in's share these lists, so that the stand-in
// refuses what the real layer refuses and a program that asks for anything
// else fails on either.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "dos/services/services.h"

namespace dos::refused {

inline const std::vector<std::string> kSearchPatterns = {
    "*", "*.", "", "????????.???", "?*.*", "*.* ", "*.*\\", "F1", "*.CFG", "C:*.*", "\\*.*",
};

struct Block {
  const char* what;
  Fcb fcb;
};

// The block the wildcard delete serves.
inline Fcb AllFiles() {
  Fcb f;
  for (int i = 1; i <= 11; ++i) f.bytes[i] = '?';
  return f;
}

inline std::vector<Block> Blocks() {
  std::vector<Block> blocks;
  auto with = [&](const char* what, int at, std::uint8_t byte) {
    Block b{what, AllFiles()};
    b.fcb.bytes[at] = byte;
    blocks.push_back(b);
  };
  with("drive A: named", 0, 1);
  with("drive C: named", 0, 3);
  with("a '*' for the name", 1, '*');
  with("a name's last character given", 8, 'X');
  with("no extension (blanks)", 9, ' ');
  with("an extension's last character given", 11, 'T');
  blocks.push_back({"an empty block", Fcb{}});
  return blocks;
}

// Expects `layer`, in a directory that holds files, to find nothing for
// each pattern and to delete nothing for each block; `left` lists what is
// on its disk.
inline void ExpectEachRefused(DosServices& layer,
                              const std::function<std::vector<std::string>()>& left) {
  for (const std::string& pattern : kSearchPatterns) {
    SearchRecord r;
    EXPECT_EQ(layer.FindFirst(pattern.c_str(), kDirectory, SearchDetail::Attributes, r),
              kFileNotFound)
        << '"' << pattern << '"';
  }
  const std::vector<std::string> before = left();
  for (const Block& b : Blocks()) {
    EXPECT_EQ(layer.WildcardDelete(b.fcb), 0xFF) << b.what;
    EXPECT_EQ(left(), before) << b.what;
  }
}

}  // namespace dos::refused
