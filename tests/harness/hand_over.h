// Runs as an ordinary user. CI runs the tests as root, where the host's
// permission checks never bite; the same runs as an ordinary user show
// what the programs do where they do. Such a run needs a tree that the
// user owns: the hand-over gives a test's own tree to that user, and
// nothing else, ever.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace harness {

// The ordinary user (and group) of these runs: nobody/nogroup.
inline constexpr uid_t kUserId = 65534;
inline constexpr gid_t kUserGroup = 65534;

// The environment switch that turns every run of a test binary into a run
// as the user (the binary is registered a second time with it set).
inline constexpr char kAsUserSwitch[] = "PURGDIR_TEST_AS_USER";

// An ordinary user id for this test process alone, for runs that the
// kernel holds to a number of the user's processes (RunSpec::max_processes):
// others running as kUserId at the same time would count against it. It is
// taken from this process's id (50000 to 59999) and passed over while some
// process runs with it. The trees of such runs are handed over to it.
uid_t SoleUserId();

// This process can start programs as the user: it runs as root.
bool CanSwitchUser();
// Runs of this test process go as the user: the switch is "1" and
// CanSwitchUser(). Tests that cannot work as a user skip when this holds.
bool RunsAsUser();

// Gives `path` (a file, or a directory and everything below it) to the
// user: every entry that root owns becomes the user's. It refuses, with a
// FixtureError, anything that is not a TempDir of this process or below
// one: "/", an empty or relative path, a path with "." or "..", a path
// through a symbolic link. The walk goes by descriptors, one open at a
// time, never follows a symbolic link and never leaves the file system
// (the mount) it starts on. A file with several names is handed over only
// when all its names lie in what is handed over (the others may be
// canaries outside the tree); an immutable or append-only entry stays as
// it is. The TempDir gets search permission for others where it lacks it,
// so that the user can reach `path`.
void HandOver(const std::string& path);
// Several paths at once: a file's names may be spread over them. `owner`
// is the user who gets them (kUserId unless a run names another ordinary
// user, see RunSpec::user_id); the group is always kUserGroup.
void HandOver(const std::vector<std::string>& paths, uid_t owner = kUserId);

// TempDir says which directories are the harness's own, made by mkdtemp
// in this process; only those and what lies below them are handed over.
void AdoptTempDir(const std::string& path);
void ReleaseTempDir(const std::string& path);

}  // namespace harness
