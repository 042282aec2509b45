// The edition-neutral part of what a run leaves: which failure stands for
// an entry, the report's path encoding, and where a report named by the
// user lies once resolved.
#include "dos/services/remains.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "harness/tree.h"

namespace remains {
namespace {

// The latest failure with a host error stands for an entry; a refusal by
// its attributes stands only where nothing else failed there; a failure
// that kept the walk out marks the entry however it comes.
TEST(FailureLog, WhatStandsForAnEntry) {
  FailureLog log;
  log.IndexByPath();
  const std::uint32_t first = log.Note({"/t/a", EROFS, "", 150, false});
  log.Note({"/t/a", 0, "read-only", 5, false});
  log.Note({"/t/b", 0, "hidden", 5, false});
  log.Note({"/t/c", EACCES, "", 5, true});
  log.Note({"/t/c", EIO, "", 162, false});
  Failure f;
  ASSERT_TRUE(log.Find("/t/a", f));
  EXPECT_EQ(FailedReason(f), "failed:EROFS:150");
  ASSERT_TRUE(log.Find("/t/b", f));
  EXPECT_EQ(FailedReason(f), "failed:EACCES:5");
  EXPECT_EQ(ReasonText(f), "hidden");
  ASSERT_TRUE(log.Find("/t/c", f));
  EXPECT_EQ(ReasonText(f), "Input/output error (162)");
  EXPECT_TRUE(f.unreached);
  EXPECT_FALSE(log.Find("/t/d", f));
  // Each failure keeps its own words under its id.
  ASSERT_TRUE(log.Get(first, f));
  EXPECT_EQ(ReasonText(f), "Read-only file system (150)");
  EXPECT_FALSE(log.Get(0, f));
  EXPECT_FALSE(log.Get(99, f));
}

TEST(Remains, AttributeWordsAndEncodedPaths) {
  EXPECT_EQ(AttributeWords(0x01), "read-only");
  EXPECT_EQ(AttributeWords(0x07), "read-only, hidden, system");
  EXPECT_EQ(AttributeWords(0x06), "hidden, system");
  const struct {
    std::string path, encoded;
  } rows[] = {
      {"plain/name.txt", "plain/name.txt"},
      {"100%", "100%25"},
      {"a\tb\nc\rd", "a%09b%0Ac%0Dd"},
      {std::string("z\x01\x1b\x7f", 4), "z%01%1B%7F"},
      {"\xc3\xa9t\xc3\xa9", "\xc3\xa9t\xc3\xa9"},  // UTF-8 goes as it is
  };
  for (const auto& row : rows) EXPECT_EQ(PercentEncoded(row.path), row.encoded) << row.path;
}

// A report's name, resolved by its directories as the host has them: links
// and ".." taken physically, a name whose directories do not exist yet by
// the nearest one that does, "." and ".." as the directory they name.
TEST(Remains, ReportPathIsResolvedPhysically) {
  harness::TempDir tmp;
  char real[4096];
  ASSERT_NE(::realpath(tmp.path().c_str(), real), nullptr);
  const std::string base = real;
  harness::MakeTree(base, {"tree/sub/", "beside/"});
  harness::MakeSymlink(base + "/tree", base + "/link");
  const std::string tree = base + "/tree";
  const struct {
    std::string setting, resolved;
    bool inside;
  } rows[] = {
      {"left.tsv", tree + "/left.tsv", true},
      {"sub/new/deeper/left.tsv", tree + "/sub/new/deeper/left.tsv", true},
      {base + "/link/left.tsv", tree + "/left.tsv", true},
      {"../tree/sub/../left.tsv", tree + "/left.tsv", true},
      {".", tree, true},
      {"sub/..", tree, true},
      {"../beside/left.tsv", base + "/beside/left.tsv", false},
      {"../treeish", base + "/treeish", false},
      {"", "", false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.setting);
    const std::string resolved = ReportPath(row.setting, tree);
    EXPECT_EQ(resolved, row.resolved);
    if (!resolved.empty()) {
      EXPECT_EQ(Inside(resolved, tree), row.inside);
    }
  }
  EXPECT_TRUE(Inside("/anything", "/"));
}

}  // namespace
}  // namespace remains
