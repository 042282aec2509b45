// Both programs on trees that users did not make: names of every byte, of
// the longest length, with the drive's separators in them, names that look
// like options, and a tree that another process keeps adding to while the
// walk runs. Each run ends as the edition's rules say, and nothing outside
// the tree is touched.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "scene.h"
#include "shared_count.h"

namespace hostile {
namespace {

class HostileTree : public testing::TestWithParam<Edition> {};

// Every byte but "/" and NUL, alone ("." only inside a name: alone it is
// the directory itself), names of 255 bytes, and names that begin with "-"
// or "?": all are ordinary entries and all go. A name holding "\" or ":"
// cannot be written in the drive's paths: it is never listed, so it stays,
// and so does every directory above it.
TEST_P(HostileTree, StrangeNames) {
  Scene s;
  // Made one by one: MakeTree's own syntax would read "=" and "->".
  for (int b = 1; b < 256; ++b) {
    if (b == '/' || b == '\\' || b == ':') continue;
    std::string name(1, static_cast<char>(b));
    if (b == '.') name = "a.z";
    harness::MakeFile(s.work() + "/D/" + name);
  }
  const std::string long_name(255, 'n');
  const std::string long_high(255, '\xe9');
  harness::MakeFile(s.work() + "/D/" + long_name);
  // OS/2 cannot show a path of more than 63 characters (its GetDir stops
  // the run there, as the big-tree test shows): the long directory name is
  // for DOS alone.
  if (std::string(GetParam().name) == "Dos")
    harness::MakeFile(s.work() + "/D/" + long_high + "/f");
  else
    harness::MakeFile(s.work() + "/D/" + long_high);
  harness::MakeTree(s.work(), {"O/-v", "O/-c", "O/--", "O/-", "O/?", "O/-n/", "O/?x/-w", "U/f",
                               "U/x\\y", "U/c:d/in", "V\\W/in", "Z/"});
  harness::RunResult r = s.Run(GetParam(), {"-n", "-v"});
  EXPECT_EQ(r.exit_code, 0) << harness::Describe(r) << r.err;
  EXPECT_TRUE(EndsWith(r.out, kCompleted));
  EXPECT_EQ(Left(s),
            (std::vector<std::string>{"U/", "U/c:d/", "U/c:d/in", "U/x\\y", "V\\W/", "V\\W/in"}));
  EXPECT_EQ(s.Outside(), Scene::Canaries());
}

// Another process keeps creating files in the tree while the walk runs: the
// walk still ends, what it could not remove is only what was added, and
// nothing outside is touched. Files added to the start stay by a rule (no
// -c); a directory that new files keep is a failed removal: DOS ends with
// its runtime error after the walk (access denied), OS/2 with its RmDir
// report once the walk is over.
TEST_P(HostileTree, FilesCreatedWhileTheWalkRuns) {
  Scene s;
  std::vector<std::string> tree;
  for (int d = 0; d < 20; ++d)
    for (int f = 0; f < 50; ++f) tree.push_back("D" + std::to_string(d) + "/f" + std::to_string(f));
  harness::MakeTree(s.work(), tree);
  const std::string busy = s.work() + "/D7";
  SharedCount made;
  pid_t creator = fork();
  ASSERT_GE(creator, 0);
  if (creator == 0) {
    // Into one directory of the tree and into the starting directory, until
    // stopped (or for at most 200000 files).
    int dir = open(busy.c_str(), O_RDONLY | O_DIRECTORY);
    int top = open((busy + "/..").c_str(), O_RDONLY | O_DIRECTORY);
    for (int i = 0; i < 200000; ++i) {
      std::string name = "new" + std::to_string(i);
      int fd = openat(i % 2 ? top : dir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
      if (fd >= 0) {
        close(fd);
        made.Add();
      }
    }
    _exit(0);
  }
  harness::RunSpec job;
  job.timeout = std::chrono::milliseconds(120000);
  const unsigned long made_before = made.Now();
  harness::RunResult r = s.Run(GetParam(), {"-n"}, {}, job);
  const unsigned long made_during = made.Now() - made_before;
  kill(creator, SIGKILL);
  waitpid(creator, nullptr, 0);
  EXPECT_FALSE(r.timed_out);
  EXPECT_GT(made_during, 0u) << "no file was created while the walk ran";
  const std::vector<std::string> left = Left(s);
  const bool d7_stays = std::find(left.begin(), left.end(), "D7/") != left.end();
  const bool dos = std::string(GetParam().name) == "Dos";
  if (dos && d7_stays) {
    EXPECT_EQ(r.exit_code, 5) << harness::Describe(r) << r.out;
    EXPECT_TRUE(EndsWith(r.out, DosLeftBehind(5))) << r.out;
  } else if (d7_stays) {
    EXPECT_EQ(r.exit_code, 178) << harness::Describe(r) << r.out;
    EXPECT_TRUE(EndsWith(r.out, "RmDir: \\WORK\\D7. Dos Error Code 5\r\n")) << r.out;
  } else {
    EXPECT_EQ(r.exit_code, 0) << harness::Describe(r) << r.out;
    EXPECT_TRUE(EndsWith(r.out, kCompleted));
  }
  for (const std::string& e : left) {
    const bool added = e.find("new") != std::string::npos || e == "D7/" ||
                       (!dos && d7_stays && e == "ERRORINF.$$$");
    EXPECT_TRUE(added) << e;
  }
  EXPECT_EQ(s.Outside(), Scene::Canaries());
}

INSTANTIATE_TEST_SUITE_P(Editions, HostileTree, testing::Values(kDos, kOs2),
                         [](const testing::TestParamInfo<Edition>& i) {
                           return std::string(i.param.name);
                         });

}  // namespace
}  // namespace hostile
