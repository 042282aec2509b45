// Real trees in temporary directories for end-to-end and layer tests: make
// them, give their entries DOS attributes, list them in the host's order
// and snapshot what is left after a run.
//
// A fixture that cannot be built is not a failed check: the builders throw
// harness::FixtureError, and a test reports that as a broken fixture.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

namespace harness {

struct FixtureError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// A fresh directory below $TMPDIR (or /tmp), removed with all its contents
// (whatever their modes) when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // path() + "/" + rel
  std::string operator/(const std::string& rel) const;

 private:
  std::string path_;
};

// Builders. Paths are host paths; parents are made as needed.
void MakeDir(const std::string& path);
void MakeFile(const std::string& path, const std::string& content = "");
void MakeSizedFile(const std::string& path, std::size_t bytes);
void MakeSymlink(const std::string& target, const std::string& link);
void Chmod(const std::string& path, unsigned mode);
// Writes the user.DOSATTRIB record as text, e.g. "0x22" (no NUL), or
// removes it when `text` is empty.
void SetDosAttrib(const std::string& path, const std::string& text);
// The raw record, for the binary (Samba) forms.
void SetDosAttribRaw(const std::string& path, const std::string& bytes);
std::string GetDosAttrib(const std::string& path);  // "" when none

// Builds a tree from lines, below `root`: "A/" is a directory, "A/F1" an
// empty file, "A/F1=text" a file with that content, "L->target" a
// symbolic link.
void MakeTree(const std::string& root, const std::vector<std::string>& lines);

// The names of a directory in the host's order (readdir), without "." and
// "..". Tests that expect siblings in an order use this to know it.
std::vector<std::string> ListOrder(const std::string& dir);

// Everything below `root`, sorted: "A/" for directories, "A/F1" for
// files, "L->target" for symbolic links. What a run left behind.
std::vector<std::string> Snapshot(const std::string& root);

bool Exists(const std::string& path);  // lstat succeeds
std::string ReadFile(const std::string& path);

// The file system below `dir` keeps user.* extended attributes.
bool SupportsUserXattr(const std::string& dir);

// How many descriptors this process has open (for tests that nothing leaks).
int OpenDescriptorCount();

// Gives this process a mount namespace of its own with every mount private,
// so that what a test mounts from here on is seen by it and its children
// alone (ctest runs each test in a process of its own). "" when done, else
// why not, for the test's skip message.
std::string EnterPrivateMounts();

}  // namespace harness
