// The real layer as an ordinary user: directories of the user's own whose
// mode stands in the walk's way are lent the owner's permission and get
// their mode back; nothing is lent to another user's directory, nor by
// root.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "harness/as_user_child.h"
#include "harness/hand_over.h"
#include "harness/tree.h"
#include "host/lent_modes.h"
#include "os2/services/linux_services.h"
#include "real_layer.h"

namespace os2::layer_test {
namespace {

using Modes = std::vector<std::pair<std::string, int>>;

std::string Oct(int mode) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04o", mode);
  return buf;
}

// Purges everything below the current directory through the layer, in
// the walk's order: each subdirectory entered and purged first, then the
// way up and its removal; the files last. Directories whose names begin
// with a dot stay; such files go. Every failure's error number goes to
// `failures`, in order.
void PurgeHere(LinuxServices& l, std::vector<Error>& failures) {
  std::vector<std::string> dirs;
  std::vector<std::string> files;
  std::uint16_t h = kNewSearchHandle;
  FindBuf b;
  for (Error e = l.DosFindFirst("*.*", &h, 0x16, &b); !e; e = l.DosFindNext(h, &b)) {
    if (b.attribute & kAttrDirectory) {
      if (b.name[0] != '.') dirs.push_back(b.name);
    } else {
      files.push_back(b.name);
    }
  }
  if (h != kNewSearchHandle) l.DosFindClose(h);
  for (const std::string& d : dirs) {
    if (Error e = l.DosChDir(d.c_str())) {
      failures.push_back(e);
      continue;
    }
    PurgeHere(l, failures);
    if (Error e = l.DosChDir("..")) {
      failures.push_back(e);
      return;
    }
    if (Error e = l.DosRmDir(d.c_str())) failures.push_back(e);
  }
  for (const std::string& f : files)
    if (Error e = l.DosDelete(f.c_str())) failures.push_back(e);
}

std::string Shown(const std::vector<Error>& errors) {
  std::string s;
  for (Error e : errors) s += std::to_string(e) + " ";
  return s;
}

// A drive for the user: its root is the test's own temporary directory,
// which the user may search but not read (and does not own). `tree` is
// made below it, its top directory `top` given to the user, then `modes`
// set in their order (deepest first).
void MakeDrive(const harness::TempDir& drive, const std::vector<std::string>& tree,
               const std::string& top, const Modes& modes) {
  harness::Chmod(drive.path(), 0711);
  harness::MakeTree(drive.path(), tree);
  harness::HandOver(drive / top);
  for (const auto& [path, mode] : modes) harness::Chmod(drive / path, static_cast<unsigned>(mode));
}

// The layer as the program sets it up, started in `start` below the root.
std::unique_ptr<LinuxServices> StartLayer(const harness::TempDir& drive, const std::string& start) {
  if (::chdir((drive / start).c_str()) != 0) return nullptr;
  return std::make_unique<LinuxServices>(kArgv, DriveAt(drive.path()));
}

// In the child: a layer that took its start, or a failed check.
bool Started(harness::ChildChecks& c, const std::unique_ptr<LinuxServices>& l) {
  c.Expect(l != nullptr, "the start cannot be reached");
  if (l) c.Expect(l->StartRefusal().empty(), "refused: " + l->StartRefusal());
  return l && l->StartRefusal().empty();
}

void ExpectModes(const harness::TempDir& drive, const Modes& modes) {
  for (const auto& [path, mode] : modes) {
    if (!harness::Exists(drive / path)) continue;
    EXPECT_EQ(Oct(harness::ModeOf(drive / path)), Oct(mode)) << path;
  }
}

TEST(AsUser, DirectoriesOfTheUsersOwnAreLentWhatTheWalkNeedsAndGetTheirModeBack) {
  const struct {
    const char* what;
    std::vector<std::string> tree;
    Modes modes;
    const char* start;
    std::vector<Error> failures;
    std::vector<std::string> left;  // below the start
  } table[] = {
      {"a read-only directory just below the start",
       {"WORK/RO/F"},
       {{"WORK/RO", 0555}},
       "WORK",
       {},
       {}},
      {"nested read-only directories",
       {"WORK/A/B/F", "WORK/A/G"},
       {{"WORK/A/B", 0555}, {"WORK/A", 0555}},
       "WORK",
       {},
       {}},
      {"directories that cannot be read or searched",
       {"WORK/NR/F", "WORK/NR/SUB/G"},
       {{"WORK/NR/SUB", 0200}, {"WORK/NR", 0000}},
       "WORK",
       {},
       {}},
      {"a read-only directory that stays, as it holds a dot directory",
       {"WORK/KEEP/.d/", "WORK/KEEP/F", "WORK/KEEP/.f"},
       {{"WORK/KEEP", 0555}},
       "WORK",
       {kErrorAccessDenied},
       {"KEEP/", "KEEP/.d/"}},
      {"a read-only start", {"WORK/A/F", "WORK/G"}, {{"WORK", 0555}}, "WORK", {}, {}},
      {"a start that cannot be read", {"WORK/A/F", "WORK/G"}, {{"WORK", 0311}}, "WORK", {}, {}},
      {"a search-only directory above the start",
       {"UP/WORK/A/F"},
       {{"UP", 0111}},
       "UP/WORK",
       {},
       {}},
  };
  for (const auto& row : table) {
    SCOPED_TRACE(row.what);
    harness::TempDir drive;
    const std::string start = row.start;
    MakeDrive(drive, row.tree, start.substr(0, start.find('/')), row.modes);
    const harness::ChildResult child = harness::RunAsUser([&](harness::ChildChecks& c) {
      auto l = StartLayer(drive, start);
      if (!Started(c, l)) return 1;
      std::vector<Error> failures;
      PurgeHere(*l, failures);
      c.Expect(failures == row.failures, "failures: " + Shown(failures));
      return 0;
    });
    EXPECT_EQ(child.status, 0) << child.failures;
    EXPECT_EQ(harness::Snapshot(drive / start), row.left);
    // What stays has the mode it had: the start, what lies above it, and
    // what the walk could not remove.
    ExpectModes(drive, row.modes);
    EXPECT_EQ(Oct(harness::ModeOf(drive.path())), "0711");
  }
}

// Another user's directory is lent nothing: what the host refuses there
// stays refused, with its error number, and its mode stays.
TEST(AsUser, AnotherUsersDirectoryIsLentNothing) {
  if (!harness::CanSwitchUser()) GTEST_SKIP() << "needs root to make a directory of another user";
  harness::TempDir drive;
  MakeDrive(drive, {"WORK/OTHER/F", "WORK/OTHER/SUB/G", "WORK/MINE/H"}, "WORK", {});
  // OTHER and what it holds go back to root.
  for (const char* e : {"WORK/OTHER", "WORK/OTHER/F", "WORK/OTHER/SUB", "WORK/OTHER/SUB/G"})
    ASSERT_EQ(::lchown((drive / e).c_str(), 0, 0), 0) << e;
  harness::Chmod(drive / "WORK/OTHER/SUB", 0311);
  harness::Chmod(drive / "WORK/OTHER", 0555);
  const harness::ChildResult child = harness::RunAsUser([&](harness::ChildChecks& c) {
    auto l = StartLayer(drive, "WORK");
    if (!Started(c, l)) return 1;
    c.Expect(l->DosChDir("OTHER") == kNoError, "OTHER is not entered");
    c.Expect(l->DosChDir("SUB") == kErrorAccessDenied, "SUB, which cannot be read, is entered");
    c.Expect(l->DosDelete("F") == kErrorAccessDenied, "F is deleted");
    c.Expect(l->DosChDir("..") == kNoError, "no way up");
    c.Expect(l->DosRmDir("OTHER") == kErrorAccessDenied, "OTHER is removed");
    c.Expect(l->DosChDir("MINE") == kNoError && l->DosDelete("H") == kNoError, "MINE not purged");
    return 0;
  });
  EXPECT_EQ(child.status, 0) << child.failures;
  EXPECT_EQ(harness::Snapshot(drive / "WORK"),
            (std::vector<std::string>{"MINE/", "OTHER/", "OTHER/F", "OTHER/SUB/", "OTHER/SUB/G"}));
  ExpectModes(drive, {{"WORK/OTHER", 0555}, {"WORK/OTHER/SUB", 0311}});
}

void NoBreakHandler() {}

// However the run ends in the middle of the walk (DosExit, the break),
// every directory lent something gets its mode back; while the walk is in
// it, it has what it needs.
TEST(AsUser, TheExitAndTheBreakGiveEveryLentModeBack) {
  const struct {
    const char* what;
    bool by_break;
    int status;
  } table[] = {{"exit", false, 7}, {"break", true, 3}};
  for (const auto& row : table) {
    SCOPED_TRACE(row.what);
    harness::TempDir drive;
    const Modes modes = {{"WORK/A/B", 0311}, {"WORK/A", 0555}, {"WORK", 0555}};
    MakeDrive(drive, {"WORK/A/G", "WORK/A/B/F", "WORK/C/"}, "WORK", modes);
    const harness::ChildResult child = harness::RunAsUser([&](harness::ChildChecks& c) {
      auto l = StartLayer(drive, "WORK");
      if (!Started(c, l)) return 1;
      c.Expect(l->DosSetSigHandler(NoBreakHandler) == kNoError, "no break handler");
      c.Expect(l->DosRmDir("C") == kNoError, "C is not removed");
      c.Expect(l->DosChDir("A") == kNoError && l->DosDelete("G") == kNoError, "G is not deleted");
      c.Expect(l->DosChDir("B") == kNoError, "B is not entered");
      for (const char* lent : {"WORK", "WORK/A", "WORK/A/B"})
        c.Expect((harness::ModeOf(drive / lent) & 0700) == 0700,
                 std::string(lent) + " is not lent");
      if (!c.failures.empty()) return 1;
      if (row.by_break) ::raise(SIGINT);
      l->DosExit(7);
    });
    EXPECT_EQ(child.status, row.status) << child.failures;
    EXPECT_EQ(harness::Snapshot(drive / "WORK"), (std::vector<std::string>{"A/", "A/B/", "A/B/F"}));
    ExpectModes(drive, modes);
  }
}

// The table of lent modes is bounded: a chain of directories that each
// need a lend to be entered gets as deep as the table allows, the rest
// stays as the host refuses it, and every mode comes back.
TEST(AsUser, ATreeDeeperThanTheTableOfLentModesStaysBelowIt) {
  harness::TempDir drive;
  const int depth = static_cast<int>(host::kLentSlots) + 6;
  std::vector<std::string> levels{"WORK"};
  for (int i = 0; i < depth; ++i) levels.push_back(levels.back() + "/d");
  const std::string path = levels.back();
  Modes modes;  // deepest first
  for (std::size_t i = levels.size() - 1; i > 0; --i) modes.emplace_back(levels[i], 0311);
  MakeDrive(drive, {path + "/F"}, "WORK", modes);
  const harness::ChildResult child = harness::RunAsUser([&](harness::ChildChecks& c) {
    auto l = StartLayer(drive, "WORK");
    if (!Started(c, l)) return 1;
    std::vector<Error> failures;
    PurgeHere(*l, failures);
    // The one below the last lent level cannot be entered (5); every level
    // above it then holds a directory, and its removal fails (5).
    c.Expect(failures == std::vector<Error>(host::kLentSlots + 1, kErrorAccessDenied),
             "failures: " + Shown(failures));
    return 0;
  });
  EXPECT_EQ(child.status, 0) << child.failures;
  ExpectModes(drive, modes);
  EXPECT_TRUE(harness::Exists(drive / path + "/F"));
}

// Root is stopped by no permission bits: nothing is ever lent.
TEST(AsUser, RootIsLentNothing) {
  if (!harness::CanSwitchUser()) GTEST_SKIP() << "runs as root only";
  char saved[PATH_MAX];
  ASSERT_NE(::getcwd(saved, sizeof saved), nullptr);
  harness::TempDir drive;
  MakeDrive(drive, {"WORK/NR/F"}, "WORK", {{"WORK/NR", 0311}, {"WORK", 0555}});
  auto l = StartLayer(drive, "WORK");
  ASSERT_TRUE(l && l->StartRefusal().empty());
  ASSERT_EQ(l->DosChDir("NR"), kNoError);
  EXPECT_EQ(l->DosDelete("F"), kNoError);
  EXPECT_EQ(Oct(harness::ModeOf(drive / "WORK/NR")), "0311");
  ASSERT_EQ(l->DosChDir(".."), kNoError);
  EXPECT_EQ(l->DosRmDir("NR"), kNoError);
  EXPECT_EQ(Oct(harness::ModeOf(drive / "WORK")), "0555");
  l.reset();
  EXPECT_EQ(::chdir(saved), 0);
}

}  // namespace
}  // namespace os2::layer_test
