// The manifest reader and the rebuild of a recorded tree: a malformed
// manifest is a broken fixture with a message naming its line, never a
// tree half made or a check that fails for the wrong reason.
#include "harness/manifest.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zlib.h>

#include <string>
#include <vector>

namespace harness {
namespace {

void WriteGz(const std::string& path, const std::string& text) {
  gzFile gz = gzopen(path.c_str(), "wb");
  ASSERT_NE(gz, nullptr);
  ASSERT_EQ(gzwrite(gz, text.data(), static_cast<unsigned>(text.size())),
            static_cast<int>(text.size()));
  ASSERT_EQ(gzclose(gz), Z_OK);
}

struct StatInfo {
  mode_t mode;
  off_t size;
  blkcnt_t blocks;
};

StatInfo Stat(const std::string& path) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) throw FixtureError("stat " + path);
  return {st.st_mode, st.st_size, st.st_blocks};
}

// Each malformed manifest is refused as a whole, with the line and the
// reason in the message.
TEST(Manifest, MalformedLinesAreRefusedWithTheirLineAndReason) {
  const std::string head = "# a tree\n";
  struct Case {
    std::string text;
    std::string message;
  };
  const std::vector<Case> cases = {
      {head + "d\t0755\t0\n", "t:2: expected 4 or 5 TAB-separated fields, found 3"},
      {head + "d 0755 0 A\n", "t:2: expected 4 or 5 TAB-separated fields, found 1"},
      {head + "x\t0755\t0\tA\n", "t:2: kind \"x\" is none of d, f, l"},
      {head + "d\t0855\t0\tA\n", "t:2: mode \"0855\" is not an octal number"},
      {head + "d\t\t0\tA\n", "t:2: mode \"\" is not an octal number"},
      {head + "f\t0644\t-1\tF\n", "t:2: size \"-1\" is not a decimal number"},
      {head + "d\t0755\t12\tA\n", "t:2: a directory or link with a size"},
      {head + "f\t0644\t0\t/etc/passwd\n", "t:2: path \"/etc/passwd\" does not stay below"},
      {head + "d\t0755\t0\tA\nf\t0644\t0\tA/../../F\n", "t:3: path \"A/../../F\" does not stay"},
      {head + "d\t0755\t0\tA\nf\t0644\t0\tA//F\n", "t:3: path \"A//F\" does not stay below"},
      {head + "f\t0644\t0\t\n", "t:2: path \"\" does not stay below"},
      {head + "f\t0644\t0\tA%41\n", "t:2: path \"A%41\" has a bad % escape"},
      {head + "f\t0644\t0\tA%2\n", "t:2: path \"A%2\" has a bad % escape"},
      {head + "f\t0644\t0\tF\nf\t0644\t0\tF\n", "t:3: path \"F\" is listed twice"},
      {head + "f\t0644\t0\tA/F\n", "t:2: the parent of \"A/F\" is not a directory listed before"},
      {head + "f\t0644\t0\tA\nf\t0644\t0\tA/F\n", "t:3: the parent of \"A/F\" is not a directory"},
      {head + "l\t0777\t0\tL\n", "t:2: a link without a target"},
      {head + "l\t0777\t0\tL\t\n", "t:2: a link without a target"},
      {head + "f\t0644\t0\tF\tT\n", "t:2: a target on an entry that is no link"},
      {head + "f\t0644\t0\tF", "t:2: the last line has no line end"},
      {head + "\nf\t0644\t0\tF\n", "t:2: an empty line"},
      {head, "t:1: no entries"},
  };
  for (const auto& c : cases) {
    try {
      ParseManifest(c.text, "t");
      ADD_FAILURE() << "accepted: " << c.text;
    } catch (const ManifestError& e) {
      EXPECT_EQ(std::string(e.what()).rfind(c.message, 0), 0u)
          << "got \"" << e.what() << "\" for: " << c.text;
    }
  }
}

// A file that is not a whole gzip stream is a broken fixture too, and says so.
TEST(Manifest, AFileThatIsNoWholeGzipStreamIsABrokenFixture) {
  TempDir tmp;
  const std::string text = "# t\nf\t0644\t3\tF\n";
  MakeFile(tmp / "plain.tsv.gz", text);
  WriteGz(tmp / "whole.tsv.gz", text + std::string(4000, '#') + "\n");
  const std::string whole = ReadFile(tmp / "whole.tsv.gz");
  MakeFile(tmp / "cut.tsv.gz", whole.substr(0, whole.size() - 12));
  struct Case {
    std::string file;
    std::string message;
  };
  for (const Case& c : std::vector<Case>{{"plain.tsv.gz", ": not gzip-compressed"},
                                         {"cut.tsv.gz", ": not a whole gzip stream"},
                                         {"missing.tsv.gz", ": cannot open"}}) {
    try {
      ReadManifest(tmp / c.file);
      ADD_FAILURE() << "read " << c.file;
    } catch (const FixtureError& e) {
      EXPECT_NE(std::string(e.what()).find(tmp / c.file + c.message), std::string::npos)
          << e.what();
    }
  }
  EXPECT_EQ(ReadManifest(tmp / "whole.tsv.gz").entries.size(), 1u);
}

// The rebuilt tree is the recorded one: names with escapes, sparse files
// of the recorded sizes, modes (a directory without write permission
// included, given last), links with their targets, absolute ones moved
// below a directory of the test's when asked.
TEST(Manifest, RebuildGivesTheRecordedTree) {
  TempDir tmp;
  WriteGz(tmp / "m.tsv.gz",
          "# a small tree\n"
          "# kind\tmode\tsize\tpath\ttarget\n"
          "d\t0555\t0\tro\n"
          "f\t0444\t5000000000\tro/big\n"
          "d\t0750\t0\tro/a%25b\n"
          "f\t0600\t17\tro/a%25b/tab%09new%0Aline\n"
          "l\t0777\t0\tro/up\t../../outside\n"
          "l\t0777\t0\tabs\t/etc/alternatives/x\n"
          "f\t0755\t0\t.hidden\n");
  const Manifest m = ReadManifest(tmp / "m.tsv.gz");
  EXPECT_EQ(m.title, "a small tree");
  ASSERT_EQ(m.entries.size(), 7u);
  EXPECT_EQ(m.entries[3].path, "ro/a%b/tab\tnew\nline");

  MakeDir(tmp / "top");
  RebuildOptions options;
  options.absolute_targets_under = tmp / "abs";
  RebuildManifest(m, tmp / "top", options);
  EXPECT_EQ(Snapshot(tmp / "top"), ManifestSnapshot(m, options));
  EXPECT_EQ(Snapshot(tmp / "top"),
            (std::vector<std::string>{".hidden", "abs->" + tmp / "abs/etc/alternatives/x", "ro/",
                                      "ro/a%b/", "ro/a%b/tab\tnew\nline", "ro/big",
                                      "ro/up->../../outside"}));
  for (const auto& e : m.entries) {
    if (e.kind == 'l') continue;
    const StatInfo st = Stat(tmp / ("top/" + e.path));
    EXPECT_EQ(st.mode & 07777, e.mode) << e.path;
    if (e.kind == 'f') {
      EXPECT_EQ(static_cast<std::uint64_t>(st.size), e.size) << e.path;
    }
  }
  EXPECT_LT(Stat(tmp / "top/ro/big").blocks, 64) << "not sparse";
}

// The rebuild refuses a top outside the temporary directories and a top
// that already holds what the manifest names, as a broken fixture.
TEST(Manifest, RebuildRefusesAForeignOrFilledTop) {
  const Manifest m = ParseManifest("# t\nd\t0755\t0\tA\n", "t");
  EXPECT_THROW(RebuildManifest(m, "/"), ManifestError);
  EXPECT_THROW(RebuildManifest(m, "/usr"), ManifestError);
  TempDir tmp;
  MakeDir(tmp / "top/A");
  EXPECT_THROW(RebuildManifest(m, tmp / "top"), ManifestError);
}

}  // namespace
}  // namespace harness
