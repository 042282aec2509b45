// Both programs on names made to forge their output: a name holding CR, LF,
// ESC, a whole "** Processing Completed **" line or a C1 control (U+009B,
// a terminal's escape introducer, in UTF-8) shows each control character
// as one '?' wherever it goes (a file, a pipe, a terminal, standard error,
// ERRORINF.$$$), so that every line of a log is one the program wrote and
// no name sends a command to a terminal. And with standard output and
// standard error on one pipe, a line on standard error comes after what
// standard output holds, never inside one of its lines.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "faults.h"
#include "scene.h"

namespace hostile {
namespace {

using harness::Sink;

class ForgedName : public testing::TestWithParam<Edition> {
 protected:
  bool Dos() const { return std::string(GetParam().name) == "Dos"; }
  // The drive's path of root/WORK as the progress lines show it.
  std::string WorkPath() const { return Dos() ? "C:\\WORK\\" : "\\WORK\\"; }
  // A purge with every progress line, file by file.
  std::vector<std::string> Verbose() const {
    return Dos() ? std::vector<std::string>{"-n", "-v", "-t-"}
                 : std::vector<std::string>{"-n", "-v"};
  }
};

const std::string kForgedLine = "** Processing Completed **";
const std::string kCsi = "\xc2\x9b";  // U+009B in UTF-8

// The output split at its CR LF line ends; fails the test when anything
// follows the last one.
std::vector<std::string> Lines(const std::string& out) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  for (std::size_t end; (end = out.find("\r\n", at)) != std::string::npos; at = end + 2)
    lines.push_back(out.substr(at, end - at));
  EXPECT_EQ(at, out.size()) << "after the last line end: " << out.substr(at);
  return lines;
}

// Every line is one the program writes: no control character and no C1
// control in it (so no line end of a name's own), each line begins as one
// of the program's lines does, and "** Processing Completed **" stands
// once, as the last line.
void ExpectOnlyTheProgramsLines(const std::string& out) {
  const char* const kBeginnings[] = {
      "PURGDIR Version ",     "Syntax: PURGDIR ",     "        PURGDIR ? for help",
      "Starting Directory:",  "Searching Directory:", "Deleting File      :",
      "Removing Directory :",
  };
  const std::vector<std::string> lines = Lines(out);
  for (const std::string& l : lines) {
    EXPECT_TRUE(std::none_of(l.begin(), l.end(), [](char c) {
      const auto u = static_cast<unsigned char>(c);
      return u < 32 || u == 127;
    })) << l;
    EXPECT_EQ(l.find(kCsi), std::string::npos) << l;
    const bool known = l.empty() || l == kForgedLine ||
                       std::any_of(std::begin(kBeginnings), std::end(kBeginnings),
                                   [&](const char* b) { return l.rfind(b, 0) == 0; });
    EXPECT_TRUE(known) << "not a line of the program: " << l;
  }
  EXPECT_EQ(std::count(lines.begin(), lines.end(), kForgedLine), 1) << out;
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), kForgedLine) << out;
}

// The forged names, as made and as shown. The directory's name is cut so
// that its C1 control stands at the 80th character of its progress lines.
struct Forged {
  std::string made, shown;
  bool directory;
};
std::vector<Forged> ForgedNames(const std::string& work_path) {
  const std::size_t before_cut =
      80 - std::string("Searching Directory:").size() - work_path.size() - 1;
  const std::string n(before_cut, 'n');
  return {
      {"cr\rX", "cr?X", false},
      {"lf\nX", "lf?X", false},
      {"esc\x1b[2J", "esc?[2J", false},
      {"csi" + kCsi + "31m", "csi?31m", false},
      {"D\r\n" + kForgedLine + "\r\n", "D??" + kForgedLine + "??", true},
      {n + kCsi + "zz", n + "?", true},  // "zz" lies past the cut
  };
}

// On a file, a pipe and a terminal alike the names show their control
// characters as '?', and the log holds the program's lines alone.
TEST_P(ForgedName, ShowsEachControlCharacterAsAQuestionMarkOnEverySink) {
  for (Sink sink : {Sink::Pipe, Sink::File, Sink::Pty}) {
    SCOPED_TRACE(sink == Sink::Pipe ? "pipe" : sink == Sink::File ? "file" : "terminal");
    Scene s;
    const std::vector<Forged> names = ForgedNames(WorkPath());
    for (const Forged& f : names) {
      // Files in a directory of their own: the starting directory's stay.
      if (f.directory)
        harness::MakeFile(s.work() + "/" + f.made + "/f");
      else
        harness::MakeFile(s.work() + "/F/" + f.made, "x");
    }
    harness::RunSpec job;
    job.out = sink;
    harness::RunResult r = s.Run(GetParam(), Verbose(), {}, job);
    EXPECT_EQ(r.exit_code, 0) << harness::Describe(r) << r.err;
    const std::string& out = sink == Sink::Pty ? r.tty : r.out;
    ExpectOnlyTheProgramsLines(out);
    for (const Forged& f : names) {
      const std::string line = f.directory ? "Searching Directory:" + WorkPath() + f.shown
                                           : "Deleting File      :" + WorkPath() + "F\\" + f.shown;
      EXPECT_NE(out.find("\r\n" + line + "\r\n"), std::string::npos) << line << "\n" << out;
      if (f.directory) {
        const std::string removing = "Removing Directory :" + WorkPath() + f.shown;
        EXPECT_NE(out.find("\r\n" + removing + "\r\n"), std::string::npos) << removing;
      }
    }
    EXPECT_EQ(Left(s), std::vector<std::string>{});
    EXPECT_EQ(s.Outside(), Scene::Canaries());
  }
}

// A start refused for a directory whose path forges a line: on a pipe or
// a terminal of its own, standard error shows the path's control
// characters as '?', and
// on the pipe it shares with standard output it stands on a line of its
// own, after the banner's last line end.
TEST_P(ForgedName, RefusalShowsTheForgedPathOnALineOfItsOwn) {
  Scene s;
  const std::string forged = "x\r\n" + kForgedLine + "\x1b[2J" + kCsi;
  const std::string outside = s.at("out/" + forged);
  harness::MakeFile(outside + "/F", "x");
  const std::string tag = Dos() ? "purgdir-dos: " : "purgdir-os2: ";
  for (Sink err : {Sink::Pipe, Sink::Pty, Sink::Stdout}) {
    SCOPED_TRACE(err == Sink::Pipe ? "own pipe" : err == Sink::Pty ? "terminal" : "shared pipe");
    harness::RunSpec job;
    job.program = GetParam().program;
    job.args = {"-n"};
    job.cwd = outside;
    job.env["PURGDIR_ROOT"] = s.root();
    job.err = err;
    harness::RunResult r = harness::RunProgram(job);
    EXPECT_EQ(r.exit_code, 1) << harness::Describe(r);
    // Standard output holds the banner's lines alone; the refusal follows
    // as one LF-ended line.
    const std::string& all = err == Sink::Pipe ? r.err : err == Sink::Pty ? r.tty : r.out;
    const std::size_t at = all.find(tag);
    ASSERT_NE(at, std::string::npos) << all;
    const std::string refusal = all.substr(at);
    ASSERT_FALSE(refusal.empty());
    EXPECT_EQ(refusal.back(), '\n');
    const std::string text = refusal.substr(0, refusal.size() - 1);
    EXPECT_NE(text.find("/x??" + kForgedLine + "?[2J?"), std::string::npos) << text;
    EXPECT_TRUE(std::none_of(text.begin(), text.end(), [](char c) {
      const auto u = static_cast<unsigned char>(c);
      return u < 32 || u == 127;
    })) << text;
    if (err != Sink::Stdout) {
      EXPECT_EQ(at, 0u) << all;
      EXPECT_EQ(r.out.find(tag), std::string::npos) << r.out;
    } else {
      EXPECT_EQ(r.err, "");
      const std::string banner = all.substr(0, at);
      ASSERT_GE(banner.size(), 2u) << all;
      EXPECT_EQ(banner.substr(banner.size() - 2), "\r\n") << all;
      for (const std::string& l : Lines(banner)) {
        EXPECT_TRUE(l.empty() || l.rfind("PURGDIR Version ", 0) == 0 ||
                    l.rfind("Syntax: PURGDIR ", 0) == 0 ||
                    l.rfind("        PURGDIR ? for help", 0) == 0)
            << "not a banner line: " << l;
      }
    }
  }
  EXPECT_TRUE(harness::Exists(outside + "/F"));
  EXPECT_EQ(harness::ReadFile(outside + "/F"), "x");
}

INSTANTIATE_TEST_SUITE_P(Editions, ForgedName, testing::Values(kDos, kOs2),
                         [](const testing::TestParamInfo<Edition>& i) {
                           return std::string(i.param.name);
                         });

// OS/2: a directory with a forged name that cannot be removed stops the run
// with its failure report. The report shows the name's control characters
// as '?', a C1 control as one character of its 80; ERRORINF.$$$ shows the
// program's path (here a directory with a forged name of its own) the same
// way, and holds no control byte but its CR LF line ends and its final
// Ctrl+Z; on a pipe shared with standard error the report comes first.
// The line that then names the directory on standard error shows the
// name the same way, and ends with the host's line end.
TEST(ForgedNameReport, FailureReportAndErrorFileHoldNoControlByte) {
  Scene s;
  const std::string bin = "b\x1b[31m" + kCsi + "\r\n";
  const std::string program = s.root() + "/" + bin + "/purgdir-os2";
  std::filesystem::create_directories(s.root() + "/" + bin);
  std::filesystem::copy_file(kOs2.program, program);
  const Edition copied{"Os2", program.c_str()};
  // The current directory holds 63 characters, so the name at most 58
  // bytes: the report's cut falls in its fixed text, which shows one
  // character more for the C1 control counted as one.
  const std::string name = "d\r\n" + kForgedLine + "\r\n" + std::string(20, 'n') + kCsi + "zz";
  const std::string shown = "d??" + kForgedLine + "??" + std::string(20, 'n') + "?zz";
  harness::MakeDir(s.work() + "/" + name);
  harness::RunSpec job;
  job.err = Sink::Stdout;
  harness::RunResult r =
      s.Run(copied, {"-n"}, {{faults::kRmdirErrno, "EIO"}, {faults::kRmdirName, name}}, job);
  ASSERT_NE(s.FaultLog().find("rmdir EIO"), std::string::npos) << r.out;
  EXPECT_EQ(r.exit_code, 178) << harness::Describe(r) << r.out;
  const std::string report = "RmDir: \\WORK\\" + shown + ". Dos Error C";  // 80 characters
  const std::string named =
      "purgdir-os2: cannot remove '" + s.work() + "/" + shown + "': Input/output error (31)\n";
  EXPECT_TRUE(
      EndsWith(r.out, "\r\n" + report + "\r\nRuntime Error - ERRORINF.$$$ Created\r\n" + named))
      << r.out;
  const std::vector<std::string> lines = Lines(r.out.substr(0, r.out.size() - named.size()));
  EXPECT_EQ(std::count(lines.begin(), lines.end(), kForgedLine), 0) << r.out;

  const std::string errorinf = harness::ReadFile(s.work() + "/ERRORINF.$$$");
  EXPECT_EQ(errorinf, "0002/0006:0000 00B2\r\nC:\\b?[31m???\\purgdir-os2.EXE\r\n\x1A") << errorinf;
  EXPECT_EQ(Left(s), (std::vector<std::string>{"ERRORINF.$$$", name + "/"}));
  std::vector<std::string> outside = Scene::Canaries();
  outside.insert(outside.end(), {"root/" + bin + "/", "root/" + bin + "/purgdir-os2"});
  std::sort(outside.begin(), outside.end());
  EXPECT_EQ(s.Outside(), outside);
}

}  // namespace
}  // namespace hostile
