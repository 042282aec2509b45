// The drive's host paths as pure functions: below the root, drive form,
// program path, command tail.
#include "dos/services/host_paths.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace dos {
namespace {

// An empty string and no value mean different things: the first is the root itself, the second a
// path outside it. After a root such as /r the next character must be a slash, while the root /
// already ends in one.
TEST(BelowRoot, IsThePartAfterTheRootOrNothing) {
  const struct {
    std::string root, path;
    std::optional<std::string> below;
  } table[] = {
      {"/", "/a/b", "a/b"},
      {"/", "/", ""},
      {"/", "relative", std::nullopt},
      {"/r", "/r", ""},
      {"/r", "/r/a/b", "a/b"},
      {"/r", "/rx/a", std::nullopt},  // a longer name is no child
      {"/r", "/rx", std::nullopt},
      {"/r", "/", std::nullopt},
      {"/r/a", "/r", std::nullopt},
      {"/r", "/other/r", std::nullopt},
  };
  for (const auto& row : table)
    EXPECT_EQ(BelowRoot(row.root, row.path), row.below) << row.root << " " << row.path;
}

TEST(NamesBelowRoot, SplitsAtEverySlash) {
  // The root itself has no names, not one empty name.
  EXPECT_EQ(NamesBelowRoot(""), std::vector<std::string>{});
  EXPECT_EQ(NamesBelowRoot("a"), std::vector<std::string>{"a"});
  EXPECT_EQ(NamesBelowRoot("a b/c.d/e"), (std::vector<std::string>{"a b", "c.d", "e"}));
}

// The input is the form BelowRoot returns, without a leading slash. An empty one gives the drive
// root, which keeps its backslash.
TEST(DrivePath, PutsTheDriveFirstAndBackslashesBetweenNames) {
  EXPECT_EQ(DrivePath(""), "C:\\");
  EXPECT_EQ(DrivePath("a/b/c"), "C:\\a\\b\\c");
}

// Only the last name decides about the added .EXE, and a trailing dot counts as a dot, so p. stays
// as it is. An extension already there keeps its case. The root itself and a program outside it
// both give an empty string.
TEST(ProgramPathOnDrive, IsTheDriveFormWithExeWhereTheNameHasNoDot) {
  const struct {
    std::string root, exe, path;
  } table[] = {
      {"/", "/usr/bin/purgdir-dos", "C:\\usr\\bin\\purgdir-dos.EXE"},
      {"/", "/usr/bin/p.exe", "C:\\usr\\bin\\p.exe"},
      {"/r", "/r/x.y/p", "C:\\x.y\\p.EXE"},  // a dot of a directory does not count
      {"/r", "/r/p.", "C:\\p."},
      {"/r", "/r/p", "C:\\p.EXE"},
      {"/r", "/other/p", ""},
      {"/r", "/rp", ""},
      {"/r", "/r", ""},
  };
  for (const auto& row : table)
    EXPECT_EQ(ProgramPathOnDrive(row.root, row.exe), row.path) << row.root << " " << row.exe;
}

// The cut falls on the joined text, not on whole arguments: 125 characters, a blank and -x make
// 128, so only the x is lost. With 126 characters the blank is the 127th and the next argument
// vanishes.
TEST(JoinCommandTail, JoinsWithSingleBlanksAndCutsTo127) {
  const std::string v124(124, 'v');
  const struct {
    std::vector<std::string> arguments;
    std::string tail;
  } table[] = {
      {{}, ""},
      {{""}, ""},
      {{"-v", "", "x"}, "-v  x"},  // an empty argument still takes its blank
      {{std::string(127, 'a')}, std::string(127, 'a')},
      {{std::string(128, 'a')}, std::string(127, 'a')},
      {{"-" + v124, "-x"}, "-" + v124 + " -"},
      {{std::string(126, 'a'), "b"}, std::string(126, 'a') + " "},
      {{std::string(200, 'a'), "b"}, std::string(127, 'a')},
  };
  for (const auto& row : table) EXPECT_EQ(JoinCommandTail(row.arguments), row.tail) << row.tail;
}

}  // namespace
}  // namespace dos
