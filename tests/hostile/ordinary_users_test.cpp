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

struct UserCase {
  const char* what;
  std::string start;  // the starting directory, below the drive root
  std::vector<std::string> args;
  // Builds the tree below the drive root (as root); "" when made, else why
  // this host cannot make it (the case is skipped).
  std::function<std::string(const Scene&, Undo&)> build;
  Outcome dos, os2;
  // Modes that directories (below the drive root) have after the run.
  std::vector<std::pair<std::string, unsigned>> modes_after;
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
std::function<std::string(const Scene&, Undo&)> Tree(
    std::vector<std::string> lines, std::vector<std::pair<std::string, unsigned>> modes = {}) {
  return [lines, modes](const Scene& s, Undo&) {
    harness::MakeTree(s.root(), lines);
    for (const auto& [rel, mode] : modes) harness::Chmod(s.root() + "/" + rel, mode);
    return std::string();
  };
}

const std::vector<std::string> kNothing;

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
         return std::string();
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
         return std::string();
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
           return "the file system of " + s.base() + " has no immutable flag";
         undo.immutable = s.work() + "/A/LOCKED";
         return std::string();
       },
       {5, DosLeftBehind(5), {"A/", "A/LOCKED"}, {{"A/LOCKED", kNotPermitted}}},
       {6, kSystemOrHidden, {"A/", "A/LOCKED"}, {{"A/LOCKED", kNotPermitted}}},
       {}},
      // The starting directory is a read-only tmpfs of the user's (handed
      // over while it could still be written), seen by this process alone.
      {"a read-only file system",
       "WORK",
       {"-n"},
       [](const Scene& s, Undo& undo) {
         if (std::string why = harness::EnterPrivateMounts(); !why.empty()) return why;
         if (::mount("tmpfs", s.work().c_str(), "tmpfs", 0, "size=64k,mode=0755") != 0)
           return std::string("cannot mount a tmpfs: ") + std::strerror(errno);
         undo.mounted = s.work();
         harness::MakeDir(s.work() + "/A");
         harness::HandOver(s.work());
         if (::mount(nullptr, s.work().c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0)
           return std::string("cannot make the tmpfs read-only: ") + std::strerror(errno);
         return std::string();
       },
       {150, DosLeftBehind(150), {"A/"}, {{"A", harness::HostReason(EROFS, 150)}}},
       {178,
        "RmDir: \\WORK\\A. Dos Error Code 19\r\n",
        {"A/"},
        {{"A", harness::HostReason(EROFS, 19)}}},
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
  std::string skipped;
  for (const UserCase& c : Cases()) {
    SCOPED_TRACE(c.what);
    Scene s;
    Undo undo;
    if (const std::string why = c.build(s, undo); !why.empty()) {
      skipped += std::string("; ") + c.what + " (" + why + ")";
      continue;
    }
    const std::vector<std::string> beside = Beside(s, c.start);
    harness::RunSpec job;
    job.program = GetParam().program;
    job.args = c.args;
    job.cwd = s.root() + "/" + c.start;
    job.env["PURGDIR_ROOT"] = s.root();
    job.as_user = true;
    const harness::RunResult r = harness::RunProgram(job);

    const Outcome& want = Dos() ? c.dos : c.os2;
    EXPECT_EQ(r.exit_code, want.exit_code) << harness::Describe(r) << r.out << r.err;
    EXPECT_TRUE(EndsWith(r.out, want.tail)) << r.out;
    std::vector<harness::FailedLine> named = want.named;
    for (harness::FailedLine& n : named) n.host_path = job.cwd + "/" + n.host_path;
    const bool report = !Dos() && want.exit_code > 160;  // the OS/2 failure report's own line
    EXPECT_EQ(r.err, (report ? "Runtime Error - ERRORINF.$$$ Created\r\n" : "") +
                         harness::CannotRemoveLines(Dos() ? "purgdir-dos" : "purgdir-os2", named));
    EXPECT_EQ(harness::Snapshot(job.cwd), want.left);
    EXPECT_EQ(Beside(s, c.start), beside);
    for (const auto& [rel, mode] : c.modes_after)
      EXPECT_EQ(ModeOf(s.root() + "/" + rel), mode) << rel;
  }
  if (!skipped.empty()) GTEST_SKIP() << "not on this host" << skipped;
}

INSTANTIATE_TEST_SUITE_P(Editions, OrdinaryUser, testing::Values(kDos, kOs2),
                         [](const testing::TestParamInfo<Edition>& i) {
                           return std::string(i.param.name);
                         });

}  // namespace
}  // namespace hostile
