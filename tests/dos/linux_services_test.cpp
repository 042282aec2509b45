// The real services layer against real temporary directories.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <memory>

#include "harness/tree.h"
#include "dos/services/linux_services.h"

namespace dos {
namespace {

using harness::TempDir;

// A layer whose drive C: is a fresh temporary directory, started in C:\WORK.
class LinuxLayer : public ::testing::Test {
 protected:
  void SetUp() override {
    harness::MakeDir(tmp_ / "WORK");
    // With a null buffer and size 0, glibc allocates the string, so it is freed here once copied.
    char* old = ::getcwd(nullptr, 0);
    old_cwd_ = old;
    std::free(old);
  }
  void TearDown() override {
    // The layer goes first, while its directories still exist. The process is then back in its old
    // directory before tmp_ is destroyed with the fixture.
    layer_.reset();
    if (!old_cwd_.empty()) {
      EXPECT_EQ(::chdir(old_cwd_.c_str()), 0);
    }
  }
  // Whether the file system of the drive keeps user extended attributes,
  // where the attribute record lives.
  bool UserXattrs() const { return harness::SupportsUserXattr(tmp_.path()); }
  // `environment` comes after PURGDIR_ROOT.
  LinuxServices& Start(const std::string& rel = "WORK", std::vector<std::string> environment = {}) {
    // This must come before the layer is built, which takes its start directory from the process's
    // current one. The checks here are EXPECT_, as ASSERT_ cannot be used in a function that
    // returns a value.
    EXPECT_EQ(::chdir((tmp_ / rel).c_str()), 0);
    // Put at the front because the first entry of a name counts: a test's own entries cannot move
    // the drive root.
    environment.insert(environment.begin(), "PURGDIR_ROOT=" + tmp_.path());
    layer_ = std::make_unique<LinuxServices>(std::vector<std::string>{"purgdir-dos"},
                                             std::move(environment));
    EXPECT_EQ(layer_->StartRefusal(), "");
    return *layer_;
  }
  // name -> attribute byte of every entry a search lists, in its order.
  std::vector<std::pair<std::string, int>> List(std::uint8_t mask,
                                                SearchDetail d = SearchDetail::Full) {
    std::vector<std::pair<std::string, int>> out;
    SearchRecord r;
    // Start must have run, as layer_ is null until then. Any nonzero number ends the loop, the
    // plain end of the list as well as a failed first search.
    for (Error e = layer_->FindFirst("*.*", mask, d, r); !e; e = layer_->FindNext(r))
      out.emplace_back(r.name, r.attribute);
    return out;
  }
  static std::vector<std::string> Names(const std::vector<std::pair<std::string, int>>& l) {
    std::vector<std::string> n;
    for (const auto& e : l) n.push_back(e.first);
    return n;
  }
  // Declared before layer_ and so destroyed after it.
  TempDir tmp_;
  std::string old_cwd_;
  std::unique_ptr<LinuxServices> layer_;
};

TEST_F(LinuxLayer, SearchesListByTheMaskRules) {
  if (!UserXattrs()) GTEST_SKIP() << "the attribute record needs user extended attributes here";
  const std::string w = tmp_ / "WORK";
  // The names a\b and c:d hold characters that DOS uses as separators. They appear in none of the
  // lists expected below, not even under the mask 0x3F.
  harness::MakeTree(w, {"F", "H", "S", "R", "D/", "HD/", "L->F", "a\\b", "c:d", ".dot", "B"});
  harness::SetDosAttrib(w + "/H", "0x02");
  harness::SetDosAttrib(w + "/S", "0x04");
  harness::SetDosAttrib(w + "/HD", "0x12");
  // The length 16 is given because the literal has NULs from its first byte on. Byte 2 is version
  // 3, and the attribute 0x22 lies at offset 12.
  harness::SetDosAttribRaw(w + "/B", std::string("\0\0\3\0\0\0\0\0\0\0\0\0\x22\0\0\0", 16));
  harness::Chmod(w + "/R", 0444);
  Start();
  auto sorted = [](std::vector<std::string> v) {
    std::sort(v.begin() + 2, v.end());  // "." and ".." come first, as listed
    return v;
  };
  // The mask 0x10 adds directories to the ordinary files. H, S, HD and B stay out because of their
  // hidden or system bits, but R is listed: its 0x21 has only read-only and archive, which do not
  // exclude an entry.
  EXPECT_EQ(sorted(Names(List(0x10))),
            (std::vector<std::string>{".", "..", ".dot", "D", "F", "L", "R"}));
  EXPECT_EQ(sorted(Names(List(0x3F))),
            (std::vector<std::string>{".", "..", ".dot", "B", "D", "F", "H", "HD", "L", "R", "S"}));
  auto all = List(0x3F);
  std::map<std::string, int> attr(all.begin(), all.end());
  EXPECT_EQ(attr["F"], 0x20);
  EXPECT_EQ(attr["H"], 0x02);
  EXPECT_EQ(attr["S"], 0x04);
  EXPECT_EQ(attr["R"], 0x21);
  EXPECT_EQ(attr["D"], 0x10);
  EXPECT_EQ(attr["HD"], 0x12);
  EXPECT_EQ(attr["L"], 0x20);  // a link is a file entry
  EXPECT_EQ(attr["B"], 0x22);  // Samba's binary record
  std::vector<std::string> files;
  // The mask 0x00 leaves out "." and ".." along with the other directories, so here the whole list
  // is sorted, not just the part from the third name on.
  for (const auto& [n, a] : List(0x00)) files.push_back(n);
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (std::vector<std::string>{".dot", "F", "L", "R"}));
  // This kind of search drops the files, yet the mask still applies: HD is hidden and stays out.
  std::vector<std::string> dirs = Names(List(0x10, SearchDetail::DirectoriesOnly));
  EXPECT_EQ(sorted(dirs), (std::vector<std::string>{".", "..", "D"}));
  // The drive root has no "." and "..".
  EXPECT_EQ(layer_->ChangeDirectory(".."), 0);
  EXPECT_EQ(Names(List(0x10)), std::vector<std::string>{"WORK"});
}

// The outer search stays open while the current directory changes and an inner search runs to its
// end in each subdirectory. Its record must carry all it needs to go on from its own place.
TEST_F(LinuxLayer, NestedSearchesKeepTheirOwnPlace) {
  const std::string w = tmp_ / "WORK";
  std::vector<std::string> lines;
  for (int i = 0; i < 40; ++i) lines.push_back("D" + std::to_string(i) + "/F" + std::to_string(i));
  harness::MakeTree(w, lines);
  auto& l = Start();
  SearchRecord outer;
  int seen = 0;
  for (Error e = l.FindFirst("*.*", 0x10, SearchDetail::DirectoriesOnly, outer); !e;
       e = l.FindNext(outer)) {
    // Skips "." and "..", which would not lead into a subdirectory.
    if (outer.name[0] == '.') continue;
    ++seen;
    ASSERT_EQ(l.ChangeDirectory(outer.name), 0);
    // Drops the leading D, so D7 is expected to hold F7.
    const std::string inner = std::string("F") + (outer.name + 1);
    EXPECT_EQ(Names(List(0x3F)), (std::vector<std::string>{".", "..", inner}));
    ASSERT_EQ(l.ChangeDirectory(".."), 0);
  }
  EXPECT_EQ(seen, 40);
}

TEST_F(LinuxLayer, WildcardDeleteTakesOrdinaryFilesOnly) {
  if (!UserXattrs()) GTEST_SKIP() << "the attribute record needs user extended attributes here";
  const std::string w = tmp_ / "WORK";
  harness::MakeTree(tmp_.path(), {"OUTSIDE=keep"});
  harness::MakeTree(w, {"F1", "F2=data", "H", "S", "R", "RR", "D/", ".dot", "L->../OUTSIDE"});
  harness::SetDosAttrib(w + "/H", "0x22");
  harness::SetDosAttrib(w + "/S", "0x04");
  harness::SetDosAttrib(w + "/RR", "0x01");
  harness::Chmod(w + "/R", 0444);
  auto& l = Start();
  // Byte 0 is the drive, 0 for the current one, followed by eight wildcards for the name and three
  // for the extension.
  EXPECT_EQ(l.WildcardDelete(Fcb{{0, '?', '?', '?', '?', '?', '?', '?', '?', '?', '?', '?'}}), 0x00);
  // Besides the hidden, system and read-only files, .dot stays, although a search with mask 0x00
  // lists it. L is gone, but only the link itself: the file it points to is checked next.
  EXPECT_EQ(harness::Snapshot(w),
            (std::vector<std::string>{".dot", "D/", "H", "R", "RR", "S"}));
  EXPECT_EQ(harness::ReadFile(tmp_ / "OUTSIDE"), "keep");
  // Files are still there, but none that this call may delete, so the answer is 0xFF as if nothing
  // matched.
  EXPECT_EQ(l.WildcardDelete(Fcb{{0, '?', '?', '?', '?', '?', '?', '?', '?', '?', '?', '?'}}), 0xFF);
}

TEST_F(LinuxLayer, DeleteRefusesReadOnlyAndDirectoriesUntilAttributesAreSet) {
  if (!UserXattrs()) GTEST_SKIP() << "the attribute record needs user extended attributes here";
  const std::string w = tmp_ / "WORK";
  harness::MakeTree(w, {"R", "RR", "D/", "H"});
  // R is read-only by its mode and RR by its record. Either one is enough for the refusals below.
  harness::Chmod(w + "/R", 0444);
  harness::SetDosAttrib(w + "/RR", "0x21");
  harness::SetDosAttrib(w + "/H", "0x02");
  auto& l = Start();
  EXPECT_EQ(l.DeleteFile("R"), kAccessDenied);
  EXPECT_EQ(l.DeleteFile("RR"), kAccessDenied);
  EXPECT_EQ(l.DeleteFile("D"), kAccessDenied);
  EXPECT_EQ(l.DeleteFile("NONE"), kFileNotFound);
  int h = -1;
  EXPECT_EQ(l.Open("R", h), kAccessDenied);
  EXPECT_EQ(l.Open("RR", h), kAccessDenied);
  EXPECT_EQ(l.Create("R", h), kAccessDenied);
  // Clearing read-only has to undo both sources: the record is written as 0x20, and the mode gets
  // the owner's write bit back, 0444 becoming 0644.
  EXPECT_EQ(l.SetAttributes("R", kArchive), 0);
  EXPECT_EQ(harness::GetDosAttrib(w + "/R"), "0x20");
  struct stat st;
  ASSERT_EQ(::stat((w + "/R").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  EXPECT_EQ(l.SetAttributes("RR", kArchive), 0);
  // Accepted for a directory too, but it does not make D a file: the delete below is still
  // refused.
  EXPECT_EQ(l.SetAttributes("D", kArchive), 0);
  EXPECT_EQ(l.DeleteFile("R"), 0);
  EXPECT_EQ(l.DeleteFile("RR"), 0);
  EXPECT_EQ(l.DeleteFile("H"), 0);  // hidden alone does not stop a delete
  EXPECT_EQ(l.DeleteFile("D"), kAccessDenied);
  EXPECT_EQ(harness::Snapshot(w), std::vector<std::string>{"D/"});
}

TEST_F(LinuxLayer, ChangeAndRemoveDirectoryReachOnlyWhatTheWalkCameThrough) {
  const std::string w = tmp_ / "WORK";
  harness::MakeTree(tmp_.path(), {"ELSEWHERE/"});
  harness::MakeTree(w, {"A/", "B/F", "LD->../ELSEWHERE", "OTHER/"});
  auto& l = Start();
  EXPECT_EQ(l.ChangeDirectory("LD"), kPathNotFound);  // a link to a directory is no directory
  EXPECT_EQ(l.ChangeDirectory("B/F"), kPathNotFound);
  EXPECT_EQ(l.ChangeDirectory("A"), 0);
  std::string path;
  EXPECT_EQ(l.CurrentDirectory(0, path), 0);
  EXPECT_EQ(path, "WORK\\A");
  EXPECT_EQ(l.RemoveDirectory("C:\\WORK\\A"), kCurrentDirectory);
  EXPECT_EQ(l.ChangeDirectory(".."), 0);
  // Something else put in A's place after the walk left it stays.
  ASSERT_EQ(::rename((w + "/A").c_str(), (w + "/A2").c_str()), 0);
  ASSERT_EQ(::rename((w + "/OTHER").c_str(), (w + "/A").c_str()), 0);
  // The A now in place is the former OTHER and is empty, so neither a missing name nor contents
  // explain the refusal. The directory that the walk did enter can still be removed below under
  // its new name A2.
  EXPECT_EQ(l.RemoveDirectory("C:\\WORK\\A"), kAccessDenied);
  EXPECT_TRUE(harness::Exists(w + "/A"));
  EXPECT_EQ(l.RemoveDirectory("C:\\WORK\\B"), kAccessDenied);  // not empty
  EXPECT_EQ(l.RemoveDirectory("C:\\WORK\\A2"), 0);
  EXPECT_EQ(l.RemoveDirectory("D:\\WORK\\A"), kInvalidDrive);
  EXPECT_EQ(harness::Snapshot(w), (std::vector<std::string>{"A/", "B/", "B/F", "LD->../ELSEWHERE"}));
}

// Counts the entries of /proc/self/fd except "." and "..". The descriptor opened for the listing
// is counted as well, but in every call alike, so it cancels out when two counts are subtracted.
int OpenDescriptors() {
  int n = 0;
  DIR* d = ::opendir("/proc/self/fd");
  while (dirent* e = ::readdir(d)) n += e->d_name[0] != '.';
  ::closedir(d);
  return n;
}

TEST_F(LinuxLayer, DeepChainsKeepABoundedNumberOfDescriptors) {
  // 300 levels: beyond the descriptor window, and each level with a search
  // still running, as the walk leaves them on its way down.
  const std::string w = tmp_ / "WORK";
  auto& l = Start();
  // Taken after Start, so what the layer holds from the beginning is not part of the growth
  // measured.
  const int before = OpenDescriptors();
  std::vector<SearchRecord> searches(300);
  int peak = 0;
  for (int i = 0; i < 300; ++i) {
    // The relative path works at each level only because ChangeDirectory moves the process's own
    // current directory too. Every level below WORK thus gets an x beside its d, while WORK itself
    // has just d.
    ASSERT_EQ(::mkdir("d", 0755), 0);
    ASSERT_EQ(::mkdir("d/x", 0755), 0);
    SearchRecord& s = searches[static_cast<std::size_t>(i)];
    ASSERT_EQ(l.FindFirst("*.*", 0x10, SearchDetail::Full, s), 0);
    ASSERT_EQ(l.ChangeDirectory("d"), 0);
    peak = std::max(peak, OpenDescriptors());
  }
  std::string path;
  ASSERT_EQ(l.CurrentDirectory(0, path), 0);
  // WORK has 4 characters and each of the 300 levels adds a backslash and a d, 604 in all.
  EXPECT_EQ(path.size(), 4u + 300 * 2);
  for (int i = 299; i >= 0; --i) {
    ASSERT_EQ(l.ChangeDirectory(".."), 0) << i;
    // Each level's search goes on where it stopped, without repeating.
    SearchRecord& s = searches[static_cast<std::size_t>(i)];
    std::vector<std::string> rest;
    for (Error e = l.FindNext(s); !e; e = l.FindNext(s)) rest.push_back(s.name);
    std::sort(rest.begin(), rest.end());
    // FindFirst already returned "." on the way down, so the rest starts with "..". Order beyond
    // that depends on the file system, hence the sort.
    const std::vector<std::string> expected =
        i == 0 ? std::vector<std::string>{"..", "d"} : std::vector<std::string>{"..", "d", "x"};
    EXPECT_EQ(rest, expected) << i;
    std::string here;
    ASSERT_EQ(l.CurrentDirectory(0, here), 0);
    EXPECT_EQ(l.RemoveDirectory(("C:\\" + here + "\\d").c_str()), kAccessDenied);  // holds x
  }
  // The bound does not contain the depth of 300: a layer that kept one descriptor per level or per
  // open search would go far past it.
  EXPECT_LE(peak - before,
            static_cast<int>(DirectoryChain::kLevelWindow + SearchReaders::kReaders) + 2);
  ASSERT_EQ(l.CurrentDirectory(0, path), 0);
  EXPECT_EQ(path, "WORK");
}

TEST_F(LinuxLayer, ProgramPathIsOnTheDriveOrNone) {
  auto& l = Start();
  EXPECT_EQ(l.ProgramPath(), "");  // the test program lies outside the drive root
  layer_.reset();
  LinuxServices whole({"purgdir-dos", "-v", "", "x"}, {"PURGDIR_ROOT=/"});
  // The name comes from the running executable, not from the first argument, which says
  // purgdir-dos.
  std::string p = whole.ProgramPath();
  EXPECT_EQ(p.rfind("C:\\", 0), 0u) << p;
  // The expected ending is 20 characters long, backslash and .EXE included.
  EXPECT_EQ(p.substr(p.size() - 20), "\\dos_layer_tests.EXE") << p;
  EXPECT_EQ(whole.CommandTail(), "-v  x");
  // Joined with single blanks and cut to 127 characters: the -x falls off.
  LinuxServices cut({"purgdir-dos", "-" + std::string(124, 'v'), "-x"}, {"PURGDIR_ROOT=/"});
  // The dash and 124 letters make 125, the blank 126 and the second dash 127.
  EXPECT_EQ(cut.CommandTail(), "-" + std::string(124, 'v') + " -");
}

TEST_F(LinuxLayer, EnvironmentIsTheOneTheLayerWasGiven) {
  // Without a PATH in the process, the empty value expected for it below would prove nothing.
  ASSERT_NE(std::getenv("PATH"), nullptr);
  // The entry purgdir=lower is never found, as lookups use capitals. Of the two PURGDIR entries
  // the first wins, and A=b=c splits at its first equals sign.
  auto& l = Start("WORK", {"purgdir=lower", "PURGDIR=C:\\UTIL", "PURGDIR=second", "NOEQUALS",
                           "EMPTY=", "A=b=c"});
  const struct {
    const char* name;
    std::string value;
  } table[] = {
      {"PURGDIR", "C:\\UTIL"},  // the first entry of the name in capitals
      {"purgdir", "C:\\UTIL"},  // asked for in capitals whatever the caller's case
      {"EMPTY", ""},
      {"NOEQUALS", ""},
      {"A", "b=c"},
      {"PATH", ""},  // the process's own environment is not looked at
      {"PURGDIR_ROOT", tmp_.path()},
  };
  for (const auto& row : table) EXPECT_EQ(l.Environment(row.name), row.value) << row.name;
}

TEST(LinuxLayerStart, TheDriveRootComesFromTheGivenEnvironment) {
  TempDir tmp;
  harness::MakeDir(tmp / "WORK");
  char* old = ::getcwd(nullptr, 0);
  ASSERT_EQ(::chdir((tmp / "WORK").c_str()), 0);
  ::setenv("PURGDIR_ROOT", "/no/such/root", 1);  // what the process has is not looked at
  {
    LinuxServices l({"purgdir-dos"}, {"PURGDIR_ROOT=" + tmp.path()});
    EXPECT_EQ(l.StartRefusal(), "");
    std::string path;
    EXPECT_EQ(l.CurrentDirectory(0, path), 0);
    EXPECT_EQ(path, "WORK");
  }
  {
    // A root that does not exist does not throw: the constructor leaves a message in StartRefusal,
    // and calls such as CurrentDirectory then fail. A caller has to look at the refusal before
    // using the layer.
    LinuxServices l({"purgdir-dos"}, {"PURGDIR_ROOT=" + tmp.path() + "/none"});
    // Searching backwards from position 0 can only match at the start, so this compares the
    // beginning and leaves the rest of the message open.
    EXPECT_EQ(l.StartRefusal().rfind("purgdir-dos: the drive root " + tmp.path() + "/none", 0), 0u)
        << l.StartRefusal();
    std::string path;
    EXPECT_EQ(l.CurrentDirectory(0, path), kPathNotFound);
  }
  {
    // The first entry counts, resolved to a physical path.
    LinuxServices l({"purgdir-dos"},
                    {"PURGDIR_ROOT=" + tmp.path() + "/WORK/..", "PURGDIR_ROOT=/no/such/root"});
    EXPECT_EQ(l.StartRefusal(), "");
    std::string path;
    EXPECT_EQ(l.CurrentDirectory(0, path), 0);
    // Had the root been kept as written, with /WORK/.. at its end, the start directory would not
    // lie below it by name.
    EXPECT_EQ(path, "WORK");
  }
  ::unsetenv("PURGDIR_ROOT");
  // Leaves the temporary directory before tmp is destroyed at the end of the test.
  EXPECT_EQ(::chdir(old), 0);
  std::free(old);
}

}  // namespace
}  // namespace dos
