// What a test needs of the host that a restricted host may not give: a
// mount namespace of its own with mounts in it (unshare and mount, refused
// in a container without CAP_SYS_ADMIN), the immutable file flag (chattr
// +i: root, and a file system that keeps file flags), user.* extended
// attributes on the temporary directory's file system (where the DOS
// attribute record lives), and the Samba and Wine peers.
//
// Where the host refuses a need, the test (or the row of a table) that
// needs it does not run, and says why. Every such skip goes through
// SkipUnlessRequired: where the environment requires the need
// (PURGDIR_REQUIRE_MOUNTS=1, PURGDIR_REQUIRE_IMMUTABLE=1,
// PURGDIR_REQUIRE_XATTRS=1, PURGDIR_REQUIRE_PEERS=1, as CI sets them) the
// skip is a failure instead, so that a host that cannot run those tests
// cannot leave CI green.
#pragma once

#include <string>

namespace harness {

enum class HostNeed { kMounts, kImmutable, kUserXattrs, kPeers };

// The environment variable that requires `need`: "PURGDIR_REQUIRE_MOUNTS", ...
const char* RequireVariable(HostNeed need);

// That variable is "1".
bool Required(HostNeed need);

// The host refuses `need`, for the reason `why`: skips the running test, or
// fails it (a fatal failure) where `need` is
// required. The test goes on after the call: a
// test body or SetUp ends with it,
//   if (!why.empty()) return harness::SkipUnlessRequired(HostNeed::kMounts, why);
// and a table leaves out the row it cannot run and goes on with the others
// (the test is then reported as skipped, with each row's reason).
void SkipUnlessRequired(HostNeed need, const std::string& why);

}  // namespace harness
