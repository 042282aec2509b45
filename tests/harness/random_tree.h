// Random trees from a seed, for tests that compare runs of the programs on
// many shapes nobody wrote by hand: the same seed gives the same recipe,
// and a recipe can be built any number of times, in any place, into trees
// that list alike.
//
// A tree holds directories of random depth and width, empty ones among
// them; files with and without content; names that begin with "."; names
// holding ":" or "\" (no search lists them, so they and everything above
// them stay); names of high bytes, blanks and control characters;
// user.DOSATTRIB text records ("0x2", "0x4", "0x21", ...) on files and
// directories and files of mode 0444; symbolic links to entries of the tree,
// to nothing and out of it to the canaries; hard links inside the tree and
// to a file outside it; now and then an immutable file; and now and then a
// directory of hundreds of entries.
//
// What ends an OS/2 walk early (its code 6: a file that will not go, by a
// hidden, system or read-only record, no write bit, the immutable flag or
// a failing name) is planned per tree: about a third of the trees have
// none that a walk reaches (most real trees); about a third have them
// scattered among every directory's files, so that a walk meets one
// early; the rest have one or two placed in a directory picked among those
// a walk reaches (the start's own files, the deepest level, any other),
// besides the row's failures (below), so that where the first one lies in
// the walk's order (which the host's order of each directory decides)
// varies from the first file to the last.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace harness {

struct RandomTreeShape {
  int max_depth = 4;      // directories below the root
  int max_width = 7;      // entries per directory
  int max_entries = 120;  // in the whole tree
  // Where the outside directory lies, seen from the tree's root ("../../out"
  // for a scene's root/WORK): symbolic links out of the tree point there.
  std::string outside_from_root = "../../out";
  // Names of entries in the outside directory that links may point to
  // (files or directories; they must exist when the tree is used).
  std::vector<std::string> outside_names = {"canary", "KEEP", "KEEP/canary"};
  // A file of the outside directory that the tree may give a second name.
  std::string outside_file = "canary";
  bool immutable = true;  // now and then an immutable file
  // One tree in so many (percent) gets a directory of large_entries to
  // twice that many entries besides.
  int large_chance = 6;
  int large_entries = 520;
  // One tree in so many (percent) gets a row of 4 to 10 sibling directories
  // (named "R" and a number) below the root or a directory of the tree.
  // Each is small or large at random, and about half hold one failure: an
  // immutable file (with `immutable`), a file named `failing_file` or a
  // directory named `failing_directory`. The test gives these names their
  // failures (the faults library); here they are plain entries.
  int row_chance = 40;
  std::string failing_file = "BADFILE";
  std::string failing_directory = "BUSYDIR";
  // Of the trees (percent), those with no file that stops an OS/2 walk and
  // those with such files scattered; the rest have them placed.
  int stopless_chance = 30;
  int scattered_chance = 25;
};

// Whether a file with this user.DOSATTRIB record ("0x21") is refused by
// the OS/2 delete: read-only, hidden or system.
bool RecordStopsOs2(const std::string& record);

struct RandomEntry {
  enum class Kind { Dir, File, Symlink, HardLink, OutsideHardLink };
  Kind kind = Kind::File;
  std::string rel;         // below the root, '/' between names
  std::string content;     // a file's bytes
  std::string target;      // a link's target: as written for a symbolic
                           // link, below the root for a hard link, a name
                           // in the outside directory for an outside one
  std::string dos_attrib;  // the text record, "" for none
  unsigned mode = 0;       // 0: as made (0644 files, 0755 directories)
  bool immutable = false;  // made immutable once the tree is built
};

struct RandomTree {
  std::uint32_t seed = 0;
  std::vector<RandomEntry> entries;  // in the order they are made
};

RandomTree MakeRandomTree(std::uint32_t seed, const RandomTreeShape& shape = {});

// The recipe in a few lines, for a failure message.
std::string Describe(const RandomTree& tree);

// Keeps the immutable files that BuildRandomTree made, and makes them
// mutable again when it goes (before the TempDir that holds them), so that
// no test leaves an undeletable file behind, whatever it asserted.
class ImmutableGuard {
 public:
  ImmutableGuard() = default;
  ~ImmutableGuard();
  ImmutableGuard(const ImmutableGuard&) = delete;
  ImmutableGuard& operator=(const ImmutableGuard&) = delete;
  void Add(const std::string& path);
  void ClearAll();

 private:
  std::vector<std::string> paths_;
};

// Makes the regular file `path` immutable, where the file system allows it
// and the path lies in a test's own directory, and gives it to `guard`;
// false when it could not be made so.
bool MakeImmutable(const std::string& path, ImmutableGuard& guard);

// Builds `tree` below `root` (which exists). `outside` is the host path of
// the outside directory (for hard links to its file). Immutable files are
// made so only where the file system allows it; `guard` takes them. The
// record of `root` itself is not touched. Throws FixtureError.
void BuildRandomTree(const std::string& root, const std::string& outside, const RandomTree& tree,
                     ImmutableGuard& guard);

// Everything below `root`, sorted, with what a run may change: "A/" for a
// directory, "L->target" for a symbolic link, a file with its content; each
// followed by its mode and its user.DOSATTRIB record ("A/F1 0444 0x2").
// The numbers of names are left out (a purge unlinks the tree's name of a
// file that has another one outside). Names are shown as they are.
std::vector<std::string> DetailedSnapshot(const std::string& root);

// Whether a flag can be set on this file system (ext4, xfs, btrfs and tmpfs
// allow it to root). Probes with a file of its own below `dir`.
bool SupportsImmutable(const std::string& dir);

}  // namespace harness
