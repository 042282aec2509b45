// From the command line as handed over to the settings and how the run
// ends: the splitting rules and the option grammar in one table.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "os2/options.h"
#include "run_fake.h"

namespace {

using os2test::ExitCodeOf;
using os2test::FakeServices;

constexpr int kAccepted = -1;

TEST(CommandLine, SplitsAndParsesToSettingsOrAnEnding) {
  const std::string long_ok = "-c" + std::string(126, 'v') + "x";  // the x lies past 128
  const std::string long_bad = "-c" + std::string(125, 'v') + "x";
  const struct {
    std::string text;
    std::vector<std::string> args;
    int ending;  // kAccepted, or the exit code
    std::uint8_t c, n, v;
  } table[] = {
      {"", {}, kAccepted, 0, 0, 0},
      {"   ", {}, kAccepted, 0, 0, 0},
      {"-cnv", {"-cnv"}, kAccepted, 1, 1, 1},
      {"-CNV", {"-CNV"}, kAccepted, 1, 1, 1},
      {"  -c   -n -v  ", {"-c", "-n", "-v"}, kAccepted, 1, 1, 1},
      {"-c-n-v", {"-c-n-v"}, kAccepted, 1, 1, 1},
      {"--v", {"--v"}, kAccepted, 0, 0, 1},
      {"-vv -V", {"-vv", "-V"}, kAccepted, 0, 0, 1},
      {"-", {"-"}, kAccepted, 0, 0, 0},
      {"-x", {"-x"}, 2, 0, 0, 0},
      {"-?", {"-?"}, 2, 0, 0, 0},
      {"-c+", {"-c+"}, 2, 0, 0, 0},
      {"-c\t-n", {"-c\t-n"}, 2, 0, 0, 0},  // TAB separates nothing
      {"c", {"c"}, 3, 0, 0, 0},
      {"/c", {"/c"}, 3, 0, 0, 0},
      {"+c", {"+c"}, 3, 0, 0, 0},
      {"\"\"", {""}, 3, 0, 0, 0},  // an empty quoted argument
      {"-v \"\" -c", {"-v", "", "-c"}, 3, 0, 0, 0},
      {"?", {"?"}, 0, 0, 0, 0},
      {"?x", {"?x"}, 0, 0, 0, 0},
      {"-c ?", {"-c", "?"}, 0, 1, 0, 0},
      {"? -x", {"?", "-x"}, 0, 0, 0, 0},
      {"-x ?", {"-x", "?"}, 2, 0, 0, 0},
      {"\"-c\" -n", {"-c", "-n"}, kAccepted, 1, 1, 0},
      {"\"-c\"-n", {"-c", "n"}, 3, 0, 0, 0},         // the dash after the quote is lost
      {"\"-c -n\"", {"-c -n"}, 2, 0, 0, 0},          // the blank stays inside
      {"-\"c n\"v", {"-c n"}, 2, 0, 0, 0},          // the v after the quote is lost
      {"-v \"-c", {"-v", "-c"}, kAccepted, 1, 0, 1},  // an unclosed quote to the end
      {"ab\"c d\"e f", {"abc d", "f"}, 3, 0, 0, 0},
      {"-c\"\"", {"-c"}, kAccepted, 1, 0, 0},
      {long_ok, {long_ok}, kAccepted, 1, 0, 1},
      {long_bad, {long_bad}, 2, 0, 0, 0},
  };
  for (const auto& row : table) {
    const std::string line = std::string("PURGDIR") + '\0' + row.text + '\0' + '\0';
    std::vector<std::string> split = os2::SplitCommandLine(line);
    ASSERT_FALSE(split.empty());
    EXPECT_EQ(split[0], "PURGDIR");
    EXPECT_EQ(std::vector<std::string>(split.begin() + 1, split.end()), row.args)
        << "[" << row.text << "]";
    FakeServices f;
    os2::Program p(f);
    p.command_line = split;
    int ending = ExitCodeOf([&] { os2::ParseOptions(p); });
    EXPECT_EQ(ending, row.ending) << "[" << row.text << "]";
    if (ending != kAccepted && ending != 0) continue;  // the settings no longer matter
    EXPECT_EQ(p.settings.CurrentDirectory, row.c) << "[" << row.text << "]";
    EXPECT_EQ(p.settings.NoPromptMode, row.n) << "[" << row.text << "]";
    EXPECT_EQ(p.settings.VerboseMode, row.v) << "[" << row.text << "]";
  }
}

}  // namespace
