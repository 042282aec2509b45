// The real layer as an ordinary user: directories of the user's own whose
// mode stands in the walk's way are lent the owner's permission and get
// their mode back; nothing is lent to another user's directory, nor by
// root.
#include "host/lent_modes.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "dos/services/linux_services.h"
#include "harness/as_user_child.h"
#include "harness/hand_over.h"
#include "harness/tree.h"

namespace dos {
namespace {

using Modes = std::vector<std::pair<std::string, int>>;

std::string Oct(int mode) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04o", mode);
  return buf;
}

// Purges everything below the current directory through the layer, in
// the walk's order: each subdirectory entered and purged first, then the
// way up and its removal by full path; the files last. Dot names stay.
// Every failure's error number goes to `failures`, in order.
void PurgeHere(LinuxServices& l, std::vector<Error>& failures) {
  std::string here;
  l.CurrentDirectory(0, here);
  std::vector<std::string> dirs;
  std::vector<std::string> files;
  SearchRecord r;
  for (Error e = l.FindFirst("*.*", 0x16, SearchDetail::Attributes, r); !e; e = l.FindNext(r)) {
    if (r.name[0] == '.') continue;
    ((r.attribute & kDirectory) ? dirs : files).push_back(r.name);
  }
  for (const std::string& d : dirs) {
    if (Error e = l.ChangeDirectory(d.c_str())) {
      failures.push_back(e);
      continue;
    }
    PurgeHere(l, failures);
    if (Error e = l.ChangeDirectory("..")) {
      failures.push_back(e);
      return;
    }
    const std::string full = "C:\\" + here + (here.empty() ? "" : "\\") + d;
    if (Error e = l.RemoveDirectory(full.c_str())) failures.push_back(e);
  }
  for (const std::string& f : files)
    if (Error e = l.DeleteFile(f.c_str())) failures.push_back(e);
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
  return std::make_unique<LinuxServices>(std::vector<std::string>{"purgdir-dos"},
                                         std::vector<std::string>{"PURGDIR_ROOT=" + drive.path()});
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
      {"a read-only directory that stays, as it holds a dot name",
       {"WORK/KEEP/.dot", "WORK/KEEP/F"},
       {{"WORK/KEEP", 0555}},
       "WORK",
       {kAccessDenied},
       {"KEEP/", "KEEP/.dot"}},
      {"a read-only start", {"WORK/A/F"}, {{"WORK", 0555}}, "WORK", {}, {}},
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
    c.Expect(l->ChangeDirectory("OTHER") == kOk, "OTHER is not entered");
    c.Expect(l->ChangeDirectory("SUB") == kAccessDenied, "SUB, which cannot be read, is entered");
    c.Expect(l->DeleteFile("F") == kAccessDenied, "F is deleted");
    c.Expect(l->ChangeDirectory("..") == kOk, "no way up");
    c.Expect(l->RemoveDirectory("C:\\WORK\\OTHER") == kAccessDenied, "OTHER is removed");
    c.Expect(l->ChangeDirectory("MINE") == kOk && l->DeleteFile("H") == kOk, "MINE not purged");
    return 0;
  });
  EXPECT_EQ(child.status, 0) << child.failures;
  EXPECT_EQ(harness::Snapshot(drive / "WORK"),
            (std::vector<std::string>{"MINE/", "OTHER/", "OTHER/F", "OTHER/SUB/", "OTHER/SUB/G"}));
  ExpectModes(drive, {{"WORK/OTHER", 0555}, {"WORK/OTHER/SUB", 0311}});
}

// However the run ends in the middle of the walk (the exit, the break),
// every directory lent something gets its mode back; while the walk is in
// it, it has what it needs.
TEST(AsUser, TheExitAndTheBreakGiveEveryLentModeBack) {
  const struct {
    const char* what;
    bool by_break;
    int status;
  } table[] = {{"exit", false, 7}, {"break", true, 255}};
  for (const auto& row : table) {
    SCOPED_TRACE(row.what);
    harness::TempDir drive;
    const Modes modes = {{"WORK/A/B", 0311}, {"WORK/A", 0555}, {"WORK", 0555}};
    MakeDrive(drive, {"WORK/A/G", "WORK/A/B/F", "WORK/C/"}, "WORK", modes);
    const harness::ChildResult child = harness::RunAsUser([&](harness::ChildChecks& c) {
      auto l = StartLayer(drive, "WORK");
      if (!Started(c, l)) return 1;
      c.Expect(l->RemoveDirectory("C:\\WORK\\C") == kOk, "C is not removed");
      c.Expect(l->ChangeDirectory("A") == kOk && l->DeleteFile("G") == kOk, "G is not deleted");
      c.Expect(l->ChangeDirectory("B") == kOk, "B is not entered");
      for (const char* lent : {"WORK", "WORK/A", "WORK/A/B"})
        c.Expect((harness::ModeOf(drive / lent) & 0700) == 0700,
                 std::string(lent) + " is not lent");
      if (!c.failures.empty()) return 1;
      if (row.by_break) ::raise(SIGINT);
      l->Exit(7);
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
    c.Expect(failures == std::vector<Error>(host::kLentSlots + 1, kAccessDenied),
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
  harness::TempDir drive;
  MakeDrive(drive, {"WORK/NR/F"}, "WORK", {{"WORK/NR", 0311}, {"WORK", 0555}});
  auto l = StartLayer(drive, "WORK");
  ASSERT_TRUE(l && l->StartRefusal().empty());
  ASSERT_EQ(l->ChangeDirectory("NR"), kOk);
  EXPECT_EQ(l->DeleteFile("F"), kOk);
  EXPECT_EQ(Oct(harness::ModeOf(drive / "WORK/NR")), "0311");
  ASSERT_EQ(l->ChangeDirectory(".."), kOk);
  EXPECT_EQ(l->RemoveDirectory("C:\\WORK\\NR"), kOk);
  EXPECT_EQ(Oct(harness::ModeOf(drive / "WORK")), "0555");
  l.reset();
  EXPECT_EQ(::chdir("/"), 0);
}

}  // namespace
}  // namespace dos
