/*
 * Builds a large fixed tree for runs with helper threads and holds the checks applied afterwards.
 * A caller takes a map of directory modes before the run, then passes it back to be compared with
 * a fresh walk of what is left. Outcomes of two runs are compared field by field. Mismatches are
 * recorded as non-fatal failures, so one call can report several.
 */
#include "busy_tree.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>

#include "harness/tree.h"

namespace hostile {

void MakeBusyTree(const std::string& dir) {
  const std::string block(8192, 'x');
  std::vector<std::string> lines;
  for (int top = 0; top < 12; ++top) {
    const std::string t = "T" + std::to_string(top);
    for (int sub = 0; sub < 4; ++sub) {
      const std::string s = t + "/S" + std::to_string(sub);
      // Makes 12 * 4 * 6 = 288 block files; the G files and TOP bring that to 301, about 2.4 MB.
      for (int f = 0; f < 6; ++f) lines.push_back(s + "/F" + std::to_string(f) + "=" + block);
      lines.push_back(s + "/E/");
    }
    lines.push_back(t + "/G=" + block);
  }
  for (int f = 0; f < 700; ++f) lines.push_back("BIG/F" + std::to_string(f) + "=data");
  lines.push_back("TOP=" + block);
  harness::MakeTree(dir, lines);
}

namespace {

void CollectModes(const std::string& root, const std::string& rel,
                  std::map<std::string, unsigned>& modes) {
  const std::string host = rel == "." ? root : root + "/" + rel;
  struct stat st;
  // lstat keeps a symbolic link to a directory from being followed, so the recursion cannot leave
  // the tree or loop. A missing root gives an empty map.
  if (::lstat(host.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return;
  // The mask drops the file type but keeps setuid, setgid and sticky beside the permissions.
  modes[rel] = st.st_mode & 07777;
  // A directory that even root may not list is still listed: root reads
  // every directory, whatever its mode.
  for (const auto& name : harness::ListOrder(host))
    CollectModes(root, rel == "." ? name : rel + "/" + name, modes);
}

}  // namespace

std::map<std::string, unsigned> DirectoryModes(const std::string& root) {
  std::map<std::string, unsigned> modes;
  CollectModes(root, ".", modes);
  return modes;
}

void ExpectModesGivenBack(const std::string& root, const std::map<std::string, unsigned>& before) {
  // Walks only what exists now, so directories the run removed are not failures.
  for (const auto& [rel, mode] : DirectoryModes(root)) {
    const auto it = before.find(rel);
    if (it == before.end()) {
      ADD_FAILURE() << "a directory that was not there: " << rel;
      continue;
    }
    char got[8], want[8];
    std::snprintf(got, sizeof got, "%04o", mode);
    std::snprintf(want, sizeof want, "%04o", it->second);
    EXPECT_STREQ(got, want) << "the mode of " << rel << " was not given back";
  }
}

// The header's extern declaration gives this const external linkage; without it the name would be
// local to this file.
const std::vector<OptionSet> kOptionSets = {
    {"-n", {"-n"}, harness::Sink::Pipe, ""},
    {"-n -c", {"-n", "-c"}, harness::Sink::Pipe, ""},
    {"-n -v to a file", {"-n", "-v"}, harness::Sink::File, ""},
    {"questions answered y, y", {}, harness::Sink::Pipe, "y\ny\n"},
};

void ExpectSameOutcome(const Outcome& got, const Outcome& want) {
  EXPECT_EQ(harness::Describe(got.run), harness::Describe(want.run)) << got.run.err;
  EXPECT_EQ(got.run.out, want.run.out);
  EXPECT_EQ(got.run.err, want.run.err);
  EXPECT_EQ(got.left, want.left);
  EXPECT_EQ(got.outside, want.outside);
}

}  // namespace hostile
