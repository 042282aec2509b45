#include "wine_peer.h"

#include <algorithm>
#include <cctype>

namespace peers {
namespace {

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

std::string WindowsPath(const std::string& host_path) {
  std::string p = "Z:" + host_path;
  std::replace(p.begin(), p.end(), '/', '\\');
  return p;
}

WinePeer::WinePeer() : tmp_(std::make_unique<harness::TempDir>()) {}

WinePeer::~WinePeer() { Stop(); }

harness::RunResult WinePeer::Run(const std::string& program,
                                 const std::vector<std::string>& args) const {
  harness::RunSpec s;
  s.program = program;
  s.args = args;
  s.cwd = tmp_->path();
  // No display and no downloads of Mono or Gecko: a console prefix alone.
  // HOME and TMPDIR keep the rest of Wine's files (its server's directory)
  // in the temporary directory too.
  s.env = {{"WINEPREFIX", tmp_->path() + "/prefix"},
           {"WINEDEBUG", "-all"},
           {"WINEDLLOVERRIDES", "mscoree,mshtml="},
           {"HOME", tmp_->path()},
           {"TMPDIR", tmp_->path()}};
  s.in = harness::Source::DevNull;
  s.timeout = std::chrono::milliseconds(120000);
  return harness::RunProgram(s);
}

harness::RunResult WinePeer::Cmd(const std::vector<std::string>& words) const {
  std::vector<std::string> args = {"cmd", "/c"};
  args.insert(args.end(), words.begin(), words.end());
  return Run(wine_, args);
}

std::string WinePeer::Start() {
  std::vector<std::string> dirs = ProgramDirs();
  dirs.push_back("/usr/lib/wine");  // Debian's wine64 package keeps it there
  wine_ = FindProgram("wine64", dirs);
  if (wine_.empty()) return "wine64 is not installed (Debian: wine64)";
  // wineserver beside wine64 first, then the usual places.
  std::vector<std::string> server_dirs = {wine_.substr(0, wine_.rfind('/'))};
  for (const std::string& d : dirs) server_dirs.push_back(d);
  wineserver_ = FindProgram("wineserver", server_dirs);
  if (wineserver_.empty()) return "wineserver is not installed beside " + wine_;
  harness::RunResult r = Cmd({"echo", "prefix-ready"});
  if (r.exit_code != 0 || r.out.find("prefix-ready") == std::string::npos)
    return "wine64 cmd did not answer in a new prefix: " + harness::Describe(r) + "\n" + r.out +
           r.err;
  return "";
}

void WinePeer::Stop() {
  if (wineserver_.empty()) return;
  // The prefix's server and every Wine process of it; then wait until it
  // is gone, so that the prefix can be removed.
  Run(wineserver_, {"-k"});
  Run(wineserver_, {"-w"});
  wineserver_.clear();
}

std::string WinePeer::NewDrive() {
  std::string drive = tmp_->path() + "/D" + std::to_string(++drives_);
  harness::MakeDir(drive);
  return drive;
}

void WinePeer::Set(const std::vector<Mark>& marks) {
  std::vector<std::string> words;
  // One attrib per letter: Wine 8's attrib keeps only the last of several
  // switches ("+h +s" sets system alone).
  for (const auto& m : marks) {
    for (char c : m.letters) {
      if (!words.empty()) words.push_back("&");
      words.insert(words.end(), {"attrib", std::string("+") + c, WindowsPath(m.path)});
    }
  }
  harness::RunResult r = Cmd(words);
  if (r.exit_code != 0 || !r.out.empty())
    throw harness::FixtureError("wine64 cmd /c attrib: " + harness::Describe(r) + "\n" + r.out +
                                r.err);
}

std::string WinePeer::Shown(const std::string& path) {
  // attrib writes one line: the attribute letters in fixed columns, then
  // the path.
  std::string win = WindowsPath(path);
  harness::RunResult r = Cmd({"attrib", win});
  auto at = Lower(r.out).find(Lower(win));
  if (r.exit_code != 0 || at == std::string::npos)
    throw harness::FixtureError("wine64 cmd /c attrib " + win + ": " + harness::Describe(r) + "\n" +
                                r.out + r.err);
  auto begin = r.out.rfind('\n', at);
  begin = begin == std::string::npos ? 0 : begin + 1;
  std::string letters;
  for (std::size_t i = begin; i < at; ++i)
    if (std::isalpha(static_cast<unsigned char>(r.out[i]))) letters += r.out[i];
  return letters;
}

}  // namespace peers
