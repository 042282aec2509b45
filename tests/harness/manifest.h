// Manifests of real directory trees (tests/trees/*.tsv.gz): read one, and
// rebuild the tree it records in a temporary directory, with sparse files
// of the recorded sizes, the recorded link targets and modes.
//
// The format: gzip-compressed text, one entry a line, parents before their
// children, '#' lines are comments (the first says what the tree is), and
// the fields, separated by a TAB, are
//   kind  mode  size  path  [target]
// kind d, f or l; mode in octal; size in bytes (0 but for files); path
// relative to the tree's top with '/' between names; target for links only.
// In path and target "%25" stands for '%', "%09" for TAB, "%0A" for LF.
//
// A manifest that cannot be read, or a tree that cannot be rebuilt, is a
// broken fixture, not a failed check: both throw ManifestError.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "harness/tree.h"

namespace harness {

struct ManifestError : FixtureError {
  using FixtureError::FixtureError;
};

struct ManifestEntry {
  char kind = 'f';         // 'd' directory, 'f' regular file, 'l' symbolic link
  unsigned mode = 0644;    // permission bits as recorded
  std::uint64_t size = 0;  // files only
  std::string path;        // relative to the top, '/' between names, decoded
  std::string target;      // links only, decoded
};

struct Manifest {
  std::string title;                   // the first comment, without "# "
  std::vector<ManifestEntry> entries;  // parents before their children
};

// Parses the text of a manifest. `source` names it in the errors, which
// read "source:LINE: why".
Manifest ParseManifest(const std::string& text, const std::string& source);

// Reads and parses a gzip-compressed manifest file.
Manifest ReadManifest(const std::string& gz_path);

struct RebuildOptions {
  // When set, an absolute link target "/x/y" is written as this directory
  // followed by "/x/y", so that what a link names lies inside the test's
  // own directory and can be watched there. Empty: targets as recorded.
  std::string absolute_targets_under;
};

// The target that RebuildManifest gives the link `e`.
std::string RebuiltTarget(const ManifestEntry& e, const RebuildOptions& options);

// Rebuilds the tree below the existing, empty directory `top`, which must
// lie in a test's temporary directory ($TMPDIR or /tmp): directories are
// made writable while they are filled and get their recorded modes last,
// deepest first; files are sparse, of their recorded sizes.
void RebuildManifest(const Manifest& m, const std::string& top, const RebuildOptions& options = {});

// What Snapshot() of a tree rebuilt with `options` shows: "A/" for
// directories, "A/F" for files, "L->target" for links, sorted.
std::vector<std::string> ManifestSnapshot(const Manifest& m, const RebuildOptions& options = {});

// The Snapshot() line of one entry.
std::string SnapshotLine(const ManifestEntry& e, const RebuildOptions& options);

}  // namespace harness
