// What a purge on a live host must never do: follow a link, leave the
// tree, lose its way in a deep one, or start where it must not.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "e2e_support.h"
#include "harness/host_needs.h"

namespace dos::e2e {
namespace {

using harness::MakeTree;
using harness::RunProgram;
using harness::Snapshot;

// A directory and a file beside the drive's starting directory, with contents.
void MakeCanaries(const Drive& d) {
  MakeTree(d.root(), {"CANARY/inside=alive", "CANARY/sub/deep=alive", "CANARY_FILE=alive"});
}
void ExpectCanariesAlive(const Drive& d) {
  EXPECT_EQ(Snapshot(d.root() + "/CANARY"),
            (std::vector<std::string>{"inside", "sub/", "sub/deep"}));
  EXPECT_EQ(harness::ReadFile(d.root() + "/CANARY_FILE"), "alive");
}

TEST(Safety, LinksAreDeletedAsLinksAndNeverFollowed) {
  for (const char* turbo : {"-t+", "-t-"}) {
    Drive d;
    MakeCanaries(d);
    MakeTree(d.work(), {"A/LD->../../CANARY", "A/LF->../../CANARY_FILE", "LTOP->../CANARY",
                        "B/LABS->" + d.root() + "/CANARY", "B/DANGLING->nowhere"});
    auto r = RunProgram(DosRun(d, {"-n", "-c", turbo}));
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_TRUE(Snapshot(d.work()).empty()) << turbo;
    ExpectCanariesAlive(d);
  }
}

TEST(Safety, DepthOf10000UnderASmallDescriptorLimit) {
  Drive d;
  MakeCanaries(d);
  harness::MakeDir(d.work());
  // Built level by level relative to open descriptors: the path is far
  // longer than PATH_MAX.
  int fd = ::open(d.work().c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  for (int i = 0; i < 10000; ++i) {
    ASSERT_EQ(::mkdirat(fd, "d", 0755), 0);
    int next = ::openat(fd, "d", O_RDONLY | O_DIRECTORY);
    ASSERT_GE(next, 0);
    if (i % 1000 == 0) {
      int f = ::openat(next, "f", O_WRONLY | O_CREAT, 0644);
      ASSERT_GE(f, 0);
      ASSERT_EQ(::write(f, "abc", 3), 3);
      ::close(f);
    }
    ::close(fd);
    fd = next;
  }
  ::close(fd);
  auto job = DosRun(d, {}, "y\ny\n");
  job.max_open_files = 256;
  auto r = RunProgram(job);
  EXPECT_EQ(r.exit_code, 0) << harness::Describe(r);
  EXPECT_NE(r.out.find("To be deleted  :          10 Files\r\n"
                       "To be removed  :       10000 Directories\r\n"
                       "To be recovered:          30 Bytes\r\n"),
            std::string::npos);
  EXPECT_TRUE(Snapshot(d.work()).empty());
  ExpectCanariesAlive(d);
}

// The report the second question rests on counts today's trees whole:
// more files than 16 bits hold, more bytes than 32 bits (a sparse file),
// and answering n leaves everything where it was.
TEST(Safety, StatisticsCountTodaysTreesWholeAndNLeavesThemAlone) {
  Drive d;
  MakeCanaries(d);
  harness::MakeDir(d.work());
  for (int dir = 0; dir < 7; ++dir) {
    const std::string sub = d.work() + "/D" + std::to_string(dir);
    harness::MakeDir(sub);
    int fd = ::open(sub.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    for (int i = 0; i < 10000; ++i) {
      int f = ::openat(fd, std::to_string(i).c_str(), O_WRONLY | O_CREAT, 0644);
      ASSERT_GE(f, 0);
      ::close(f);
    }
    ::close(fd);
  }
  int big = ::open((d.work() + "/D0/SPARSE").c_str(), O_WRONLY | O_CREAT, 0644);
  ASSERT_GE(big, 0);
  ASSERT_EQ(::ftruncate(big, 3ll << 30), 0);
  ::close(big);
  auto r = RunProgram(DosRun(d, {}, "y\nn\n"));
  EXPECT_EQ(r.exit_code, 1) << harness::Describe(r);
  EXPECT_NE(r.out.find("To be deleted  :       70001 Files\r\n"
                       "To be removed  :           7 Directories\r\n"
                       "To be recovered:  3221225472 Bytes\r\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(Snapshot(d.work()).size(), 70008u);
  ExpectCanariesAlive(d);
}

TEST(Safety, RefusesTheHostRootAndDirectoriesOffTheDrive) {
  Drive d;
  MakeCanaries(d);
  MakeTree(d.root(), {"DRIVE/", "OUTSIDE/A/F"});
  const struct {
    std::string root;  // PURGDIR_ROOT; "" for none
    std::string cwd;
  } table[] = {
      {"", "/"},
      {"/", "/"},
      {d.root() + "/DRIVE", d.root() + "/OUTSIDE"},
      {d.root() + "/MISSING", d.root() + "/OUTSIDE"},
  };
  for (const auto& row : table) {
    auto job = DosRun(d, {"-v"}, "n\nn\n", row.cwd);
    job.env.clear();
    job.user_tree = d.root();  // the drive, whatever the variable says
    if (!row.root.empty()) job.env["PURGDIR_ROOT"] = row.root;
    // Started in the host's "/": should the refusal ever fail, the run can
    // remove nothing there.
    if (row.cwd == "/") {
      if (const std::string why = harness::ShieldHost(job); !why.empty())
        harness::SkipUnlessRequired(harness::HostNeed::kMounts,
                                    "the run in / goes as the user alone: " + why);
    }
    auto r = RunProgram(job);
    EXPECT_EQ(r.exit_code, 1) << row.cwd;
    // After the command line, before any question: one line on stderr.
    EXPECT_EQ(r.out, kHead + Lines({"You can turn Turbo mode OFF for more Verbose output..."}));
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_EQ(r.err.rfind("purgdir-dos: ", 0), 0u) << r.err;
  }
  {
    // A terminal is shown the directory's name with its control characters as '?'.
    MakeTree(d.root(), {"OUTSIDE/x\x1b[2J/"});
    auto job = DosRun(d, {"-n"}, "", d.root() + "/OUTSIDE/x\x1b[2J");
    job.env["PURGDIR_ROOT"] = d.root() + "/DRIVE";
    job.err = harness::Sink::Pty;
    auto r = RunProgram(job);
    EXPECT_EQ(r.exit_code, 1) << harness::Describe(r);
    EXPECT_NE(r.tty.find("/OUTSIDE/x?[2J"), std::string::npos) << r.tty;
    EXPECT_EQ(r.tty.find('\x1b'), std::string::npos);
  }
  EXPECT_EQ(Snapshot(d.root() + "/OUTSIDE"), (std::vector<std::string>{"A/", "A/F", "x\x1b[2J/"}));
  ExpectCanariesAlive(d);
}

}  // namespace
}  // namespace dos::e2e
