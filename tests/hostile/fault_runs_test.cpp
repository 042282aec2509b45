// Both programs under faults that a real disk cannot produce on demand,
// injected by the preloaded fault library: each run must end the way the
// edition's rules say (exit code, and the message where there is one),
// leave what it could not remove in place, and touch nothing outside; after
// a failure ending, standard error names what stays with the host's words.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "faults.h"
#include "harness/left_lines.h"
#include "harness/sanitizers.h"
#include "scene.h"

namespace hostile {
namespace {

class FaultRun : public testing::TestWithParam<Edition> {
 protected:
  bool Dos() const { return std::string(GetParam().name) == "Dos"; }
};

// OS/2 failure report: the line on standard output, the note on standard
// error, and the error-information file in the directory current then.
void ExpectReport(const Scene& s, const harness::RunResult& r, const std::string& line,
                  const std::string& errorinf_dir) {
  EXPECT_EQ(r.out.substr(r.out.size() >= line.size() ? r.out.size() - line.size() : 0), line);
  EXPECT_NE(r.err.find("Runtime Error - ERRORINF.$$$ Created"), std::string::npos) << r.err;
  EXPECT_TRUE(harness::Exists(s.work() + "/" + errorinf_dir + "ERRORINF.$$$"));
}

// A run that moves a directory of the tree into out/: as the ordinary
// user, out/ and its canaries are the user's too, so that the move can
// happen, and a walk that went astray there could remove them.
harness::RunSpec MovesIntoOut(const Scene& s) {
  harness::RunSpec job;
  job.user_extras = {s.at("out")};
  return job;
}

// A subdirectory is swapped for a symbolic link to a directory outside the
// drive between the search that found it and the entry: it is not entered,
// and nothing the link points to is touched.
TEST_P(FaultRun, SubdirectorySwappedForSymlinkIsNotEntered) {
  Scene s;
  harness::MakeTree(s.work(), {"A/f"});
  harness::MakeDir(s.at("park"));
  harness::RunSpec job;
  job.user_extras = {s.at("park")};  // the user moves A there
  harness::RunResult r = s.Run(GetParam(), {"-n", "-c"},
                               {{faults::kSwapName, "A"},
                                {faults::kSwapLink, s.at("out")},
                                {faults::kSwapPark, s.at("park/A")}},
                               job);
  ASSERT_EQ(s.FaultLog(), "swap A\n");
  std::vector<std::string> outside = Scene::Canaries();
  outside.insert(outside.end(), {"park/", "park/A/", "park/A/f"});
  std::sort(outside.begin(), outside.end());
  EXPECT_EQ(s.Outside(), outside);
  if (Dos()) {
    // No check point follows the walk: the change of directory that failed
    // is not reported; -c then deletes the link itself, as a file.
    EXPECT_EQ(r.exit_code, 0) << harness::Describe(r) << r.out;
    EXPECT_TRUE(EndsWith(r.out, kCompleted)) << r.out;
    EXPECT_EQ(Left(s), std::vector<std::string>{});
  } else {
    // Reports are still on (nothing was erased yet): the failed ChDir stops
    // the run, ERROR_PATH_NOT_FOUND.
    EXPECT_EQ(r.exit_code, 176) << harness::Describe(r) << r.out;
    ExpectReport(s, r, "ChDir: A. Dos Error Code 3\r\n", "");
  }
}

// The directory the walk stands in is moved outside the drive while the walk
// is inside it: the way up must lead back to the starting directory, never
// to wherever ".." now points, so the walk never reaches out/ (with -c it
// would delete out/'s own files last, thinking it was back at the start).
TEST_P(FaultRun, DirectoryMovedAwayWhileInside) {
  Scene s;
  harness::MakeTree(s.work(), {"A/B/f", "A/g", "top"});
  harness::RunResult r =
      s.Run(GetParam(), {"-n", "-v", "-c"},
            {{faults::kMoveName, "A"}, {faults::kMoveTo, s.at("out/A")}}, MovesIntoOut(s));
  ASSERT_EQ(s.FaultLog(), "move A\n");
  EXPECT_EQ(r.exit_code, 0) << harness::Describe(r) << r.out;
  EXPECT_TRUE(EndsWith(r.out, kCompleted)) << r.out;
  // What the walk had entered before the move it may empty; out/ itself,
  // its canaries and its other directory stay.
  std::vector<std::string> outside = s.Outside();
  std::erase_if(outside, [](const std::string& e) { return e.rfind("out/A/", 0) == 0; });
  EXPECT_EQ(outside, Scene::Canaries());
  EXPECT_EQ(Left(s), std::vector<std::string>{});
}

struct ErrnoCase {
  const char* name;
  int host_errno;
  int os2_code;  // the OS/2 error number of that errno
  int dos_code;  // and the DOS one
};
const ErrnoCase kRemovalErrors[] = {{"EIO", EIO, 31, 162}, {"EROFS", EROFS, 19, 150}};

// The line standard error gets for the entry `rel` of the tree.
std::string Named(const Scene& s, bool dos, const std::string& rel, int host_errno, int code) {
  return harness::CannotRemoveLines(
      dos ? "purgdir-dos" : "purgdir-os2",
      {{s.work() + "/" + rel, harness::HostReason(host_errno, code)}});
}
const char kErrorFileLine[] = "Runtime Error - ERRORINF.$$$ Created\r\n";

// A file that cannot be deleted stays, with its directory; the run ends
// (DOS: with that failure's runtime error after the walk).
TEST_P(FaultRun, FileRemovalFails) {
  for (const ErrnoCase& e : kRemovalErrors) {
    SCOPED_TRACE(e.name);
    Scene s;
    harness::MakeTree(s.work(), {"A/F", "A/G/"});
    harness::RunResult r =
        s.Run(GetParam(), {"-n"}, {{faults::kUnlinkErrno, e.name}, {faults::kUnlinkName, "F"}});
    ASSERT_NE(s.FaultLog().find(std::string("unlink ") + e.name + " F"), std::string::npos);
    EXPECT_EQ(s.Outside(), Scene::Canaries());
    EXPECT_EQ(Left(s), (std::vector<std::string>{"A/", "A/F"}));
    EXPECT_EQ(r.err, Named(s, Dos(), "A/F", e.host_errno, Dos() ? e.dos_code : e.os2_code));
    if (Dos()) {
      EXPECT_EQ(r.exit_code, e.dos_code) << harness::Describe(r);
      EXPECT_TRUE(EndsWith(r.out, DosLeftBehind(e.dos_code))) << r.out;
    } else {
      EXPECT_EQ(r.exit_code, 6) << harness::Describe(r);
      EXPECT_TRUE(EndsWith(r.out,
                           "\r\n** Error: SYSTEM or HIDDEN files exist **\r\n"
                           "          Please set their attibute to NORMAL before to proceed\r\n"))
          << r.out;
    }
  }
}

// A directory that cannot be removed stays; the walk does not come back to
// it for ever. DOS ends with the failed removal's runtime error after the
// walk. For OS/2 the tree of empty directories keeps reports on, so
// the failed RmDir stops the run with its report; once a file has been
// erased, the directory is left in place, the walk goes on, and the run
// ends with the same report when the walk is over.
TEST_P(FaultRun, DirectoryRemovalFails) {
  for (const ErrnoCase& e : kRemovalErrors) {
    for (bool with_file : {false, true}) {
      SCOPED_TRACE(std::string(e.name) + (with_file ? " after a file" : " empty"));
      Scene s;
      harness::MakeTree(
          s.work(), with_file ? std::vector<std::string>{"A/f"} : std::vector<std::string>{"A/"});
      harness::RunResult r =
          s.Run(GetParam(), {"-n"}, {{faults::kRmdirErrno, e.name}, {faults::kRmdirName, "A"}});
      ASSERT_NE(s.FaultLog().find(std::string("rmdir ") + e.name), std::string::npos);
      EXPECT_EQ(s.Outside(), Scene::Canaries());
      if (Dos()) {
        EXPECT_EQ(Left(s), std::vector<std::string>{"A/"});
        EXPECT_EQ(r.exit_code, e.dos_code) << harness::Describe(r) << r.out;
        EXPECT_TRUE(EndsWith(r.out, DosLeftBehind(e.dos_code))) << r.out;
        EXPECT_EQ(r.err, Named(s, true, "A", e.host_errno, e.dos_code));
      } else {
        EXPECT_EQ(r.err, kErrorFileLine + Named(s, false, "A", e.host_errno, e.os2_code));
        EXPECT_EQ(Left(s), (std::vector<std::string>{"A/", "ERRORINF.$$$"}));
        EXPECT_EQ(r.exit_code, 178) << harness::Describe(r) << r.out;
        ExpectReport(s, r,
                     "RmDir: \\WORK\\A. Dos Error Code " + std::to_string(e.os2_code) + "\r\n", "");
      }
    }
  }
}

// The DOS run with its questions answered yes: the pre-process statistics
// count the tree first, and a failure of theirs ends the run at the second
// question's first check, before anything is removed.
harness::RunResult DosCounts(const Scene& s, const std::map<std::string, std::string>& faults,
                             harness::RunSpec job = {}) {
  job.stdin_data = "y\ny\n";
  return s.Run(kDos, {}, faults, job);
}

std::string DosCountFailed(int number) {
  char line[40];
  std::snprintf(line, sizeof line, "Runtime error %03d at 000F:0001.\r\n", number);
  return line;
}

// Reading a directory fails after a few entries (each fresh read of it gets
// that far again): what was never read stays, and so does the directory;
// the run ends with the failed read's own number (DOS: general failure,
// 162, not the access denied of the directory's removal that follows;
// OS/2: 31). The DOS statistics count meets the same failure.
TEST_P(FaultRun, DirectoryReadFailsPartWay) {
  const std::map<std::string, std::string> faults = {
      {faults::kGetdentsName, "A"}, {faults::kGetdentsKeep, "5"}, {faults::kGetdentsErrno, "EIO"}};
  Scene s;
  std::vector<std::string> tree;
  for (int i = 0; i < 40; ++i) tree.push_back("A/f" + std::to_string(i));
  harness::MakeTree(s.work(), tree);
  if (Dos()) {
    const std::vector<std::string> whole = Left(s);
    harness::RunResult r = DosCounts(s, faults);
    ASSERT_NE(s.FaultLog().find("getdents EIO"), std::string::npos);
    EXPECT_EQ(r.exit_code, 162) << harness::Describe(r) << r.out;
    EXPECT_TRUE(EndsWith(r.out, DosCountFailed(162))) << r.out;
    EXPECT_EQ(Left(s), whole);
  }
  harness::RunResult r = s.Run(GetParam(), {"-n"}, faults);
  ASSERT_NE(s.FaultLog().find("getdents EIO"), std::string::npos);
  EXPECT_EQ(s.Outside(), Scene::Canaries());
  std::vector<std::string> left = Left(s);
  ASSERT_FALSE(left.empty());
  EXPECT_EQ(left[0], "A/");
  if (Dos()) {
    EXPECT_EQ(r.exit_code, 162) << harness::Describe(r) << r.out;
    EXPECT_TRUE(EndsWith(r.out, DosLeftBehind(162))) << r.out;
    EXPECT_EQ(r.err, Named(s, true, "A", EIO, 162));
    EXPECT_LT(left.size(), tree.size() + 1);  // the entries read were deleted
  } else {
    // The first search of A already meets the failure, with reports on.
    EXPECT_EQ(r.exit_code, 181) << harness::Describe(r) << r.out;
    ExpectReport(s, r, "ReadNextEntry : . Dos Error Code 31\r\n", "A/");
    EXPECT_EQ(r.err, kErrorFileLine + Named(s, false, "A", EIO, 31));  // the directory it read
    EXPECT_EQ(left.size(), tree.size() + 2);  // all of it, and ERRORINF.$$$
  }
}

// A search that fails: the run is a failure with that search's own number,
// never "Completed" with the tree still there, in the DOS walk, the DOS
// statistics count and the OS/2 walk alike; the starting directory's own
// search included. The number is the first failing operation's, in the
// walk's order: what fails after it (a directory that stays not empty,
// access denied) does not take its place.
TEST_P(FaultRun, ASearchThatFailsEndsTheRunWithItsNumber) {
  const std::vector<std::string> whole = {"A/", "A/B/", "A/B/f", "A/g", "h"};
  struct Case {
    const char* what;
    std::map<std::string, std::string> faults;
    std::optional<unsigned long> max_open_files;
    int dos;  // the DOS number
    std::vector<std::string> dos_left;
    int os2_exit;
    std::string os2_line;  // the OS/2 report
  };
  const Case cases[] = {
      {"the start's read fails (EIO)",
       {{faults::kGetdentsName, "WORK"},
        {faults::kGetdentsKeep, "0"},
        {faults::kGetdentsErrno, "EIO"}},
       {},
       162,
       whole,
       // "." comes first: the read fails for the next entry.
       181,
       "ReadNextEntry : . Dos Error Code 31\r\n"},
      // Standard input, output and error, the drive root and the start
      // leave no descriptor to read the start with: DOS fails its search
      // with 4. OS/2 reads the start, then cannot enter A: its change of
      // directory is the first failure, with the same 4.
      {"a descriptor limit of 5 (EMFILE at the start)",
       {},
       5,
       4,
       whole,
       176,
       "ChDir: A. Dos Error Code 4\r\n"},
      // DOS cannot read B: A's own file goes, and A's removal then fails
      // (not empty, 5), but the run ends with B's search, 4.
      {"a descriptor limit of 7 (EMFILE below the start)",
       {},
       7,
       4,
       {"A/", "A/B/", "A/B/f", "h"},
       176,
       "ChDir: B. Dos Error Code 4\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Once the program has used up its descriptors, the sanitizers' runtime
    // fails its own checks (harness/sanitizers.h): such a row tells nothing
    // there; the plain and ThreadSanitizer builds run it.
    if (harness::kAddressSanitizer && c.max_open_files) {
      std::printf("left out under the sanitizers: %s\n", c.what);
      continue;
    }
    Scene s;
    harness::MakeTree(s.work(), {"A/B/f=x", "A/g=y", "h=z"});
    ASSERT_EQ(Left(s), whole);
    harness::RunSpec job;
    job.max_open_files = c.max_open_files;
    if (Dos()) {
      harness::RunResult r = DosCounts(s, c.faults, job);
      EXPECT_EQ(r.exit_code, c.dos) << harness::Describe(r) << r.out;
      EXPECT_TRUE(EndsWith(r.out, DosCountFailed(c.dos))) << r.out;
      EXPECT_EQ(Left(s), whole);
    }
    harness::RunResult r = s.Run(GetParam(), {"-n"}, c.faults, job);
    if (!c.faults.empty()) {
      EXPECT_NE(s.FaultLog().find("getdents EIO"), std::string::npos);
    }
    EXPECT_EQ(s.Outside(), Scene::Canaries());
    if (Dos()) {
      EXPECT_EQ(r.exit_code, c.dos) << harness::Describe(r) << r.out;
      EXPECT_TRUE(EndsWith(r.out, DosLeftBehind(c.dos))) << r.out;
      EXPECT_EQ(Left(s), c.dos_left);
    } else {
      EXPECT_EQ(r.exit_code, c.os2_exit) << harness::Describe(r) << r.out;
      EXPECT_TRUE(EndsWith(r.out, c.os2_line)) << r.out;
      std::vector<std::string> left = Left(s);
      std::erase(left, "A/B/ERRORINF.$$$");
      std::erase(left, "A/ERRORINF.$$$");
      std::erase(left, "ERRORINF.$$$");
      EXPECT_EQ(left, whole);
    }
  }
}

// Standard output fails in the middle of a verbose run: the failure is never
// reported once the last check has passed, and the walk still removes the
// whole tree. What got through is exactly the start of the normal output.
TEST_P(FaultRun, StandardOutputFailsMidRun) {
  const std::vector<std::string> tree = {"A/B/f", "A/g", "C/h", "D/"};
  std::string normal;
  {
    Scene s;
    harness::MakeTree(s.work(), tree);
    harness::RunResult r = s.Run(GetParam(), {"-n", "-v"});
    ASSERT_EQ(r.exit_code, 0) << harness::Describe(r);
    normal = r.out;
  }
  const std::size_t cut = normal.find("Searching Directory:") + 30;
  ASSERT_LT(cut, normal.size());
  for (const char* err : {"ENOSPC", "EPIPE"}) {
    SCOPED_TRACE(err);
    Scene s;
    harness::MakeTree(s.work(), tree);
    harness::RunResult r =
        s.Run(GetParam(), {"-n", "-v"},
              {{faults::kWriteAfter, std::to_string(cut)}, {faults::kWriteErrno, err}});
    ASSERT_NE(s.FaultLog().find(std::string("write ") + err), std::string::npos);
    EXPECT_EQ(r.exit_code, 0) << harness::Describe(r);
    EXPECT_EQ(r.out, normal.substr(0, cut));
    EXPECT_EQ(Left(s), std::vector<std::string>{});
    EXPECT_EQ(s.Outside(), Scene::Canaries());
  }
}

INSTANTIATE_TEST_SUITE_P(Editions, FaultRun, testing::Values(kDos, kOs2),
                         [](const testing::TestParamInfo<Edition>& i) {
                           return std::string(i.param.name);
                         });

}  // namespace
}  // namespace hostile

namespace hostile {
namespace {

// The same move far from the bottom of a deep chain: the DOS walk keeps
// descriptors for its deepest levels only, so on the way up it must reopen
// the directory it came down through by "..", and check that it is the
// same one. With the directory moved out of the drive, ".." is out/: the
// walk must not go there; it stops, and the run ends with the failed way up
// (path not found). (The OS/2 edition cannot go this deep: its
// current-directory query stops at 63 characters.)
TEST(DosFaultRun, DirectoryMovedAwayAboveTheDescriptorWindow) {
  Scene s;
  std::string chain = "a/b/c/m";
  for (int i = 0; i < 80; ++i) chain += "/d";
  harness::MakeTree(s.work(), {chain + "/bottom", "a/b/c/sibling"});
  harness::RunResult r =
      s.Run(kDos, {"-n", "-c"}, {{faults::kMoveName, "m"}, {faults::kMoveTo, s.at("out/m")}},
            MovesIntoOut(s));
  ASSERT_EQ(s.FaultLog(), "move m\n");
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.exit_code, 3) << harness::Describe(r) << r.out;
  EXPECT_TRUE(EndsWith(r.out, DosLeftBehind(3))) << r.out;
  std::vector<std::string> outside = s.Outside();
  std::erase_if(outside, [](const std::string& e) { return e.rfind("out/m/", 0) == 0; });
  EXPECT_EQ(outside, Scene::Canaries());
}

}  // namespace
}  // namespace hostile
