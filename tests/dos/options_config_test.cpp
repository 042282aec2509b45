// The command line against the settings, and the configuration file's
// path, reading and writing, on the stand-in layer.
#include <gtest/gtest.h>

#include "dos/config.h"
#include "dos/console.h"
#include "dos/options.h"
#include "tests/dos/stand_in/fake_services.h"

namespace dos {
namespace {

using stand_in::ExitCalled;
using stand_in::FakeServices;

struct Outcome {
  int exit_code = -1;  // -1: ParseOptions returned
  Settings settings;
  std::string first_line;
  std::string config;  // the configuration file's bytes, if written
};

// The program lies on the drive, so -w has a file to write.
const char kProgram[] = "C:\\UTIL\\X.EXE";
const char kBeside[] = "C:\\UTIL\\X.CFG";

Outcome Parse(const std::string& tail) {
  FakeServices f;
  f.tail = tail;
  f.program_path = kProgram;
  Program p(f);
  Outcome o;
  try {
    ParseOptions(p);
  } catch (const ExitCalled& e) {
    o.exit_code = e.code;
  }
  o.settings = p.settings;
  // Without a line end, find gives npos and the whole output is taken. Output that starts with a
  // line end gives an empty first line, which is why the "-w" rows expect "" although a message
  // follows.
  o.first_line = f.out.substr(0, f.out.find("\r\n"));
  if (f.files.count(kBeside)) o.config = f.files[kBeside].content;
  return o;
}

// Turns settings of 0 or 1 into digits, in the order of the configuration file's four bytes.
// Another value would give another character: 2 shows as '2'.
std::string Flags(const Settings& s) {
  return {static_cast<char>('0' + s.CurrentDirectory), static_cast<char>('0' + s.VerboseMode),
          static_cast<char>('0' + s.NoPromptMode), static_cast<char>('0' + s.TurboMode)};
}

// Options apply from left to right on top of the defaults "0001", so "-c -x" has already turned c
// on when it ends with 2. The file is written after the whole line is accepted: "-w -x" ends with
// 2 and leaves none.
TEST(ParseOptions, CommandLinesAgainstSettingsExitCodesAndFirstLine) {
  // Expected where an accepted line ends with both verbose and turbo on; a refused line such as
  // "-v+-" starts with its error instead.
  const std::string hint = "You can turn Turbo mode OFF for more Verbose output...";
  // 1 + 77 + 1 characters make 79, so the word is cut right after the 'v', which stays on.
  // Repeating 'c' leaves it on; it does not toggle.
  const std::string long_v = "-" + std::string(77, 'c') + "v-";  // the '-' is past 79
  // 1 + 78 characters fill the 79, so the invalid 'x' is never seen and the line is accepted.
  const std::string long_x = "-" + std::string(78, 'n') + "x";   // the 'x' is past 79
  const struct {
    std::string tail;
    int exit_code;
    const char* flags;  // c v n t after the run
    std::string first_line;
    std::string config;
  } table[] = {
      {"", -1, "0001", "", ""},
      {"-v", -1, "0101", hint, ""},
      {"-vt-", -1, "0100", "", ""},
      {"-", -1, "0001", "", ""},
      {"-V+", -1, "0101", hint, ""},
      {"-vt+c-", -1, "0101", hint, ""},
      {"-c- -v", -1, "0101", hint, ""},
      {"-v -v-", -1, "0001", "", ""},
      {"-cc-", -1, "0001", "", ""},
      {"-C-n+T-", -1, "0010", "", ""},
      {" \t-n\x01-c  ", -1, "1011", "", ""},
      {long_v, -1, "1101", hint, ""},
      {long_x, -1, "0011", "", ""},
      {"-v+-", 2, "0101", "** Error: Invalid option **", ""},
      {"--v", 2, "0001", "** Error: Invalid option **", ""},
      {"-?", 2, "0001", "** Error: Invalid option **", ""},
      {"-c -x", 2, "1001", "** Error: Invalid option **", ""},
      {"?", 4, "0001", "** Error: Available parameters **", ""},
      {"?x", 4, "0001", "** Error: Available parameters **", ""},
      {"-v ?", 4, "0101", "** Error: Available parameters **", ""},
      {"v", 3, "0001", "** Error: Invalid syntax **", ""},
      {"/v", 3, "0001", "** Error: Invalid syntax **", ""},
      {"x?", 3, "0001", "** Error: Invalid syntax **", ""},
      // The Linux habit: "--help" alone is "?"; every other spelling is
      // what it always was.
      {"--help", 4, "0001", "** Error: Available parameters **", ""},
      {"--help -v", 2, "0001", "** Error: Invalid option **", ""},
      {"-v --help", 2, "0101", "** Error: Invalid option **", ""},
      {"--helpx", 2, "0001", "** Error: Invalid option **", ""},
      {"--h", 2, "0001", "** Error: Invalid option **", ""},
      {"-w", 8, "0001", "", std::string("\0\0\0\1", 4)},
      {"-w-", 8, "0001", "", std::string("\0\0\0\1", 4)},
      {"-W+c", 8, "1001", "", std::string("\1\0\0\1", 4)},
      {"-w -v-", 8, "0001", "", std::string("\0\0\0\1", 4)},
      {"-vw", 8, "0101", hint, std::string("\0\1\0\1", 4)},
      {"-w -x", 2, "0001", "** Error: Invalid option **", ""},
  };
  for (const auto& row : table) {
    Outcome o = Parse(row.tail);
    EXPECT_EQ(o.exit_code, row.exit_code) << row.tail;
    EXPECT_EQ(Flags(o.settings), row.flags) << row.tail;
    EXPECT_EQ(o.first_line, row.first_line) << row.tail;
    EXPECT_EQ(o.config, row.config) << row.tail;
  }
}

// The byte 0xe9 is negative where char is signed; it must still count as above 32 and stay in its
// word.
TEST(SplitCommandTail, SplitsOnEveryCodeUpTo32AndCutsWordsTo79) {
  EXPECT_EQ(SplitCommandTail(""), std::vector<std::string>{});
  EXPECT_EQ(SplitCommandTail("  -a\t\t-b\x1f-c \xe9x "),
            (std::vector<std::string>{"-a", "-b", "-c", "\xe9x"}));
  // Looks at the first word alone. That the rest is dropped shows in long_x above: an 'x' left as
  // a word of its own would end with code 3.
  EXPECT_EQ(SplitCommandTail(std::string(100, 'v'))[0], std::string(79, 'v'));
}

// The variable wins over the program's path. A backslash is added just where one is lacking, so
// "C:" becomes the root of the drive and not its current directory.
TEST(ConfigPath, FromTheVariableOrBesideTheProgram) {
  const struct {
    std::string env;
    std::string program;
    std::string path;
  } table[] = {
      {"C:\\CFG", "C:\\UTIL\\X.EXE", "C:\\CFG\\PURGDIR.CFG"},
      {"C:\\CFG\\", "", "C:\\CFG\\PURGDIR.CFG"},
      {"C:", "", "C:\\PURGDIR.CFG"},
      {"", "C:\\UTIL\\X.EXE", "C:\\UTIL\\X.CFG"},
      {"", "C:\\usr\\bin\\purgdir-dos.EXE", "C:\\usr\\bin\\purgdir-dos.CFG"},
      {"", "", ""},  // no file at all: none in the current directory
  };
  for (const auto& row : table) {
    FakeServices f;
    // An empty env leaves the variable unset; a variable set to nothing is not covered by these
    // rows.
    if (!row.env.empty()) f.env["PURGDIR"] = row.env;
    f.program_path = row.program;
    Program p(f);
    EXPECT_EQ(ConfigPath(p), row.path) << row.env << "|" << row.program;
  }
}

TEST(ReadConfig, NonZeroBytesAreOnAndWrittenBackUnchanged) {
  FakeServices f;
  f.program_path = kProgram;
  // On values other than 1, so that a write which reduced them to 0 or 1 would show.
  f.files[kBeside].content = std::string("\x02\x00\x00\x07", 4);
  f.tail = "-w";
  Program p(f);
  ReadConfig(p);
  // Compared before ParseOptions runs, since writing the file adds its own message to the output.
  EXPECT_EQ(f.out, std::string("Using configuration file: ") + kBeside + "\r\n");
  EXPECT_THROW(ParseOptions(p), ExitCalled);
  EXPECT_EQ(f.files[kBeside].content, std::string("\x02\x00\x00\x07", 4));
  EXPECT_EQ(f.exit_code, 8);
}

// Without the variable and a program path there is no file: a "CFG" of the
// current directory, which is in the tree about to be purged, is never
// looked at nor written, and -w fails without claiming a file.
TEST(Config, NoProgramPathMeansNoFile) {
  FakeServices f;
  // All four bytes are on, so reading either file by mistake would show as "1111" instead of the
  // defaults.
  f.files["CFG"].content = std::string("\1\1\1\1", 4);
  f.files["C:CFG"].content = std::string("\1\1\1\1", 4);
  f.tail = "-w";
  Program p(f);
  ReadConfig(p);
  EXPECT_EQ(f.out, "");
  EXPECT_EQ(Flags(p.settings), "0001");
  EXPECT_THROW(ParseOptions(p), ExitCalled);
  EXPECT_EQ(f.exit_code, 8);
  EXPECT_EQ(f.out, "");
  // Counted before the lookups below, because indexing with a missing name would itself add an
  // entry.
  EXPECT_EQ(f.files.size(), 2u);
  EXPECT_EQ(f.files["CFG"].content, std::string("\1\1\1\1", 4));
  EXPECT_EQ(f.files["C:CFG"].content, std::string("\1\1\1\1", 4));
}

TEST(ReadConfig, FileExistsLeavesNoPendingErrorBehind) {
  FakeServices f;
  Program p(f);
  // An error left from earlier must neither survive the call nor be taken for its result.
  p.PendingIoError = kDiskWriteError;
  EXPECT_FALSE(FileExists(p, "CFG"));
  EXPECT_EQ(p.PendingIoError, 0);
  f.files["CFG"].content = "1234";
  EXPECT_TRUE(FileExists(p, "CFG"));
  // Being present is not enough: a read-only file counts as not there.
  f.files["CFG"].read_only = true;
  EXPECT_FALSE(FileExists(p, "CFG"));
  EXPECT_FALSE(FileExists(p, ""));
}

TEST(WriteConfig, FailureEndsWithCode8WithoutClaimingTheFileWasWritten) {
  const struct {
    bool create_fails;
    // The error the write reports once Create has succeeded; kOk in the first row, where Create
    // already fails.
    Error write_error;
  } table[] = {{true, kOk}, {false, kDiskWriteError}, {false, 150}};
  for (const auto& row : table) {
    FakeServices f;
    f.program_path = kProgram;
    if (row.create_fails) f.FailNext("Create", kBeside, kPathNotFound);
    f.config_write_error = row.write_error;
    Program p(f);
    EXPECT_THROW(WriteConfig(p), ExitCalled);
    EXPECT_EQ(f.exit_code, 8);
    EXPECT_EQ(f.out, "");
  }
  // The successful run as a counterpart: it shows that the message does appear, so the empty
  // output above means something.
  FakeServices ok;
  ok.program_path = kProgram;
  Program p(ok);
  EXPECT_THROW(WriteConfig(p), ExitCalled);
  EXPECT_EQ(ok.out, "\r\n** Configuration File Written **\r\n");
  EXPECT_EQ(ok.files[kBeside].content, std::string("\0\0\0\1", 4));
}

// A run that would be refused writes nothing: WriteConfig comes back, and
// the parser after it, so the refusal is what ends the run.
TEST(WriteConfig, RefusedRunWritesNothing) {
  // Once for the path beside the program and once for the variable's directory, as neither may
  // receive a file.
  for (const char* purgdir : {"", "C:\\CFG"}) {
    FakeServices f;
    f.program_path = kProgram;
    if (*purgdir) f.env["PURGDIR"] = purgdir;
    f.refusal = "purgdir-dos: refusing to purge the host's root directory /";
    f.tail = "-w -c";
    Program p(f);
    // With a refusal set, WriteConfig returns instead of ending with code 8, so code after a call
    // to it can still run.
    EXPECT_NO_THROW(WriteConfig(p)) << purgdir;
    EXPECT_NO_THROW(ParseOptions(p)) << purgdir;
    EXPECT_TRUE(f.files.empty()) << purgdir;
    EXPECT_EQ(f.out, "") << purgdir;
  }
}

}  // namespace
}  // namespace dos
