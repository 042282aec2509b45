// The example run of each manual page, replayed: the tree that the page
// describes is built in a temporary drive, the page's command is run there
// on a terminal with the answers typed that the page shows, and what the
// terminal shows must be the page's transcript, line for line; afterwards
// only the starting directory's own file may be left.
//
// Conventions of the pages' transcripts, undone here: roff escapes (\e for
// a backslash, \- for a minus, \(aq for a quote, \& as nothing), typed text
// in bold (\fB...\fR), plain line ends for the programs' CR LF, and the
// statistics rule of the DOS character set (25 bytes C4h) drawn as 25 "-".

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "harness/run.h"
#include "harness/tree.h"

namespace {

using harness::RunResult;
using harness::RunSpec;
using harness::Sink;
using harness::Source;
using Lines = std::vector<std::string>;

// A page line without its roff escapes; the bold runs (what the user
// types) are collected into `typed` when it is given.
std::string Unescape(const std::string& in, std::vector<std::string>* typed = nullptr) {
  static const struct {
    const char* escape;
    const char* text;
  } kEscapes[] = {{"\\e", "\\"}, {"\\-", "-"}, {"\\(aq", "'"},
                  {"\\&", ""},   {"\\fB", ""}, {"\\fR", ""}};
  std::string out;
  std::size_t bold_from = 0;
  for (std::size_t i = 0; i < in.size();) {
    if (in[i] != '\\') {
      out += in[i++];
      continue;
    }
    bool known = false;
    for (const auto& e : kEscapes) {
      const std::string escape = e.escape;
      if (in.compare(i, escape.size(), escape) != 0) continue;
      if (escape == "\\fB") bold_from = out.size();
      if (escape == "\\fR" && typed) typed->push_back(out.substr(bold_from));
      out += e.text;
      i += escape.size();
      known = true;
      break;
    }
    if (!known) {
      ADD_FAILURE() << "an escape the test does not know in: " << in;
      out += in[i++];
    }
  }
  return out;
}

// The raw lines of the page's block marked "transcript-begin <mark>".
Lines Block(const std::string& page, const std::string& mark) {
  std::ifstream file(page);
  EXPECT_TRUE(file) << "cannot read " << page;
  Lines lines;
  bool inside = false;
  for (std::string line; std::getline(file, line);) {
    if (line == ".\\\" transcript-begin " + mark) {
      inside = true;
    } else if (inside && line == ".\\\" transcript-end") {
      break;
    } else if (inside && line != ".EX" && line != ".EE") {
      lines.push_back(line);
    }
  }
  EXPECT_FALSE(lines.empty()) << page << " has no block " << mark;
  return lines;
}

// The blank-separated words of a text.
Lines Words(const std::string& text) {
  std::istringstream in(text);
  Lines words;
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

// What the terminal showed, as the page writes it.
Lines ShownLines(const std::string& tty) {
  Lines lines;
  std::string line;
  for (char c : tty) {
    if (c == '\r') continue;
    if (c == '\n') {
      lines.push_back(line);
      line.clear();
    } else {
      line += c;
    }
  }
  if (!line.empty()) lines.push_back(line);
  for (auto& l : lines) {
    if (l == std::string(25, '\xC4')) l = std::string(25, '-');
  }
  return lines;
}

struct Example {
  const char* page;
  const char* program;
  const char* name;
  Lines tree;       // below the drive, as the page's text describes it
  Lines read_only;  // files made read-only (no write bits)
};

TEST(ManualPage, ExampleRunIsWhatTheProgramShows) {
  const Example examples[] = {
      {PURGDIR_PAGE_DOS,
       PURGDIR_DOS,
       "purgdir-dos",
       {"WORK/A/F1=one\n", "WORK/A/B/RO.TXT=read-only\n", "WORK/NOTES.TXT=kept\n"},
       {"WORK/A/B/RO.TXT"}},
      {PURGDIR_PAGE_OS2,
       PURGDIR_OS2,
       "purgdir-os2",
       {"WORK/A/F1=one\n", "WORK/A/B/F2=two\n", "WORK/NOTES.TXT=kept\n"},
       {}},
  };
  for (const auto& ex : examples) {
    SCOPED_TRACE(ex.page);
    const Lines raw = Block(ex.page, "run");
    if (raw.empty()) continue;

    // "$ cd /srv/scratch/WORK && PURGDIR_ROOT=/srv/scratch NAME ARGS": the
    // page's drive and directory stand for the temporary ones.
    const std::string command = Unescape(raw[0]);
    const std::string prefix = "$ cd /srv/scratch/WORK && PURGDIR_ROOT=/srv/scratch ";
    ASSERT_EQ(command.rfind(prefix + ex.name, 0), 0u) << command;
    Lines args = Words(command.substr(prefix.size() + std::string(ex.name).size()));

    Lines expected;
    std::vector<harness::Step> dialog;
    for (std::size_t i = 1; i < raw.size(); ++i) {
      std::vector<std::string> typed;
      const std::string shown = Unescape(raw[i], &typed);
      expected.push_back(shown);
      for (const auto& t : typed) {
        // Typed at the end of a question line: wait for the question.
        dialog.push_back({shown.substr(0, shown.size() - t.size()), t + "\r"});
      }
    }

    harness::TempDir drive;
    harness::MakeTree(drive.path(), ex.tree);
    for (const auto& f : ex.read_only) harness::Chmod(drive / f, 0444);

    RunSpec s;
    s.program = ex.program;
    s.args = args;
    s.cwd = drive / "WORK";
    s.env = {{"PURGDIR_ROOT", drive.path()}};
    s.tty = true;
    s.in = Source::Pty;
    s.out = Sink::Pty;
    s.dialog = dialog;
    const RunResult r = harness::RunProgram(s);

    EXPECT_EQ(r.exit_code, 0) << harness::Describe(r);
    EXPECT_TRUE(r.dialog_done);
    EXPECT_EQ(ShownLines(r.tty), expected);
    EXPECT_EQ(harness::Snapshot(drive / "WORK"), Lines{"NOTES.TXT"});
  }
}

}  // namespace
