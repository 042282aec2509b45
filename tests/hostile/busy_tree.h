// Trees for the runs that look at a program's threads and at how it ends:
// one that gives every kind of helper thread work, and the modes of every
// directory of a tree, to see that each mode lent for the walk came back.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "scene.h"

namespace hostile {

// Built with ThreadSanitizer (the programs are then too): each run is many
// times slower, and its runtime starts one thread of its own in every
// program.
#if defined(__SANITIZE_THREAD__)
inline constexpr bool kUnderThreadSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
inline constexpr bool kUnderThreadSanitizer = true;
#else
inline constexpr bool kUnderThreadSanitizer = false;
#endif
#else
inline constexpr bool kUnderThreadSanitizer = false;
#endif

// Below `dir`: many sibling subtrees (for walkers), a directory of 700
// files (enough for lookups ahead and shared deletes), and files holding
// data blocks (for closing behind).
void MakeBusyTree(const std::string& dir);

// Each directory at and below `root` (relative path, "." for `root`) with
// its mode bits.
std::map<std::string, unsigned> DirectoryModes(const std::string& root);

// Checks that every directory at and below `root` has the mode it had in
// `before` (DirectoryModes before the run), and that none is new.
void ExpectModesGivenBack(const std::string& root, const std::map<std::string, unsigned>& before);

// One way of running a purge: its arguments, where its output goes and
// what is typed at its questions (answered on standard input).
struct OptionSet {
  const char* name;
  std::vector<std::string> args;
  harness::Sink out;
  std::string input;
};

// -n, -n -c, -n -v to a file, and both questions answered yes.
extern const std::vector<OptionSet> kOptionSets;

// A run's result that does not depend on how many threads made it.
struct Outcome {
  harness::RunResult run;
  std::vector<std::string> left;     // Left(scene)
  std::vector<std::string> outside;  // scene.Outside()
};

// Checks that `got` is `want`: exit code or signal, output, standard error,
// what stays and what is outside.
void ExpectSameOutcome(const Outcome& got, const Outcome& want);

}  // namespace hostile
