// Input that never ends a line: a device of zeros, or an endless stream of
// one letter. Each answer line ends after 255 characters, so the question
// is answered (by the line's first character) instead of waiting forever.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "scene.h"

namespace hostile {
namespace {

class EndlessInput : public ::testing::TestWithParam<Edition> {};

// Runs the edition with `feed` (a shell command line) as its standard input.
harness::RunResult RunFed(const Scene& s, const Edition& edition, const std::string& feed) {
  harness::RunSpec job;
  job.program = "/bin/sh";
  job.args = {"-c", feed + " | exec \"$0\"", edition.program};
  job.cwd = s.work();
  job.env["PURGDIR_ROOT"] = s.root();
  job.in = harness::Source::DevNull;
  job.timeout = std::chrono::milliseconds(20000);
  return harness::RunProgram(job);
}

TEST_P(EndlessInput, AnswerLineEndsAfter255Characters) {
  const struct {
    const char* feed;
    int exit_code;
    bool purged;
  } table[] = {
      {"cat /dev/zero", 1, false},         // a NUL byte is no "y"
      {"tr '\\0' y </dev/zero", 0, true},  // every line of 255 'y' says yes
      {"tr '\\0' n </dev/zero", 1, false},
  };
  for (const auto& row : table) {
    SCOPED_TRACE(row.feed);
    Scene s;
    harness::MakeTree(s.work(), {"A/F=12345"});
    auto r = RunFed(s, GetParam(), row.feed);
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_code, row.exit_code) << harness::Describe(r);
    EXPECT_EQ(Left(s).empty(), row.purged);
    EXPECT_EQ(s.Outside(), Scene::Canaries());
  }
}

INSTANTIATE_TEST_SUITE_P(Editions, EndlessInput, ::testing::Values(kDos, kOs2),
                         [](const ::testing::TestParamInfo<Edition>& i) {
                           return std::string(i.param.name);
                         });

}  // namespace
}  // namespace hostile
