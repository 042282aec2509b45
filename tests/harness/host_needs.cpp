#include "harness/host_needs.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace harness {

const char* RequireVariable(HostNeed need) {
  switch (need) {
    case HostNeed::kMounts: return "PURGDIR_REQUIRE_MOUNTS";
    case HostNeed::kImmutable: return "PURGDIR_REQUIRE_IMMUTABLE";
    case HostNeed::kUserXattrs: return "PURGDIR_REQUIRE_XATTRS";
    case HostNeed::kPeers: return "PURGDIR_REQUIRE_PEERS";
  }
  return "";
}

bool Required(HostNeed need) {
  const char* on = std::getenv(RequireVariable(need));
  return on && std::string(on) == "1";
}

void SkipUnlessRequired(HostNeed need, const std::string& why) {
  if (Required(need)) {
    // Fatal, so that a SetUp that ends with this call keeps the test body
    // from running without what it needs.
    FAIL() << why << " (" << RequireVariable(need) << "=1: this host must allow it)";
  }
  GTEST_SKIP() << why;
}

}  // namespace harness
