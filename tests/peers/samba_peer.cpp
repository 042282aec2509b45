/*
 * Runs a private smbd on the loopback address and sets and reads attributes through smbclient. The
 * constructor lays out the directories. Start must then succeed before Set or Shown, because it
 * finds smbclient and Spawn chooses the port that both use. Start reports failure as a text, empty
 * on success, while later failures throw FixtureError. The server runs in its own process group
 * until Stop ends it, at the latest from the destructor.
 */
#include "samba_peer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "harness/run.h"

namespace peers {
namespace {

using Clock = std::chrono::steady_clock;

// A port on 127.0.0.1 that nothing listens on now (0 when none is given).
int FreePort() {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return 0;
  // The port stays 0, so bind lets the kernel choose a free one and getsockname tells which.
  // Closing the socket releases it for smbd.
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  int port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
    port = ntohs(a.sin_port);
  close(fd);
  return port;
}

bool Accepts(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  // A completed connect is all that is asked. The connection is closed without any SMB traffic.
  bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  close(fd);
  return ok;
}

// The last lines of the server's log, for a skip message.
std::string Tail(const std::string& path) {
  std::string text = harness::Exists(path) ? harness::ReadFile(path) : "";
  // The cut is by bytes, so the text may begin within a line: of 5000 bytes, the last 2000 are
  // returned.
  return text.size() > 2000 ? text.substr(text.size() - 2000) : text;
}

void WriteConfiguration(const std::string& conf, const std::string& base, const std::string& share,
                        int port) {
  // Opening truncates the file, so a further attempt replaces the old port.
  std::ofstream f(conf);
  // All state lies below base, apart from any Samba set up on the machine. Guest access lets
  // smbclient connect without a password, and "store dos attributes" makes smbd keep the marks in
  // the extended attribute that the editions are tested against.
  f << "[global]\n"
       "  server role = standalone server\n"
       "  interfaces = 127.0.0.1\n"
       "  bind interfaces only = yes\n"
       "  smb ports = "
    << port
    << "\n"
       "  disable netbios = yes\n"
       "  map to guest = Bad User\n"
       "  private dir = "
    << base << "/private\n  state directory = " << base << "/state\n  cache directory = " << base
    << "/cache\n  lock directory = " << base << "/lock\n  pid directory = " << base
    << "/pid\n  ncalrpc dir = " << base << "/ncalrpc\n  usershare path = " << base
    << "/usershares\n  log file = " << base << "/log/smbd.log\n  passdb backend = tdbsam:" << base
    << "/private/passdb.tdb\n"
       "  load printers = no\n"
       "  printing = bsd\n"
       "  printcap name = /dev/null\n"
       "  disable spoolss = yes\n"
       "  store dos attributes = yes\n"
       "  vfs objects =\n"
       "[share]\n"
       "  path = "
    << share
    << "\n"
       "  guest ok = yes\n"
       "  read only = no\n"
       "  force user = root\n";
  // The flush hands the text to the system before smbd is started, and shows a write error while
  // it can still be reported.
  if (!f.flush()) throw harness::FixtureError("cannot write " + conf);
}

}  // namespace

SambaPeer::SambaPeer() : tmp_(std::make_unique<harness::TempDir>()) {
  share_ = tmp_->path() + "/share";
  conf_ = tmp_->path() + "/smb.conf";
  log_ = tmp_->path() + "/smbd.out";
  // These names must match the paths in WriteConfiguration.
  for (const char* d :
       {"share", "private", "state", "cache", "lock", "pid", "ncalrpc", "usershares", "log"})
    harness::MakeDir(tmp_->path() + "/" + d);
}

// The body runs before the members are destroyed, so the server has ended while its temporary
// directory still exists.
SambaPeer::~SambaPeer() { Stop(); }

std::string SambaPeer::Start() {
  std::string smbd = FindProgram("smbd", ProgramDirs());
  smbclient_ = FindProgram("smbclient", ProgramDirs());
  if (smbd.empty()) return "smbd is not installed (Debian: samba)";
  if (smbclient_.empty()) return "smbclient is not installed (Debian: smbclient)";
  // A port found free may be taken before smbd binds it: a few tries.
  std::string why;
  // Each attempt takes a new port, and after the third the last reason is returned.
  for (int attempt = 0; attempt < 3; ++attempt) {
    why = Spawn(smbd);
    if (why.empty()) return "";
  }
  return why;
}

std::string SambaPeer::Spawn(const std::string& smbd) {
  port_ = FreePort();
  if (port_ == 0) return "no free port on 127.0.0.1";
  WriteConfiguration(conf_, tmp_->path(), share_, port_);
  std::vector<std::string> args = {smbd,  "--foreground",   "--no-process-group", "-s",
                                   conf_, "--debug-stdout", "--debuglevel=1"};
  // The pointers refer to the strings in args, which must stay unchanged until execve. Building
  // them before the fork spares the child any allocation.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::string path_entry = "PATH=/usr/sbin:/usr/bin:/sbin:/bin";
  // The server sees PATH alone and none of the test process's variables.
  char* envp[] = {path_entry.data(), nullptr};
  // Later attempts append to the same log. The descriptor closes on exec, but its copies at 1 and
  // 2 made by dup2 stay open.
  int log = open(log_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (log < 0) return "cannot open " + log_;
  pid_t parent = getpid();
  pid_t pid = fork();
  if (pid < 0) {
    close(log);
    return "fork failed";
  }
  if (pid == 0) {
    // A process group of its own, so that its children go with it, and gone
    // with this test process if that dies first.
    setpgid(0, 0);
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    // If the parent died before prctl took effect, no signal would come. The changed parent id
    // reveals that case.
    if (getppid() != parent) _exit(127);
    int in = open("/dev/null", O_RDONLY);
    dup2(in, 0);
    dup2(log, 1);
    dup2(log, 2);
    execve(argv[0], argv.data(), envp);
    // Reached only when execve fails. _exit skips the exit handlers and buffered output inherited
    // from the test process.
    _exit(127);
  }
  // Set on both sides, so that the group exists whichever process runs first. Stop signals this
  // group.
  setpgid(pid, pid);
  close(log);
  pid_ = pid;
  auto deadline = Clock::now() + std::chrono::seconds(30);
  while (Clock::now() < deadline) {
    int status = 0;
    // This call also reaps the child, so pid_ is cleared lest Stop signal a number that may since
    // belong to another process.
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return "smbd ended before it accepted connections on port " + std::to_string(port_) + ":\n" +
             Tail(log_);
    }
    if (Accepts(port_)) return "";
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // Ends the server that never answered, so that the next attempt can start afresh.
  Stop();
  return "smbd did not accept connections on port " + std::to_string(port_) + " within 30 s:\n" +
         Tail(log_);
}

void SambaPeer::Stop() {
  // Makes a second call harmless and keeps kill from a wrong target: -pid_ would be process 1 for
  // -1, and the caller's own group for 0.
  if (pid_ <= 0) return;
  // The whole group: smbd and the children it forked for connections.
  kill(-pid_, SIGTERM);
  auto deadline = Clock::now() + std::chrono::seconds(10);
  bool ended = false;
  while (!ended && Clock::now() < deadline) {
    ended = waitpid(pid_, nullptr, WNOHANG) == pid_;
    if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // After ten seconds without an end the group is killed outright, and the blocking wait reaps
  // smbd.
  if (!ended) {
    kill(-pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  pid_ = -1;
}

std::string SambaPeer::NewDrive() {
  // The count gives D1, D2 and so on, so one server holds separate drives for several checks.
  std::string drive = share_ + "/D" + std::to_string(++drives_);
  harness::MakeDir(drive);
  return drive;
}

std::string SambaPeer::ShareName(const std::string& path) const {
  // The slash is part of the comparison, so a sibling such as "share2" is refused, and so is the
  // share itself.
  if (path.compare(0, share_.size() + 1, share_ + "/") != 0)
    throw harness::FixtureError(path + " is not in the share");
  std::string name = path.substr(share_.size() + 1);
  for (char& c : name)
    if (c == '/') c = '\\';
  // For share_/D1/WORK/A this gives "D1\WORK\A" in quotes, which keep a name with blanks together.
  return "\"" + name + "\"";
}

std::string SambaPeer::Client(const std::string& commands) const {
  harness::RunSpec s;
  s.program = smbclient_;
  s.args = {"//127.0.0.1/share", "-p", std::to_string(port_), "-N", "-s", conf_, "-c", commands};
  s.cwd = tmp_->path();
  s.in = harness::Source::DevNull;
  harness::RunResult r = harness::RunProgram(s);
  // The output is searched as well as the exit code, so an error that appears only as a status
  // text is not taken for success.
  if (r.exit_code != 0 || r.out.find("NT_STATUS_") != std::string::npos ||
      r.err.find("NT_STATUS_") != std::string::npos)
    throw harness::FixtureError("smbclient -c '" + commands + "': " + harness::Describe(r) + "\n" +
                                r.out + r.err);
  return r.out;
}

void SambaPeer::Set(const std::vector<Mark>& marks) {
  std::string commands;
  // A hidden file H in D1 becomes: setmode "D1\H" +h; and all marks go through a single smbclient
  // run.
  for (const auto& m : marks) commands += "setmode " + ShareName(m.path) + " +" + m.letters + ";";
  Client(commands);
}

std::string SambaPeer::Shown(const std::string& path) {
  // allinfo writes "attributes: HD (12)" among its lines.
  std::string out = Client("allinfo " + ShareName(path));
  const std::string key = "attributes: ";
  auto at = out.find(key);
  if (at == std::string::npos) throw harness::FixtureError("allinfo without attributes: " + out);
  at += key.size();
  // From "attributes: HD (12)" the text up to the blank is HD. With no blank after the key, the
  // rest of the output is returned.
  auto end = out.find(' ', at);
  return out.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

}  // namespace peers
