// Both programs run by an ordinary user on a tree that user owns. The
// permission bits of the user's own directories are no obstacle (the old
// systems had none): a 0555 directory is emptied and removed, a 0555
// starting directory loses its files and keeps its mode, and only search
// permission is needed above the start. What the host refuses even to the
// owner (another user's file in a sticky directory, an immutable file, a
// read-only file system) stays, and the run ends with that failure: DOS
// with the runtime error of its number after the walk, OS/2 with its
// SYSTEM or HIDDEN stop for a file, or the failure report of the directory;
// then standard error names what stays with the host's refusal.
//
// Every run here is the user's; the fixture is made by root (other owners,
// flags, mounts), so these cases need root and skip without it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "harness/hand_over.h"
#include "harness/host_needs.h"
#include "harness/left_lines.h"
#include "scene.h"

namespace hostile {
namespace {

constexpr uid_t kOtherUser = 65533;

// What the fixture took that the test must give back before the temporary
// directory goes: an immutable flag, a mount.
struct Undo {
  std::string immutable;
  std::string mounted;
  ~Undo() {
    if (!immutable.empty()) SetImmutable(immutable, false);
    if (!mounted.empty()) ::umount2(mounted.c_str(), MNT_DETACH);
  }
  static bool SetImmutable(const std::string& path, bool on) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    int flags = 0;
    bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (done) {
      flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
      done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
    return done;
  }
};

// How one edition's run ends: exit code, the end of standard output, what
// stays below the starting directory, and the entries (below it) that
// standard error names, with the host's words.
struct Outcome {
  int exit_code;
  std::string tail;
  std::vector<std::string> left;
  std::vector<harness::FailedLine> named = {};
};

const std::string kNotPermitted = harness::HostReason(EPERM, 5);

const std::string kSystemOrHidden =
    "\r\n** Error: SYSTEM or HIDDEN files exist **\r\n"
    "          Please set their attibute to NORMAL before to proceed\r\n";

// Why this host cannot make a case's tree, and what it lacks; `why` is ""
// when the tree was made.
struct Refused {
  harness::HostNeed need = harness::HostNeed::kMounts;
  std::string why;
};

struct UserCase {
  const char* what;
  std::string start;  // the starting directory, below the drive root
  std::vector<std::string> args;
  // Builds the tree below the drive root (as root); what the host refused
  // when it cannot (the case is skipped, or fails where that is required).
  std::function<Refused(const Scene&, Undo&)> build;
  Outcome dos, os2;
  // Modes that directories (below the drive root) have after the run.
  std::vector<std::pair<std::string, unsigned>> modes_after;
  // What the questions are answered (standard input).
  std::string answers = {};
};

unsigned ModeOf(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) throw harness::FixtureError("lstat " + path);
  return st.st_mode & 07777;
}

void Chown(const std::string& path, uid_t uid) {
  if (::lchown(path.c_str(), uid, uid) != 0)
    throw harness::FixtureError("chown " + path + ": " + std::strerror(errno));
}

// Makes `lines` below the drive root, then gives each directory of
// `modes` its mode.
std::function<Refused(const Scene&, Undo&)> Tree(
    std::vector<std::string> lines, std::vector<std::pair<std::string, unsigned>> modes = {}) {
  return [lines, modes](const Scene& s, Undo&) {
    harness::MakeTree(s.root(), lines);
    for (const auto& [rel, mode] : modes) harness::Chmod(s.root() + "/" + rel, mode);
    return Refused{};
  };
}

// The starting directory as a read-only tmpfs of the user's, holding
// `lines` (entries of `modes` given their mode), handed over while it could
// still be written, and seen by this process alone.
std::function<Refused(const Scene&, Undo&)> ReadOnlyStart(
    std::vector<std::string> lines, std::vector<std::pair<std::string, unsigned>> modes = {}) {
  return [lines, modes](const Scene& s, Undo& undo) {
    const auto no = [](const std::string& why) { return Refused{harness::HostNeed::kMounts, why}; };
    if (std::string why = harness::EnterPrivateMounts(); !why.empty()) return no(why);
    if (::mount("tmpfs", s.work().c_str(), "tmpfs", 0, "size=64k,mode=0755") != 0)
      return no(std::string("cannot mount a tmpfs: ") + std::strerror(errno));
    undo.mounted = s.work();
    harness::MakeTree(s.work(), lines);
    for (const auto& [rel, mode] : modes) harness::Chmod(s.work() + "/" + rel, mode);
    harness::HandOver(s.work());
    if (::mount(nullptr, s.work().c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0)
      return no(std::string("cannot make the tmpfs read-only: ") + std::strerror(errno));
    return Refused{};
  };
}

const std::vector<std::string> kNothing;

// Another user's drop-box starting directory (0311: the user may search
// it, not read it) that holds a subtree of the user's own.
Refused DropBox(const Scene& s, Undo&) {
  harness::MakeTree(s.work(), {"A/B/f=x", "g=y"});
  harness::Chmod(s.work(), 0311);
  Chown(s.work(), kOtherUser);
  return Refused{};
}
const std::vector<std::string> kDropBoxTree = {"A/", "A/B/", "A/B/f", "g"};

std::vector<UserCase> Cases() {
  const Outcome completed{0, kCompleted, kNothing};
  return {
      {"a 0555 directory holding a file, just below the start",
       "WORK",
       {"-n"},
       Tree({"WORK/A/f=x"}, {{"WORK/A", 0555}}),
       completed,
       completed,
       {}},
      {"nested 0555 directories",
       "WORK",
       {"-n"},
       Tree({"WORK/A/B/C/f=x", "WORK/A/B/g=y", "WORK/A/h"},
            {{"WORK/A/B/C", 0555}, {"WORK/A/B", 0555}, {"WORK/A", 0555}}),
       completed,
       completed,
       {}},
      {"a 0555 directory that stays, by a rule, gets its mode back",
       "WORK",
       {"-n"},
       Tree({"WORK/A/f", "WORK/A/.d/keep"}, {{"WORK/A", 0555}}),
       {0, kCompleted, {"A/", "A/.d/", "A/.d/keep"}},
       {0, kCompleted, {"A/", "A/.d/", "A/.d/keep"}},
       {{"WORK/A", 0555}}},
      {"another user's 0711 directory above the start",
       "UP/WORK",
       {"-n", "-c"},
       [](const Scene& s, Undo&) {
         harness::MakeTree(s.root(), {"UP/WORK/A/f=x", "UP/WORK/g"});
         harness::Chmod(s.root() + "/UP", 0711);
         Chown(s.root() + "/UP", kOtherUser);
         return Refused{};
       },
       completed,
       completed,
       {{"UP", 0711}}},
      {"a 0555 starting directory with -c",
       "WORK",
       {"-n", "-c"},
       Tree({"WORK/f1", "WORK/A/g"}, {{"WORK", 0555}}),
       completed,
       completed,
       {{"WORK", 0555}}},
      {"another user's file in a sticky directory",
       "WORK",
       {"-n"},
       [](const Scene& s, Undo&) {
         harness::MakeTree(s.work(), {"S/theirs=not yours"});
         harness::Chmod(s.work() + "/S", 01777);
         Chown(s.work() + "/S", kOtherUser);
         Chown(s.work() + "/S/theirs", kOtherUser);
         return Refused{};
       },
       {5, DosLeftBehind(5), {"S/", "S/theirs"}, {{"S/theirs", kNotPermitted}}},
       {6, kSystemOrHidden, {"S/", "S/theirs"}, {{"S/theirs", kNotPermitted}}},
       {{"WORK/S", 01777}}},
      {"an immutable file",
       "WORK",
       {"-n"},
       [](const Scene& s, Undo& undo) {
         harness::MakeTree(s.work(), {"A/LOCKED=kept"});
         if (!Undo::SetImmutable(s.work() + "/A/LOCKED", true))
           return Refused{harness::HostNeed::kImmutable,
                          "the file system of " + s.base() + " has no immutable flag"};
         undo.immutable = s.work() + "/A/LOCKED";
         return Refused{};
       },
       {5, DosLeftBehind(5), {"A/", "A/LOCKED"}, {{"A/LOCKED", kNotPermitted}}},
       {6, kSystemOrHidden, {"A/", "A/LOCKED"}, {{"A/LOCKED", kNotPermitted}}},
       {}},
      // A start that cannot be searched fails the run with that search's
      // number (access denied), in the walk and in the DOS statistics
      // count alike: never "Completed" with the tree still there.
      {"another user's 0311 starting directory, searched by the walk",
       "WORK",
       {"-n"},
       DropBox,
       {5, DosLeftBehind(5), kDropBoxTree, {{"", harness::HostReason(EACCES, 5)}}},
       {180,
        "ReadFirstEntry : *.*. Dos Error Code 5\r\n",
        kDropBoxTree,
        {{"", harness::HostReason(EACCES, 5)}}},
       {{"WORK", 0311}}},
      {"another user's 0311 starting directory, counted by the statistics",
       "WORK",
       {},
       DropBox,
       {5, "Runtime error 005 at 000F:0001.\r\n", kDropBoxTree},
       {180,
        "ReadFirstEntry : *.*. Dos Error Code 5\r\n",
        kDropBoxTree,
        {{"", harness::HostReason(EACCES, 5)}}},
       {{"WORK", 0311}},
       "y\ny\n"},
      {"a read-only file system",
       "WORK",
       {"-n"},
       ReadOnlyStart({"A/"}),
       {150, DosLeftBehind(150), {"A/"}, {{"A", harness::HostReason(EROFS, 150)}}},
       {178,
        "RmDir: \\WORK\\A. Dos Error Code 19\r\n",
        {"A/"},
        {{"A", harness::HostReason(EROFS, 19)}}},
       {}},
      // A read-only file there: the DOS run fails first at the change of its
      // attributes (write-protected, 150), before its delete refuses it (5).
      {"a read-only file on a read-only file system",
       "WORK",
       {"-n"},
       ReadOnlyStart({"A/RO=x"}, {{"A/RO", 0444}}),
       {150, DosLeftBehind(150), {"A/", "A/RO"}, {{"A/RO", harness::HostReason(EROFS, 150)}}},
       {6, kSystemOrHidden, {"A/", "A/RO"}, {{"A/RO", "read-only"}}},
       {}},
  };
}

// Everything outside the starting directory: what no run may change.
std::vector<std::string> Beside(const Scene& s, const std::string& start) {
  std::vector<std::string> all = harness::Snapshot(s.base());
  const std::string below = "root/" + start + "/";
  std::erase_if(all, [&](const std::string& e) { return e.rfind(below, 0) == 0 && e != below; });
  return all;
}

class OrdinaryUser : public testing::TestWithParam<Edition> {
 protected:
  void SetUp() override {
    if (!harness::CanSwitchUser())
      GTEST_SKIP() << "the fixtures need root: other owners, file flags and mounts, and a run "
                      "started as the ordinary user";
  }
  bool Dos() const { return std::string(GetParam().name) == "Dos"; }
};

TEST_P(OrdinaryUser, OwnTreeIsPurgedAndWhatTheHostRefusesStays) {
  for (const UserCase& c : Cases()) {
    SCOPED_TRACE(c.what);
    Scene s;
    Undo undo;
    if (const Refused no = c.build(s, undo); !no.why.empty()) {
      harness::SkipUnlessRequired(no.need,
                                  std::string("not on this host: ") + c.what + " (" + no.why + ")");
      continue;
    }
    const std::vector<std::string> beside = Beside(s, c.start);
    harness::RunSpec job;
    job.program = GetParam().program;
    job.args = c.args;
    job.cwd = s.root() + "/" + c.start;
    job.env["PURGDIR_ROOT"] = s.root();
    job.as_user = true;
    job.stdin_data = c.answers;
    const harness::RunResult r = harness::RunProgram(job);

    const Outcome& want = Dos() ? c.dos : c.os2;
    EXPECT_EQ(r.exit_code, want.exit_code) << harness::Describe(r) << r.out << r.err;
    EXPECT_TRUE(EndsWith(r.out, want.tail)) << r.out;
    std::vector<harness::FailedLine> named = want.named;
    // "" names the starting directory itself (its search failed).
    for (harness::FailedLine& n : named)
      n.host_path = n.host_path.empty() ? job.cwd : job.cwd + "/" + n.host_path;
    const bool report = !Dos() && want.exit_code > 160;  // the OS/2 failure report's own line
    EXPECT_EQ(r.err, (report ? "Runtime Error - ERRORINF.$$$ Created\r\n" : "") +
                         harness::CannotRemoveLines(Dos() ? "purgdir-dos" : "purgdir-os2", named));
    EXPECT_EQ(harness::Snapshot(job.cwd), want.left);
    EXPECT_EQ(Beside(s, c.start), beside);
    for (const auto& [rel, mode] : c.modes_after)
      EXPECT_EQ(ModeOf(s.root() + "/" + rel), mode) << rel;
  }
}

INSTANTIATE_TEST_SUITE_P(Editions, OrdinaryUser, testing::Values(kDos, kOs2),
                         [](const testing::TestParamInfo<Edition>& i) {
                           return std::string(i.param.name);
                         });

}  // namespace
}  // namespace hostile
