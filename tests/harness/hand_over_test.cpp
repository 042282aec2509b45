// The hand-over gives a test's own tree to the ordinary user and must never
// reach anything else: these cases try the ways out (paths that are not
// the harness's, links, "..", other mounts, other names of a file) on
// small fixtures, with a directory beside them that looks like the
// harness's own and must stay root's.
#include "harness/hand_over.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "harness/host_needs.h"
#include "harness/run.h"
#include "harness/tree.h"

namespace harness {
namespace {

uid_t OwnerOf(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) throw FixtureError("lstat " + path);
  return st.st_uid;
}

// A directory made by mkdtemp with the harness's name, but not by TempDir:
// it is not the harness's, and nothing may hand it over.
struct Stranger {
  std::string path;
  Stranger() {
    const char* tmp = std::getenv("TMPDIR");
    path = std::string(tmp && *tmp ? tmp : "/tmp") + "/purgdir-test-XXXXXX";
    if (!mkdtemp(path.data())) throw FixtureError("mkdtemp");
    MakeTree(path, {"file=root's", "dir/inner"});
  }
  ~Stranger() { std::filesystem::remove_all(path); }
  void ExpectUntouched() const {
    for (const char* rel : {"", "/file", "/dir", "/dir/inner"})
      EXPECT_EQ(OwnerOf(path + rel), 0u) << path + rel;
    struct stat st;
    ASSERT_EQ(lstat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
  }
};

class HandOverTest : public testing::Test {
 protected:
  void SetUp() override {
    if (!CanSwitchUser()) GTEST_SKIP() << "the hand-over changes owners, which needs root";
  }
};

TEST_F(HandOverTest, RefusesEveryPathThatIsNotATestsOwn) {
  Stranger stranger;
  TempDir t;
  MakeTree(t.path(), {"A/f", "LINK->" + stranger.path, "FILELINK->" + stranger.path + "/file"});
  const std::string table[] = {
      "",
      "/",
      "tmp",
      "/tmp",
      stranger.path,
      stranger.path + "/dir",
      t.path() + "/LINK",
      t.path() + "/LINK/dir",
      t.path() + "/FILELINK",
      t.path() + "/../" + stranger.path.substr(stranger.path.rfind('/') + 1),
      t.path() + "/A/..",
      t.path() + "/./A",
      t.path() + "//A",
      t.path() + "/A/",
      t.path() + "X",  // a longer name beginning with the TempDir's
  };
  for (const std::string& path : table) {
    EXPECT_THROW(HandOver(path), FixtureError) << path;
    stranger.ExpectUntouched();
  }
  EXPECT_EQ(OwnerOf(t / "A/f"), 0u);
  EXPECT_EQ(OwnerOf(t / "LINK"), 0u);
}

TEST_F(HandOverTest, RefusesATempDirThatIsGoneOrReplaced) {
  std::string gone;
  {
    TempDir t;
    gone = t.path();
  }
  // The same name made again, by someone else.
  ASSERT_EQ(mkdir(gone.c_str(), 0700), 0);
  EXPECT_THROW(HandOver(gone), FixtureError);
  EXPECT_EQ(OwnerOf(gone), 0u);
  rmdir(gone.c_str());

  TempDir t;
  MakeFile(t / "f");
  const std::string moved = t.path() + ".moved";
  ASSERT_EQ(rename(t.path().c_str(), moved.c_str()), 0);
  ASSERT_EQ(mkdir(t.path().c_str(), 0700), 0);
  EXPECT_THROW(HandOver(t.path()), FixtureError);
  EXPECT_EQ(OwnerOf(t.path()), 0u);
  ASSERT_EQ(rmdir(t.path().c_str()), 0);
  ASSERT_EQ(rename(moved.c_str(), t.path().c_str()), 0);
  EXPECT_EQ(OwnerOf(t / "f"), 0u);
}

// What the user gets, and what stays: links are handed over as links (their
// targets stay), a file with a name outside stays, another user's file
// stays theirs; the TempDir becomes passable; only the named subtree goes.
TEST_F(HandOverTest, GivesTheTreeAndNothingBeyondIt) {
  Stranger stranger;
  TempDir t;
  MakeTree(t.path(), {"KEEP/k", "DRIVE/A/B/f", "DRIVE/A/top", "DRIVE/OTHER",
                      "DRIVE/L->" + stranger.path + "/file", "DRIVE/D->" + stranger.path});
  ASSERT_EQ(link((stranger.path + "/file").c_str(), (t / "DRIVE/A/H").c_str()), 0);
  // Names of one file: both in the tree; one beside it; one in each of two trees.
  MakeTree(t.path(), {"DRIVE/A/B/P1", "DRIVE/Q1", "ELSE/R1"});
  ASSERT_EQ(link((t / "DRIVE/A/B/P1").c_str(), (t / "DRIVE/P2").c_str()), 0);
  ASSERT_EQ(link((t / "DRIVE/Q1").c_str(), (t / "KEEP/Q2").c_str()), 0);
  ASSERT_EQ(link((t / "ELSE/R1").c_str(), (t / "DRIVE/A/R2").c_str()), 0);
  ASSERT_EQ(lchown((t / "DRIVE/OTHER").c_str(), 65533, 65533), 0);
  Chmod(t / "DRIVE/A/B", 0700);

  HandOver(t / "DRIVE");
  for (const char* rel :
       {"DRIVE", "DRIVE/A", "DRIVE/A/B", "DRIVE/A/B/f", "DRIVE/A/top", "DRIVE/L", "DRIVE/D"})
    EXPECT_EQ(OwnerOf(t / rel), kUserId) << rel;
  EXPECT_EQ(OwnerOf(t / "DRIVE/OTHER"), 65533u);
  EXPECT_EQ(OwnerOf(t / "DRIVE/A/H"), 0u);
  EXPECT_EQ(OwnerOf(t / "DRIVE/P2"), kUserId);
  EXPECT_EQ(OwnerOf(t / "DRIVE/Q1"), 0u);
  EXPECT_EQ(OwnerOf(t / "DRIVE/A/R2"), 0u);
  for (const char* rel : {"", "KEEP", "KEEP/k"}) EXPECT_EQ(OwnerOf(t / rel), 0u) << rel;
  stranger.ExpectUntouched();
  struct stat st;
  ASSERT_EQ(stat(t.path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0701u);
  ASSERT_EQ(stat((t / "DRIVE/A/B").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);  // modes below stay as the test made them

  // The same tree twice does not make a name outside it count.
  HandOver({t / "DRIVE", t / "DRIVE/A"});
  EXPECT_EQ(OwnerOf(t / "DRIVE/Q1"), 0u);
  // Two trees that hold all the names of a file.
  HandOver({t / "DRIVE", t / "ELSE"});
  EXPECT_EQ(OwnerOf(t / "ELSE/R1"), kUserId);
  EXPECT_EQ(OwnerOf(t / "DRIVE/Q1"), 0u);

  // One file alone, and the whole TempDir.
  HandOver(t / "KEEP/k");
  EXPECT_EQ(OwnerOf(t / "KEEP/k"), kUserId);
  EXPECT_EQ(OwnerOf(t / "KEEP"), 0u);
  HandOver(t.path());
  EXPECT_EQ(OwnerOf(t.path()), kUserId);
  EXPECT_EQ(OwnerOf(t / "KEEP"), kUserId);
  stranger.ExpectUntouched();
}

// Deeper than PATH_MAX, built and checked through descriptors.
TEST_F(HandOverTest, HandsOverATreeDeeperThanPathMax) {
  TempDir t;
  constexpr int kDepth = 3000;  // "dd/" 3000 times: 9000 characters
  int fd = open(t.path().c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  for (int i = 0; i < kDepth; ++i) {
    ASSERT_EQ(mkdirat(fd, "dd", 0755), 0);
    int next = openat(fd, "dd", O_RDONLY | O_DIRECTORY);
    ASSERT_GE(next, 0);
    close(fd);
    fd = next;
  }
  int f = openat(fd, "bottom", O_WRONLY | O_CREAT, 0644);
  ASSERT_GE(f, 0);
  close(f);
  close(fd);

  HandOver(t.path());
  fd = open(t.path().c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  for (int i = 0; i < kDepth; ++i) {
    struct stat st;
    ASSERT_EQ(fstatat(fd, "dd", &st, AT_SYMLINK_NOFOLLOW), 0);
    ASSERT_EQ(st.st_uid, kUserId) << "level " << i;
    int next = openat(fd, "dd", O_RDONLY | O_DIRECTORY);
    close(fd);
    fd = next;
  }
  struct stat st;
  ASSERT_EQ(fstatat(fd, "bottom", &st, AT_SYMLINK_NOFOLLOW), 0);
  EXPECT_EQ(st.st_uid, kUserId);
  close(fd);
}

// A mount inside the tree (a bind mount of the same file system too) is
// another tree: not entered, not handed over.
TEST_F(HandOverTest, StaysOnTheMountItStartsOn) {
  // Made before the mount namespace: the TempDir is still the harness's there.
  Stranger stranger;
  TempDir t;
  if (const std::string why = EnterPrivateMounts(); !why.empty())
    return SkipUnlessRequired(HostNeed::kMounts, why);
  MakeTree(t.path(), {"DRIVE/TMPFS/", "DRIVE/BIND/", "DRIVE/own"});
  if (mount("tmpfs", (t / "DRIVE/TMPFS").c_str(), "tmpfs", 0, "mode=0755") != 0)
    return SkipUnlessRequired(HostNeed::kMounts, "cannot mount a tmpfs here");
  MakeFile(t / "DRIVE/TMPFS/inside");
  ASSERT_EQ(mount(stranger.path.c_str(), (t / "DRIVE/BIND").c_str(), nullptr, MS_BIND, nullptr), 0);

  HandOver(t / "DRIVE");
  EXPECT_EQ(OwnerOf(t / "DRIVE/own"), kUserId);
  EXPECT_EQ(OwnerOf(t / "DRIVE/TMPFS"), 0u);
  EXPECT_EQ(OwnerOf(t / "DRIVE/TMPFS/inside"), 0u);
  EXPECT_EQ(OwnerOf(t / "DRIVE/BIND"), 0u);
  umount2((t / "DRIVE/BIND").c_str(), MNT_DETACH);
  umount2((t / "DRIVE/TMPFS").c_str(), MNT_DETACH);
  stranger.ExpectUntouched();
}

// An immutable file cannot change owner, even for root: it stays as the
// test made it, and the rest is handed over.
TEST_F(HandOverTest, LeavesAnImmutableFileAsItIs) {
  TempDir t;
  MakeTree(t.path(), {"A/LOCKED", "A/free"});
  int fd = open((t / "A/LOCKED").c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  int flags = 0;
  if (ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0) {
    close(fd);
    return SkipUnlessRequired(HostNeed::kImmutable, "no file flags on " + t.path());
  }
  int locked = flags | FS_IMMUTABLE_FL;
  if (ioctl(fd, FS_IOC_SETFLAGS, &locked) != 0) {
    close(fd);
    return SkipUnlessRequired(HostNeed::kImmutable, "cannot make a file immutable on " + t.path());
  }
  EXPECT_NO_THROW(HandOver(t.path()));
  EXPECT_EQ(OwnerOf(t / "A/LOCKED"), 0u);
  EXPECT_EQ(OwnerOf(t / "A/free"), kUserId);
  ioctl(fd, FS_IOC_SETFLAGS, &flags);
  close(fd);
}

RunSpec Shell(const std::string& cwd, const std::string& script) {
  RunSpec s;
  s.cwd = cwd;
  s.program = "/bin/sh";
  s.args = {"-c", script};
  s.timeout = std::chrono::milliseconds(10000);
  return s;
}

// A run as the user: its drive (or else its starting directory) is the
// user's, it has the user's identity and no other group, and what the
// user does not own stays out of its reach. The test process's switch
// does the same for every run.
TEST_F(HandOverTest, RunsAsTheUserOnTheirOwnTree) {
  TempDir t;
  MakeTree(t.path(), {"DRIVE/WORK/", "KEEP/k=root's"});
  const std::string script =
      "id -u; id -g; id -G; touch new && echo made; (echo x > ../../KEEP/k) 2>/dev/null || echo "
      "refused";
  const std::string expected = "65534\n65534\n65534\nmade\nrefused\n";
  for (const bool by_switch : {false, true}) {
    SCOPED_TRACE(by_switch ? "by the switch" : "by the job");
    auto job = Shell(t / "DRIVE/WORK", script);
    job.env["PURGDIR_ROOT"] = t / "DRIVE";
    if (by_switch)
      setenv(kAsUserSwitch, "1", 1);
    else
      job.as_user = true;
    RunResult r = RunProgram(job);
    unsetenv(kAsUserSwitch);
    EXPECT_EQ(r.exit_code, 0) << Describe(r) << r.err;
    EXPECT_EQ(r.out, expected);
    EXPECT_EQ(OwnerOf(t / "DRIVE/WORK/new"), kUserId);
    EXPECT_EQ(OwnerOf(t / "DRIVE"), kUserId);
    EXPECT_EQ(ReadFile(t / "KEEP/k"), "root's");
    unlink((t / "DRIVE/WORK/new").c_str());
  }
  // Without a drive root the starting directory is the tree; the extras too.
  MakeTree(t.path(), {"START/", "EXTRA/e"});
  auto job = Shell(t / "START", "touch mine ../EXTRA/e && echo ok");
  job.as_user = true;
  job.user_extras = {t / "EXTRA"};
  RunResult r = RunProgram(job);
  EXPECT_EQ(r.out, "ok\n") << r.err;
  EXPECT_EQ(OwnerOf(t / "START/mine"), kUserId);
  EXPECT_EQ(OwnerOf(t / "KEEP"), 0u);

  // Not asked: root's own run.
  r = RunProgram(Shell(t / "START", "id -u"));
  EXPECT_EQ(r.out, "0\n");
}

// A run as the user whose tree is not the test's own never starts.
TEST_F(HandOverTest, ARunAsTheUserOffTheTestsTreeFailsLoudly) {
  TempDir t;
  const struct {
    std::string root;  // PURGDIR_ROOT, "" for none
    std::string cwd;
    std::string user_tree;
  } table[] = {
      {"", "/", ""},
      {"/", t.path(), ""},
      {"", t.path(), "/"},
      {t.path(), t.path(), "/tmp"},
  };
  for (const auto& row : table) {
    auto job = Shell(row.cwd, "echo started");
    job.as_user = true;
    if (!row.root.empty()) job.env["PURGDIR_ROOT"] = row.root;
    job.user_tree = row.user_tree;
    EXPECT_THROW(RunProgram(job), FixtureError) << row.cwd;
  }
  auto job = Shell(t.path(), "echo started");
  job.as_user = true;
  job.user_extras = {"/etc"};
  EXPECT_THROW(RunProgram(job), FixtureError);
}

}  // namespace
}  // namespace harness
