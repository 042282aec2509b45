// From the command line as handed over to the settings and how the run
// ends: the splitting rules and the option grammar, in a table of the
// command lines that are taken and one of those that are not.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "os2/options.h"
#include "tests/os2/run_fake.h"

namespace {

using os2::stand_in::ExitCodeOf;
using os2::stand_in::FakeServices;

constexpr int kAccepted = -1;

// The arguments of `text` as handed over at start; the program name first.
std::vector<std::string> SplitArguments(const std::string& text) {
  const std::string line = std::string("PURGDIR") + '\0' + text + '\0' + '\0';
  std::vector<std::string> split = os2::SplitCommandLine(line);
  EXPECT_FALSE(split.empty());
  if (split.empty()) return {};
  EXPECT_EQ(split[0], "PURGDIR");
  return std::vector<std::string>(split.begin() + 1, split.end());
}

struct Parsed {
  int ending;  // kAccepted, or the exit code
  os2::Settings settings;
};

Parsed Parse(const std::vector<std::string>& args) {
  FakeServices f;
  os2::Program p(f);
  p.command_line = {"PURGDIR"};
  p.command_line.insert(p.command_line.end(), args.begin(), args.end());
  int ending = ExitCodeOf([&] { os2::ParseOptions(p); });
  return {ending, p.settings};
}

// Command lines that are accepted, or end in the help screen, and the
// settings they leave.
TEST(CommandLine, SplitsAndParsesToSettings) {
  const std::string long_ok = "-c" + std::string(126, 'v') + "x";  // the x lies past 128
  const struct {
    std::string text;
    std::vector<std::string> args;
    int ending;  // kAccepted, or 0 for the help screen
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
      {"?", {"?"}, 0, 0, 0, 0},
      {"?x", {"?x"}, 0, 0, 0, 0},
      {"-c ?", {"-c", "?"}, 0, 1, 0, 0},
      {"? -x", {"?", "-x"}, 0, 0, 0, 0},
      {"\"-c\" -n", {"-c", "-n"}, kAccepted, 1, 1, 0},
      {"-v \"-c", {"-v", "-c"}, kAccepted, 1, 0, 1},  // an unclosed quote to the end
      {"-c\"\"", {"-c"}, kAccepted, 1, 0, 0},
      {long_ok, {long_ok}, kAccepted, 1, 0, 1},
  };
  for (const auto& row : table) {
    SCOPED_TRACE("[" + row.text + "]");
    const std::vector<std::string> args = SplitArguments(row.text);
    EXPECT_EQ(args, row.args);
    const Parsed parsed = Parse(args);
    EXPECT_EQ(parsed.ending, row.ending);
    EXPECT_EQ(parsed.settings.CurrentDirectory, row.c);
    EXPECT_EQ(parsed.settings.NoPromptMode, row.n);
    EXPECT_EQ(parsed.settings.VerboseMode, row.v);
  }
}

// Command lines that end the run as an invalid option (2) or an invalid
// syntax (3); the settings no longer matter then.
TEST(CommandLine, SplitsAndRejects) {
  const std::string long_bad = "-c" + std::string(125, 'v') + "x";
  const struct {
    std::string text;
    std::vector<std::string> args;
    int ending;
  } table[] = {
      {"-x", {"-x"}, 2},
      {"-?", {"-?"}, 2},
      {"-c+", {"-c+"}, 2},
      {"-c\t-n", {"-c\t-n"}, 2},  // TAB separates nothing
      {"c", {"c"}, 3},
      {"/c", {"/c"}, 3},
      {"+c", {"+c"}, 3},
      {"\"\"", {""}, 3},  // an empty quoted argument
      {"-v \"\" -c", {"-v", "", "-c"}, 3},
      {"-x ?", {"-x", "?"}, 2},
      {"\"-c\"-n", {"-c", "n"}, 3},  // the dash after the quote is lost
      {"\"-c -n\"", {"-c -n"}, 2},   // the blank stays inside
      {"-\"c n\"v", {"-c n"}, 2},    // the v after the quote is lost
      {"ab\"c d\"e f", {"abc d", "f"}, 3},
      {long_bad, {long_bad}, 2},
  };
  for (const auto& row : table) {
    SCOPED_TRACE("[" + row.text + "]");
    const std::vector<std::string> args = SplitArguments(row.text);
    EXPECT_EQ(args, row.args);
    EXPECT_EQ(Parse(args).ending, row.ending);
  }
}

}  // namespace
