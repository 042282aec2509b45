// The wildcard delete of the real layer: which files it takes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "harness/host_needs.h"
#include "harness/tree.h"
#include "layer_fixture.h"
#include "refused_patterns.h"

namespace dos {
namespace {

TEST_F(LinuxLayer, WildcardDeleteTakesOrdinaryFilesOnly) {
  if (!UserXattrs())
    return harness::SkipUnlessRequired(harness::HostNeed::kUserXattrs, kNeedsUserXattrs);
  const std::string w = tmp_ / "WORK";
  harness::MakeTree(tmp_.path(), {"OUTSIDE=keep"});
  harness::MakeTree(w, {"F1", "F2=data", "H", "S", "R", "RR", "D/", ".dot", "L->../OUTSIDE"});
  harness::SetDosAttrib(w + "/H", "0x22");
  harness::SetDosAttrib(w + "/S", "0x04");
  harness::SetDosAttrib(w + "/RR", "0x01");
  harness::Chmod(w + "/R", 0444);
  auto& l = Start();
  EXPECT_EQ(l.WildcardDelete(Fcb{{0, '?', '?', '?', '?', '?', '?', '?', '?', '?', '?', '?'}}),
            0x00);
  EXPECT_EQ(harness::Snapshot(w), (std::vector<std::string>{".dot", "D/", "H", "R", "RR", "S"}));
  EXPECT_EQ(harness::ReadFile(tmp_ / "OUTSIDE"), "keep");
  EXPECT_EQ(l.WildcardDelete(Fcb{{0, '?', '?', '?', '?', '?', '?', '?', '?', '?', '?', '?'}}),
            0xFF);
}

// Any other search pattern finds nothing, any other block deletes nothing;
// "*.*" and the all-'?' block of the default drive still work afterwards.
TEST_F(LinuxLayer, SearchAndWildcardDeleteRefuseEveryOtherPattern) {
  const std::string w = tmp_ / "WORK";
  harness::MakeTree(w, {"F1", "F1.CFG", "D/"});
  auto& l = Start();
  refused::ExpectEachRefused(l, [&] { return harness::Snapshot(w); });
  SearchRecord r;
  EXPECT_EQ(l.FindFirst("*.*", kDirectory, SearchDetail::Attributes, r), kOk);
  EXPECT_EQ(l.WildcardDelete(refused::AllFiles()), 0x00);
  EXPECT_EQ(harness::Snapshot(w), std::vector<std::string>{"D/"});
}

}  // namespace
}  // namespace dos
