// Both programs on trees with mount points in them: a bind mount of an
// outside directory, a tmpfs, a bind mount of a directory of the same file
// system (same device number: only the mount id tells it apart) and a
// chroot-like jail whose root is bound into the tree. The drive is one
// mount: the walk and the statistics never go below a mount point, which
// stays as an empty directory that cannot be removed (16), and everything
// that was mounted there comes out of the run as it went in: content, mode
// and attribute record.
//
// The mounts are made in a private mount namespace of the test process
// (ctest runs each case in a process of its own), below the test's
// temporary directory only.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "faults.h"
#include "harness/hand_over.h"
#include "harness/host_needs.h"
#include "scene.h"

namespace hostile {
namespace {

namespace fs = std::filesystem;

// A mount below the test's directory, taken away (detached) when it goes,
// before the temporary directory is removed.
class Mount {
 public:
  Mount(const std::string& source, const std::string& target, bool tmpfs) : target_(target) {
    const int rc = tmpfs ? ::mount("none", target.c_str(), "tmpfs", 0, "size=1m,mode=0755")
                         : ::mount(source.c_str(), target.c_str(), nullptr, MS_BIND, nullptr);
    if (rc != 0) throw harness::FixtureError("mount on " + target + ": " + std::strerror(errno));
  }
  ~Mount() { Unmount(); }
  Mount(const Mount&) = delete;
  Mount& operator=(const Mount&) = delete;
  void Unmount() {
    if (!target_.empty()) ::umount2(target_.c_str(), MNT_DETACH);
    target_.clear();
  }

 private:
  std::string target_;
};

// Everything below `dir`, byte for byte: each entry's kind, mode, content
// (or link target) and raw attribute record, sorted by path.
std::vector<std::string> Fingerprint(const std::string& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    const std::string path = e.path().string();
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) throw harness::FixtureError("lstat " + path);
    std::string line = path.substr(dir.size()) + " mode " + std::to_string(st.st_mode);
    if (S_ISREG(st.st_mode)) line += " data " + harness::ReadFile(path);
    if (S_ISLNK(st.st_mode)) line += " link " + fs::read_symlink(e.path()).string();
    char rec[256];
    const ssize_t n = ::lgetxattr(path.c_str(), "user.DOSATTRIB", rec, sizeof rec);
    if (n >= 0) line += " record " + std::string(rec, static_cast<std::size_t>(n));
    out.push_back(line);
  }
  std::sort(out.begin(), out.end());
  return out;
}

// Files of every kind of attributes, which a purge that went below the
// mount point would delete or change (a read-only, a hidden, a system file
// with a binary record, a plain one, and a directory of them).
void MakeCanaries(const std::string& dir) {
  harness::MakeTree(dir, {"plain=outside", "ro=read only", "hid=hidden", "sys=system",
                          "sub/deep=deep", "sub/empty/"});
  harness::Chmod(dir + "/ro", 0444);
  harness::SetDosAttrib(dir + "/ro", "0x21");
  harness::SetDosAttrib(dir + "/hid", "0x22");
  harness::SetDosAttribRaw(dir + "/sys", std::string("\x00\x00\x04\x00\x04\x00\x00\x00", 8));
  harness::Chmod(dir + "/sub", 0700);
}

// A jail's own root: a small system with canaries of its own.
void MakeJail(const std::string& dir) {
  harness::MakeTree(dir, {"bin/sh=#!", "etc/passwd=root:x:0:0::/root:/bin/sh",
                          "home/u/.profile=", "home/u/notes=keep", "canary=jail"});
  harness::Chmod(dir + "/bin/sh", 0755);
  harness::SetDosAttrib(dir + "/etc/passwd", "0x21");
}

enum class Kind { kBindOutside, kTmpfs, kBindSameFileSystem, kJail };

struct MountCase {
  const char* label;
  Kind kind;
  // Below the second of the two top directories of the tree ("" for that
  // directory itself): the mount point's depth below the start.
  const char* below;
};

const MountCase kCases[] = {
    {"bind of an outside directory at depth 1", Kind::kBindOutside, ""},
    {"bind of an outside directory at depth 3", Kind::kBindOutside, "/B/M"},
    {"tmpfs at depth 2", Kind::kTmpfs, "/T"},
    {"bind of a directory on the drive, same device", Kind::kBindSameFileSystem, "/S"},
    {"a jail's root bound in", Kind::kJail, "/J/root"},
};

// The tree: OWN in the start, two top directories P and Q, and the mount
// below the one the walk visits second, so that a file is deleted before
// the mount point's removal fails (the OS/2 edition reports failures until
// its first deleted file, and stops at the first one it reports).
struct MountScene {
  Scene s;
  std::string first, second;  // "P" and "Q" in the walk's order
  std::string mount_point;    // below WORK
  std::string source;         // the mounted directory's own path ("" for tmpfs)
  std::unique_ptr<Mount> mount;

  explicit MountScene(const MountCase& c) {
    harness::MakeTree(s.work(), {"OWN=own", "P/", "Q/"});
    for (const std::string& n : harness::ListOrder(s.work())) {
      if (n == "OWN") continue;
      (first.empty() ? first : second) = n;
    }
    harness::MakeTree(s.work(), {first + "/F=12345", first + "/SUB/G=67"});
    mount_point = second + c.below;
    harness::MakeDir(s.work() + "/" + mount_point);
    if (mount_point != second) harness::MakeFile(s.work() + "/" + second + "/BESIDE", "abc");
    switch (c.kind) {
      case Kind::kBindOutside: source = s.at("out/SRC"); break;
      case Kind::kBindSameFileSystem: source = s.root() + "/KEEP/SRC"; break;
      case Kind::kJail: source = s.at("out/jail"); break;
      case Kind::kTmpfs: break;
    }
    if (c.kind == Kind::kJail)
      MakeJail(source);
    else if (!source.empty())
      MakeCanaries(source);
    mount = std::make_unique<Mount>(source, s.work() + "/" + mount_point, c.kind == Kind::kTmpfs);
    if (c.kind == Kind::kTmpfs) MakeCanaries(s.work() + "/" + mount_point);
  }

  std::string MountedAt() const { return s.work() + "/" + mount_point; }

  // The tree left once the mount is taken away: the start's own file and
  // the mount point with the directories above it, empty.
  std::vector<std::string> Expected() const {
    std::vector<std::string> left{"OWN"};
    std::string at;
    for (const auto& part : fs::path(mount_point)) {
      at += part.string() + "/";
      left.push_back(at);
    }
    std::sort(left.begin(), left.end());
    return left;
  }
};

class Mounts : public testing::TestWithParam<Edition> {
 protected:
  void SetUp() override {
    const std::string why = harness::EnterPrivateMounts();
    if (!why.empty()) return harness::SkipUnlessRequired(harness::HostNeed::kMounts, why);
    harness::TempDir probe;
    if (!harness::SupportsUserXattr(probe.path()))
      return harness::SkipUnlessRequired(
          harness::HostNeed::kUserXattrs,
          "the canaries' attribute records need user extended attributes");
  }
  bool IsDos() const { return std::string(GetParam().name) == "Dos"; }
};

// Every case, with the questions answered and with -n: the mount point and
// the directories above it stay, everything else of the tree goes, and what
// is mounted there is untouched. The DOS run ends after the walk with the
// mount point's failed removal (16), its statistics counting the mount point
// as one directory with nothing inside; the OS/2 run ends, when the walk is
// over, with the report of the mount point's removal (16) and ERRORINF.$$$ in
// the start.
TEST_P(Mounts, NothingBelowAMountPointIsTouched) {
  for (const MountCase& c : kCases) {
    for (const bool no_prompt : {true, false}) {
      SCOPED_TRACE(std::string(c.label) + (no_prompt ? ", -n" : ", answered"));
      MountScene m(c);
      if (c.kind == Kind::kBindSameFileSystem) {
        struct stat a, b;
        ASSERT_EQ(::stat(m.MountedAt().c_str(), &a), 0);
        ASSERT_EQ(::stat(m.s.work().c_str(), &b), 0);
        ASSERT_EQ(a.st_dev, b.st_dev) << "the bind mount should keep the device number";
      }
      const std::vector<std::string> mounted = Fingerprint(m.MountedAt());
      const std::vector<std::string> outside = m.s.Outside();
      harness::RunSpec job;
      if (!no_prompt) job.stdin_data = IsDos() ? "y\ny\n" : "y\n";
      harness::RunResult r =
          m.s.Run(GetParam(),
                  no_prompt ? std::vector<std::string>{"-n", "-v"} : std::vector<std::string>{"-v"},
                  {}, job);
      const std::string prefix = IsDos() ? "C:\\WORK\\" : "\\WORK\\";
      std::string shown = m.mount_point;
      std::replace(shown.begin(), shown.end(), '/', '\\');
      if (IsDos()) {
        EXPECT_EQ(r.exit_code, 16) << harness::Describe(r) << r.out << r.err;
        EXPECT_TRUE(EndsWith(r.out, DosLeftBehind(16))) << r.out;
      } else {
        EXPECT_EQ(r.exit_code, 178) << harness::Describe(r) << r.out << r.err;
        EXPECT_TRUE(EndsWith(r.out, "RmDir: " + prefix + shown + ". Dos Error Code 16\r\n"))
            << r.out;
        EXPECT_EQ(r.err, "Runtime Error - ERRORINF.$$$ Created\r\n");
      }
      EXPECT_NE(r.out.find("Removing Directory :" + prefix + shown + "\r\n"), std::string::npos)
          << r.out;
      EXPECT_EQ(r.out.find("Deleting File      :" + prefix + shown + "\\"), std::string::npos)
          << r.out;
      if (IsDos() && !no_prompt) {
        // F, G (and BESIDE); P, SUB, Q and what lies between Q and the
        // mount point, the mount point itself included.
        const bool deep = m.mount_point != m.second;
        const int dirs =
            3 + static_cast<int>(std::count(c.below, c.below + std::strlen(c.below), '/'));
        auto n12 = [](int v) {
          const std::string d = std::to_string(v);
          return std::string(12 - d.size(), ' ') + d;
        };
        const std::string report = "Result if running PURGDIR\r\n" + std::string(25, '\xc4') +
                                   "\r\nTo be deleted  :" + n12(deep ? 3 : 2) + " Files\r\n" +
                                   "To be removed  :" + n12(dirs) + " Directories\r\n" +
                                   "To be recovered:" + n12(deep ? 10 : 7) + " Bytes\r\n" +
                                   "Are you still sure (y/n)?";
        EXPECT_NE(r.out.find(report), std::string::npos) << r.out;
      }
      EXPECT_EQ(Fingerprint(m.MountedAt()), mounted);
      EXPECT_EQ(m.s.Outside(), outside);
      m.mount->Unmount();
      std::vector<std::string> left = Left(m.s);
      if (!IsDos()) {
        EXPECT_EQ(std::erase(left, "ERRORINF.$$$"), 1u);  // the OS/2 report's file
      }
      EXPECT_EQ(left, m.Expected());
    }
  }
}

// The whole walk of a bind mount at depth 1 with -n: the mount point reads
// as an empty directory whose removal fails. DOS visits it once more, as any
// directory whose removal failed, goes on to the end of the walk and stops
// there with that failure (16); OS/2, its failure reports off after the
// first deleted file, goes on too, and ends with the report of that removal.
TEST_P(Mounts, TheWalkShowsTheMountPointAsAnEmptyDirectory) {
  MountScene m(kCases[0]);
  harness::RunResult r = m.s.Run(GetParam(), IsDos() ? std::vector<std::string>{"-n", "-v", "-t-"}
                                                     : std::vector<std::string>{"-n", "-v"});
  EXPECT_EQ(r.exit_code, IsDos() ? 16 : 178) << harness::Describe(r);
  const std::string& p = m.first;
  const std::string& q = m.second;
  std::vector<std::string> lines;
  if (IsDos()) {
    lines = {"Starting Directory:C:\\WORK",
             "",
             "Searching Directory:C:\\WORK\\" + p,
             "Searching Directory:C:\\WORK\\" + p + "\\SUB",
             "Deleting File      :C:\\WORK\\" + p + "\\SUB\\G",
             "Removing Directory :C:\\WORK\\" + p + "\\SUB",
             "Deleting File      :C:\\WORK\\" + p + "\\F",
             "Removing Directory :C:\\WORK\\" + p,
             "Searching Directory:C:\\WORK\\" + q,
             "Removing Directory :C:\\WORK\\" + q,
             "Searching Directory:C:\\WORK\\" + q,
             "Removing Directory :C:\\WORK\\" + q,
             "Runtime error 016 at 0010:0001."};
  } else {
    lines = {"Starting Directory:\\WORK",
             "",
             "Searching Directory:\\WORK\\" + p,
             "Searching Directory:\\WORK\\" + p + "\\SUB",
             "Deleting File      :\\WORK\\" + p + "\\SUB\\G",
             "Removing Directory :\\WORK\\" + p + "\\SUB",
             "Deleting File      :\\WORK\\" + p + "\\F",
             "Removing Directory :\\WORK\\" + p,
             "Searching Directory:\\WORK\\" + q,
             "Removing Directory :\\WORK\\" + q,
             "RmDir: \\WORK\\" + q + ". Dos Error Code 16"};
  }
  // The first top directory's subdirectory goes before its file.
  const std::size_t start = r.out.find("Starting Directory:");
  ASSERT_NE(start, std::string::npos) << r.out;
  EXPECT_EQ(r.out.substr(start), harness::CrLf(lines));
  EXPECT_EQ(r.err, IsDos() ? "" : "Runtime Error - ERRORINF.$$$ Created\r\n");
  m.mount->Unmount();
  std::vector<std::string> left = Left(m.s);
  if (!IsDos()) {
    EXPECT_EQ(std::erase(left, "ERRORINF.$$$"), 1u);  // the OS/2 report's file
  }
  EXPECT_EQ(left, m.Expected());
}

// A mount point whose removal fails before any file was deleted: DOS goes
// on to the end of the walk and stops there with that failure (16); OS/2, its failure reports still
// on, stops with the RmDir report of code 16, and the rest of the tree stays. Either way nothing
// below the mount point is touched.
TEST_P(Mounts, AFailedRemovalBeforeAnyDeletedFile) {
  Scene s;
  harness::MakeTree(s.work(), {"M/", "OWN=own"});
  harness::MakeTree(s.base(), {"out/SRC/"});
  MakeCanaries(s.at("out/SRC"));
  const std::vector<std::string> mounted = Fingerprint(s.at("out/SRC"));
  Mount mount(s.at("out/SRC"), s.work() + "/M", false);
  harness::RunResult r = s.Run(GetParam(), {"-n"});
  if (IsDos()) {
    EXPECT_EQ(r.exit_code, 16) << harness::Describe(r);
    EXPECT_TRUE(EndsWith(r.out, DosLeftBehind(16))) << r.out;
  } else {
    EXPECT_EQ(r.exit_code, 178) << harness::Describe(r);
    EXPECT_NE(r.out.find("RmDir: \\WORK\\M. Dos Error Code 16\r\n"), std::string::npos) << r.out;
    EXPECT_TRUE(harness::Exists(s.work() + "/ERRORINF.$$$"));
    EXPECT_FALSE(EndsWith(r.out, kCompleted)) << r.out;
  }
  EXPECT_EQ(Fingerprint(s.at("out/SRC")), mounted);
  mount.Unmount();
  std::vector<std::string> left = Left(s);
  std::erase(left, "ERRORINF.$$$");  // the OS/2 report's file, where the run stood
  EXPECT_EQ(left, (std::vector<std::string>{"M/", "OWN"}));
}

// A single outside file bind-mounted onto a file of the tree, read-only and
// hidden: DOS would clear its attributes before the delete, so it does not
// change the attributes of a file of another mount (5), and the delete
// then fails, which ends the run after the walk (5); OS/2 refuses such a
// file as it refuses any (exit 6). The outside file comes out as it went
// in, and the mount point stays.
TEST_P(Mounts, AFileMountedInTheTreeKeepsItsAttributes) {
  Scene s;
  harness::MakeTree(s.work(), {"P/f=inside", "P/plain=x"});
  harness::MakeTree(s.base(), {"out/file=outside"});
  harness::Chmod(s.at("out/file"), 0444);
  harness::SetDosAttrib(s.at("out/file"), "0x23");
  const std::vector<std::string> before = Fingerprint(s.at("out"));
  Mount mount(s.at("out/file"), s.work() + "/P/f", false);
  harness::RunResult r = s.Run(GetParam(), {"-n"});
  EXPECT_EQ(r.exit_code, IsDos() ? 5 : 6) << harness::Describe(r) << r.out;
  if (IsDos()) {
    EXPECT_TRUE(EndsWith(r.out, DosLeftBehind(5))) << r.out;
  }
  EXPECT_EQ(Fingerprint(s.at("out")), before);
  EXPECT_EQ(harness::ReadFile(s.work() + "/P/f"), "outside");
  mount.Unmount();
  EXPECT_EQ(harness::ReadFile(s.work() + "/P/f"), "inside");
  if (IsDos()) {
    EXPECT_EQ(Left(s), (std::vector<std::string>{"P/", "P/f"}));
  }
}

// The starting directory bound into its own tree, a loop whose mount point
// has the very device and inode of the start: the walk does not go round it,
// the mount point stays (DOS: its failed removal, 16, ends the run after the
// walk; OS/2: the report of that removal when the walk is over), and the
// start's own file is not touched.
TEST_P(Mounts, TheStartBoundIntoItsOwnTree) {
  Scene s;
  harness::MakeTree(s.work(), {"OWN=own", "P/", "Q/"});
  std::vector<std::string> order = harness::ListOrder(s.work());
  std::erase(order, "OWN");
  harness::MakeTree(s.work(), {order[0] + "/F=12345", order[1] + "/L/"});
  Mount mount(s.work(), s.work() + "/" + order[1] + "/L", false);
  harness::RunResult r = s.Run(GetParam(), {"-n"});
  if (IsDos()) {
    EXPECT_EQ(r.exit_code, 16) << harness::Describe(r) << r.out;
    EXPECT_TRUE(EndsWith(r.out, DosLeftBehind(16))) << r.out;
  } else {
    EXPECT_EQ(r.exit_code, 178) << harness::Describe(r) << r.out;
    EXPECT_TRUE(EndsWith(r.out, "RmDir: \\WORK\\" + order[1] + "\\L. Dos Error Code 16\r\n"))
        << r.out;
  }
  mount.Unmount();
  std::vector<std::string> left = Left(s);
  if (!IsDos()) {
    EXPECT_EQ(std::erase(left, "ERRORINF.$$$"), 1u);  // the OS/2 report's file
  }
  EXPECT_EQ(left, (std::vector<std::string>{"OWN", order[1] + "/", order[1] + "/L/"}));
  EXPECT_EQ(harness::ReadFile(s.work() + "/OWN"), "own");
}

// A directory mounted on after the walk looked at it and right before it
// opens it (the fault library mounts an outside directory there): the open
// reaches the mount, so the layer must see it there and read nothing of it.
// The mount point stays as any other does (its removal fails, 16), and what
// is mounted comes out as it went in. With the questions answered, the DOS
// statistics' entry is the open that meets the mount: they count the mount
// point as one directory and nothing below it.
TEST_P(Mounts, ADirectoryMountedOnRightBeforeItsOpenIsNotRead) {
  if (harness::RunsAsUser())
    GTEST_SKIP() << "the fault mounts from inside the program, which only root may do: this case "
                    "runs as root alone";
  for (const bool no_prompt : {true, false}) {
    SCOPED_TRACE(no_prompt ? "-n" : "answered");
    Scene s;
    harness::MakeTree(s.work(), {"M/", "OWN=own"});
    harness::MakeDir(s.at("out/SRC"));
    MakeCanaries(s.at("out/SRC"));
    const std::vector<std::string> mounted = Fingerprint(s.at("out/SRC"));
    harness::RunSpec job;
    if (!no_prompt) job.stdin_data = IsDos() ? "y\ny\n" : "y\n";
    const harness::RunResult r =
        s.Run(GetParam(), no_prompt ? std::vector<std::string>{"-n"} : std::vector<std::string>{},
              {{faults::kMountName, "M"}, {faults::kMountSource, s.at("out/SRC")}}, job);
    // The program's mount is in this test's namespace: take it away.
    const bool unmounted = ::umount2((s.work() + "/M").c_str(), MNT_DETACH) == 0;
    const std::string log = s.FaultLog();
    if (log.rfind("mount-failed", 0) == 0) {
      return harness::SkipUnlessRequired(harness::HostNeed::kMounts,
                                         "the host refused the mount: " + log);
    }
    ASSERT_EQ(log, "mount M\n");
    ASSERT_TRUE(unmounted);
    if (IsDos()) {
      EXPECT_EQ(r.exit_code, 16) << harness::Describe(r) << r.out;
      EXPECT_TRUE(EndsWith(r.out, DosLeftBehind(16))) << r.out;
      if (!no_prompt) {
        EXPECT_NE(r.out.find("To be deleted  :           0 Files\r\n"
                             "To be removed  :           1 Directories\r\n"
                             "To be recovered:           0 Bytes\r\n"),
                  std::string::npos)
            << r.out;
      }
    } else {
      EXPECT_EQ(r.exit_code, 178) << harness::Describe(r) << r.out;
      EXPECT_TRUE(EndsWith(r.out, "RmDir: \\WORK\\M. Dos Error Code 16\r\n")) << r.out;
    }
    EXPECT_EQ(Fingerprint(s.at("out/SRC")), mounted);
    std::vector<std::string> left = Left(s);
    std::erase(left, "ERRORINF.$$$");  // the OS/2 report's file, where the run stood
    EXPECT_EQ(left, (std::vector<std::string>{"M/", "OWN"}));
  }
}

INSTANTIATE_TEST_SUITE_P(Editions, Mounts, testing::Values(kDos, kOs2),
                         [](const testing::TestParamInfo<Edition>& i) {
                           return std::string(i.param.name);
                         });

}  // namespace
}  // namespace hostile
