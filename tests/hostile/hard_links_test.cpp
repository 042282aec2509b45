// Both programs on trees whose files have other names too, outside the
// tree (on the drive and beyond it) and inside it: a purge only unlinks the
// names in the tree. Every outside name keeps its content, mode and record
// byte for byte, and each run says and leaves exactly what it does on the
// same tree made of files with one name each.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "harness/host_needs.h"
#include "scene.h"

namespace hostile {
namespace {

// A file made in the scene (path below its temporary directory).
struct File {
  std::string at;
  std::string content;
  unsigned mode;
  std::string record;  // raw user.DOSATTRIB, "" for none
};

// A name in the tree (below root/WORK) for one of the files.
struct Name {
  std::string inside;
  std::string file;
};

struct Fixture {
  std::vector<File> files;
  std::vector<Name> names;
};

// A Samba binary record, version 3: the attributes (27h: read-only,
// hidden, system, archive) at offset 12, around them fields Samba keeps
// and the programs must not rewrite.
const std::string kSambaRecord("\0\0\3\0\x11\0\0\0\x27\0\0\0\x27\0\0\0\x9a\xbc\xde\xf0", 20);
const std::string kSambaArchive("\0\0\3\0\x11\0\0\0\x20\0\0\0\x20\0\0\0\x9a\xbc\xde\xf0", 20);

// Read-only (by mode, by record), hidden, system and Samba-attributed
// files outside the tree, linked into it at several depths and into the
// starting directory itself; a read-only and a hidden file with both names
// inside the tree, in two directories and in one.
Fixture Attributed() {
  return {{
              {"out/RO_MODE", "read-only by mode", 0444, ""},
              {"out/RO_RECORD", "read-only by record", 0644, "0x21"},
              {"root/KEEP/HIDDEN", "hidden, on the drive", 0644, "0x22"},
              {"out/SYSTEM", "system", 0600, "0x04"},
              {"out/SAMBA", "samba", 0640, kSambaRecord},
              {"out/PLAIN", "plain", 0644, ""},
              {"root/WORK/A/pair1", "pair", 0444, "0x23"},
              {"root/WORK/E/same1", "same directory", 0644, "0x22"},
              {"root/WORK/A/f", "one name", 0644, ""},
          },
          {
              {"A/ro_mode", "out/RO_MODE"},
              {"A/B/C/ro_record", "out/RO_RECORD"},
              {"A/hidden", "root/KEEP/HIDDEN"},
              {"D/system", "out/SYSTEM"},
              {"D/samba", "out/SAMBA"},
              {"D/plain", "out/PLAIN"},
              {"D/pair2", "root/WORK/A/pair1"},
              {"E/same2", "root/WORK/E/same1"},
              {"top_ro", "out/RO_MODE"},
              {"top_samba", "out/SAMBA"},
          }};
}

// Only files that both editions delete as they are: writable, with no
// record or one holding the archive bit alone (text or Samba's form).
Fixture Plain() {
  return {{
              {"out/PLAIN", "plain", 0644, ""},
              {"root/KEEP/ARCHIVE", "archive", 0664, "0x20"},
              {"out/SAMBA", "samba archive", 0644, kSambaArchive},
              {"root/WORK/A/pair1", "pair", 0644, ""},
          },
          {
              {"A/plain", "out/PLAIN"},
              {"A/B/archive", "root/KEEP/ARCHIVE"},
              {"D/samba", "out/SAMBA"},
              {"D/pair2", "root/WORK/A/pair1"},
              {"top_plain", "out/PLAIN"},
          }};
}

void MakeFile(const std::string& path, const File& f) {
  harness::MakeFile(path, f.content);
  harness::SetDosAttribRaw(path, f.record);
  harness::Chmod(path, f.mode);
}

// Builds the fixture in `s`: with `linked`, each name is another name of
// its file; without, a file of its own made alike.
void Build(const Scene& s, const Fixture& fx, bool linked) {
  std::map<std::string, const File*> by_path;
  for (const File& f : fx.files) {
    MakeFile(s.at(f.at), f);
    by_path[f.at] = &f;
  }
  for (const Name& n : fx.names) {
    const std::string inside = s.work() + "/" + n.inside;
    if (!linked) {
      MakeFile(inside, *by_path.at(n.file));
      continue;
    }
    harness::MakeDir(inside.substr(0, inside.rfind('/')));
    if (::link(s.at(n.file).c_str(), inside.c_str()) != 0)
      throw harness::FixtureError("link " + inside);
  }
}

// What the names outside the tree show of their files.
struct Shown {
  std::string content;
  unsigned mode = 0;
  std::string record;
  ino_t inode = 0;
  bool operator==(const Shown&) const = default;
};

void PrintTo(const Shown& s, std::ostream* os) {
  *os << "mode " << std::oct << s.mode << std::dec << ", " << s.record.size()
      << "-byte record, content \"" << s.content << "\", inode " << s.inode;
}

std::map<std::string, Shown> OutsideFiles(const Scene& s, const Fixture& fx) {
  std::map<std::string, Shown> shown;
  for (const File& f : fx.files) {
    if (f.at.rfind("root/WORK/", 0) == 0) continue;
    struct stat st;
    if (::lstat(s.at(f.at).c_str(), &st) != 0) {
      shown[f.at] = {};  // gone
      continue;
    }
    shown[f.at] = {harness::ReadFile(s.at(f.at)), static_cast<unsigned>(st.st_mode & 07777),
                   harness::GetDosAttrib(s.at(f.at)), st.st_ino};
  }
  return shown;
}

struct Case {
  const char* what;
  const Edition* edition;
  Fixture fixture;
  std::vector<std::string> args;
  std::string answers;
  int exit_code;
  // What stays in the tree; nothing: whatever stays of the single names.
  std::optional<std::vector<std::string>> left;
};

class HardLinks : public testing::Test {
 protected:
  void SetUp() override {
    harness::TempDir probe;
    if (!harness::SupportsUserXattr(probe.path()))
      return harness::SkipUnlessRequired(
          harness::HostNeed::kUserXattrs,
          "the attribute record needs user extended attributes, which the file "
          "system of the temporary directory does not keep");
  }

  // Runs the case on the linked tree and on the reference tree of files
  // with one name.
  void Check(const Case& c) {
    SCOPED_TRACE(c.what);
    const Fixture& fx = c.fixture;
    Scene linked;
    Scene alone;
    Build(linked, fx, true);
    Build(alone, fx, false);
    const std::map<std::string, Shown> before = OutsideFiles(linked, fx);
    const std::vector<std::string> outside = linked.Outside();
    harness::RunSpec job;
    job.stdin_data = c.answers;
    // As the ordinary user, the files are the user's whatever their names,
    // as on the reference tree: out/ holds names of them too.
    job.user_extras = {linked.at("out")};
    const harness::RunResult r = linked.Run(*c.edition, c.args, {}, job);
    job.user_extras = {alone.at("out")};
    const harness::RunResult ref = alone.Run(*c.edition, c.args, {}, job);

    EXPECT_EQ(OutsideFiles(linked, fx), before);
    EXPECT_EQ(linked.Outside(), outside);
    EXPECT_EQ(Left(linked), Left(alone));
    if (c.left) {
      EXPECT_EQ(Left(alone), *c.left);
    }
    EXPECT_EQ(ref.exit_code, c.exit_code) << harness::Describe(ref) << ref.out;
    EXPECT_EQ(r.exit_code, ref.exit_code) << harness::Describe(r) << r.out;
    EXPECT_EQ(r.out, ref.out);
    EXPECT_EQ(r.err, ref.err);
  }
};

const std::vector<std::string> kStartingFiles{"top_ro", "top_samba"};
const std::vector<std::string> kTopPlain{"top_plain"};
const std::vector<std::string> kNone{};

// The DOS edition clears each file's attributes and deletes it: for a name
// of a file with other names, clearing changes nothing outside, and the
// delete that follows goes by what was set. Turbo on and off, verbose, with
// and without the starting directory's own files and the statistics.
TEST_F(HardLinks, DosUnlinksNamesAndChangesNoFile) {
  // clang-format off
  const Case cases[] = {
      {"no prompt", &kDos, Attributed(), {"-n"}, "", 0, kStartingFiles},
      {"verbose", &kDos, Attributed(), {"-n", "-v"}, "", 0, kStartingFiles},
      {"verbose, turbo off", &kDos, Attributed(), {"-n", "-v", "-t-"}, "", 0, kStartingFiles},
      {"verbose, turbo off, own files", &kDos, Attributed(), {"-n", "-v", "-t-", "-c"},
       "", 0, kNone},
      {"own files", &kDos, Attributed(), {"-n", "-c"}, "", 0, kNone},
      {"statistics and questions", &kDos, Attributed(), {}, "y\ny\n", 0, kStartingFiles},
      {"statistics, verbose, own files", &kDos, Attributed(), {"-v", "-c"}, "y\ny\n", 0, kNone},
      {"plain files, turbo off", &kDos, Plain(), {"-n", "-v", "-t-"}, "", 0, kTopPlain},
      {"plain files, own files", &kDos, Plain(), {"-n", "-c"}, "", 0, kNone},
  };
  // clang-format on
  for (const Case& c : cases) Check(c);
}

// The per-file lines of a verbose run with turbo off name each name deleted,
// read-only, hidden and system ones included, as for a file with one name.
TEST_F(HardLinks, DosSaysEachNameItDeletes) {
  const Fixture fx = Attributed();
  Scene s;
  Build(s, fx, true);
  const harness::RunResult r = s.Run(kDos, {"-n", "-v", "-t-", "-c"});
  EXPECT_EQ(r.exit_code, 0) << harness::Describe(r) << r.out;
  EXPECT_TRUE(EndsWith(r.out, kCompleted)) << r.out;
  for (const char* name :
       {"C:\\WORK\\A\\ro_mode", "C:\\WORK\\A\\B\\C\\ro_record", "C:\\WORK\\A\\hidden",
        "C:\\WORK\\A\\pair1", "C:\\WORK\\D\\system", "C:\\WORK\\D\\samba", "C:\\WORK\\D\\pair2",
        "C:\\WORK\\E\\same1", "C:\\WORK\\E\\same2", "C:\\WORK\\top_ro", "C:\\WORK\\top_samba"}) {
    const std::string line = std::string("Deleting File      :") + name + "\r\n";
    EXPECT_NE(r.out.find(line), std::string::npos) << line << r.out;
  }
}

// One outside file linked below a subdirectory beside a plain file.
Fixture OneBelow(const File& outside) {
  return {{outside, {"root/WORK/A/f", "plain", 0644, ""}}, {{"A/B/name", outside.at}}};
}

// The OS/2 edition changes no attributes: a name of a plain file is
// unlinked, and a read-only, hidden or system one stops the run (exit 6)
// exactly as a file with one name does, its file untouched.
TEST_F(HardLinks, Os2UnlinksNamesAndChangesNoFile) {
  const std::vector<std::string> stopped{"A/", "A/B/", "A/B/name", "A/f"};
  // clang-format off
  const Case cases[] = {
      {"plain files", &kOs2, Plain(), {"-n"}, "", 0, kTopPlain},
      {"plain files, verbose, own files", &kOs2, Plain(), {"-n", "-v", "-c"}, "", 0, kNone},
      {"plain files, question", &kOs2, Plain(), {"-v"}, "y\n", 0, kTopPlain},
      {"read-only by mode", &kOs2, OneBelow({"out/F", "f", 0444, ""}), {"-n", "-v"},
       "", 6, stopped},
      {"read-only by record", &kOs2, OneBelow({"out/F", "f", 0644, "0x21"}), {"-n"},
       "", 6, stopped},
      {"hidden", &kOs2, OneBelow({"root/KEEP/F", "f", 0644, "0x02"}), {"-n"}, "", 6, stopped},
      {"system", &kOs2, OneBelow({"out/F", "f", 0600, "0x24"}), {"-n", "-c"}, "", 6, stopped},
      {"Samba record", &kOs2, OneBelow({"out/F", "f", 0644, kSambaRecord}), {"-n"}, "", 6, stopped},
      {"every kind", &kOs2, Attributed(), {"-n", "-v", "-c"}, "", 6, std::nullopt},
  };
  // clang-format on
  for (const Case& c : cases) Check(c);
}

}  // namespace
}  // namespace hostile
