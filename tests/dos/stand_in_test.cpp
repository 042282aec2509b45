// The stand-in layer itself, where the logic's tests rest on it behaving
// as the real layer does: it refuses the search patterns and the wildcard
// delete blocks that the real layer refuses (refused_patterns.h), so that
// logic asking for any of them fails here too.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "refused_patterns.h"
#include "tests/dos/stand_in/fake_services.h"

namespace dos {
namespace {

TEST(StandIn, SearchAndWildcardDeleteRefuseEveryOtherPattern) {
  stand_in::FakeServices f;
  f.Add("WORK/", kDirectory);
  f.Add("WORK/F1");
  f.Add("WORK/F1.CFG");
  f.Add("WORK/D/", kDirectory);
  f.Cd("WORK");
  refused::ExpectEachRefused(f, [&] { return f.Left(); });
  SearchRecord r;
  EXPECT_EQ(f.FindFirst("*.*", kDirectory, SearchDetail::Attributes, r), kOk);
  EXPECT_EQ(f.WildcardDelete(refused::AllFiles()), 0x00);
  EXPECT_EQ(f.Left(), (std::vector<std::string>{"WORK 10", "WORK\\D 10"}));
}

}  // namespace
}  // namespace dos
