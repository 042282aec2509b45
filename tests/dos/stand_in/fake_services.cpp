/*
 * Answers DOS calls from memory, so that a test can build a drive, make chosen calls fail and look
 * at what is left. Directory entries are nodes in one vector, linked by index; removal marks a
 * node as gone and keeps its slot, so indices held by searches and current directories stay valid.
 * Calls on the tree take the recursive mutex, ask first whether a failure was planted for them,
 * and then apply the drive's own rules. Files for Open, Create, Read and Write live in a separate
 * map and never show up in searches. A branch gives another thread its own current directory over
 * the same state.
 */
#include "tests/dos/stand_in/fake_services.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace dos::stand_in {

// The root takes index 0, which the rest relies on: parent walks stop there, an empty path finds
// it, and a result of 0 or less is refused where an entry is to be removed. Its parent of -1 must
// never be followed.
FakeServices::FakeServices() { nodes_.push_back({"", kDirectory, 0, -1, false, {}}); }

// The key is compared with the argument exactly as the program passes it: a full path such as
// "C:\\A" for RemoveDirectory, a bare name for DeleteFile, SetAttributes and ChangeDirectory.
// Planting again for the same service and key replaces the earlier failure.
void FakeServices::FailNext(const std::string& service, const std::string& key, Error code,
                            int times) {
  failures_[{service, key}] = Failure{code, times};
}

// Plays an entry that something else removes just before the call: the service marks it as gone
// and still returns the code, once.
void FakeServices::VanishNext(const std::string& service, const std::string& key, Error code) {
  failures_[{service, key}] = Failure{code, 1, true};
}

// Each call that matches uses up one planted failure, so a service must ask just once per request.
// With times at 2, the first call leaves 1 and the second reaches 0 and erases the record;
// kEveryTime is never counted down. The code and the vanish mark are copied out before the erase,
// which invalidates the iterator.
bool FakeServices::Fails(const char* service, const char* key, Error& code, bool* vanish) {
  auto it = failures_.find({service, key});
  if (it == failures_.end()) return false;
  code = it->second.code;
  if (vanish) *vanish = it->second.vanish;
  if (it->second.times != kEveryTime && --it->second.times <= 0) failures_.erase(it);
  return true;
}

// Names compare by exact case, and a gone node is passed over, so a name can be added again after
// its removal.
int FakeServices::Child(int dir, const std::string& name) const {
  for (int c : nodes_[static_cast<std::size_t>(dir)].children)
    if (!nodes_[static_cast<std::size_t>(c)].gone &&
        nodes_[static_cast<std::size_t>(c)].name == name)
      return c;
  return -1;
}

// Both separators count and empty parts are skipped, so "A//B" and "\\A\\B" reach the same node.
// There is no handling of a drive prefix, "." or "..": a caller strips "C:\\" first.
int FakeServices::Find(const std::string& path) const {
  int at = 0;
  std::size_t start = 0;
  while (start < path.size()) {
    std::size_t sep = path.find_first_of("/\\", start);
    if (sep == std::string::npos) sep = path.size();
    if (sep > start) {
      at = Child(at, path.substr(start, sep - start));
      if (at < 0) return -1;
    }
    start = sep + 1;
  }
  return at;
}

// Builds the path from the leaf upwards: "F", then "B\\F", then "A\\B\\F"; the root gives an empty
// string. Gone marks are not looked at, so the log can still name an entry that was just removed.
std::string FakeServices::PathOf(int node) const {
  std::string p;
  for (int n = node; n > 0; n = nodes_[static_cast<std::size_t>(n)].parent)
    p = nodes_[static_cast<std::size_t>(n)].name + (p.empty() ? "" : "\\" + p);
  return p;
}

// A trailing '/' makes a directory, which loses the archive bit and gains the directory bit.
// Missing parents are added first by recursion: "A/B/F" on an empty drive adds "A/", then "A/B/",
// then the file.
void FakeServices::Add(const std::string& path, std::uint8_t attribute, std::uint64_t size) {
  const bool dir = !path.empty() && path.back() == '/';
  std::string p = dir ? path.substr(0, path.size() - 1) : path;
  std::size_t slash = p.rfind('/');
  std::string parent = slash == std::string::npos ? "" : p.substr(0, slash);
  std::string name = slash == std::string::npos ? p : p.substr(slash + 1);
  int at = Find(parent);
  if (at < 0) {
    Add(parent + "/");
    at = Find(parent);
  }
  Node n;
  n.name = name;
  n.attribute = dir ? static_cast<std::uint8_t>((attribute & ~kArchive) | kDirectory) : attribute;
  n.size = size;
  n.parent = at;
  // This may move the whole vector, so the parent is looked up again by its index afterwards; a
  // reference taken before it would dangle.
  nodes_.push_back(n);
  nodes_[static_cast<std::size_t>(at)].children.push_back(static_cast<int>(nodes_.size() - 1));
}

void FakeServices::Cd(const std::string& path) { cwd_ = Find(path); }
bool FakeServices::Has(const std::string& path) const { return Find(path) >= 0; }
std::uint8_t FakeServices::AttributeOf(const std::string& path) const {
  return nodes_[static_cast<std::size_t>(Find(path))].attribute;
}

std::vector<std::string> FakeServices::Left() const {
  std::vector<std::string> left;
  for (std::size_t i = 1; i < nodes_.size(); ++i) {
    bool there = true;
    // The whole chain of parents is checked, because a directory made to vanish marks itself alone
    // and leaves its children's own marks unset.
    for (int n = static_cast<int>(i); n > 0; n = nodes_[static_cast<std::size_t>(n)].parent)
      there = there && !nodes_[static_cast<std::size_t>(n)].gone;
    if (!there) continue;
    char attribute[4];
    std::snprintf(attribute, sizeof attribute, "%02X", nodes_[i].attribute);
    left.push_back(PathOf(static_cast<int>(i)) + " " + attribute);
  }
  // Sorted, so that a comparison does not depend on the order in which entries were added.
  std::sort(left.begin(), left.end());
  return left;
}

Error FakeServices::GetDeviceInfo(int, std::uint16_t& word) {
  if (device_info_error) return device_info_error;
  word = device_word;
  return kOk;
}

Error FakeServices::Write(int handle, const char* data, std::size_t count) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (handle != kStdOut) {
    for (auto& [h, path] : open_) {
      if (h == handle) {
        if (config_write_error) return config_write_error;
        files[path].content.append(data, count);
        return kOk;
      }
    }
    return kInvalidHandle;
  }
  // Plays a console that fills up: what still fits is written before the error. With a limit of 10
  // and 8 bytes written, a write of 5 puts out 2 and fails, and the next one puts out nothing.
  if (console_written_ + count > console_bytes_before_failure) {
    // The sizes are unsigned, so a limit set below what is already written must give 0 here and
    // not wrap round to a huge count.
    std::size_t fits = console_bytes_before_failure > console_written_
                           ? console_bytes_before_failure - console_written_
                           : 0;
    out.append(data, fits);
    console_written_ += fits;
    return console_write_error;
  }
  out.append(data, count);
  console_written_ += count;
  return kOk;
}

Error FakeServices::Read(int handle, char* data, std::size_t count, std::size_t& got) {
  got = 0;
  if (handle == kStdIn) {
    // Input keeps its place between calls; once it is used up, got is 0 with kOk, which is how the
    // end of the input shows.
    got = std::min(count, input.size() - input_at_);
    std::memcpy(data, input.data() + input_at_, got);
    input_at_ += got;
    return kOk;
  }
  auto it = open_.find(handle);
  if (it == open_.end()) return kInvalidHandle;
  const std::string& c = files[it->second].content;
  got = std::min(count, c.size());
  std::memcpy(data, c.data(), got);
  return kOk;
}

void FakeServices::DirectConsoleOutput(char c) {
  out += c;
  direct += c;
}

void FakeServices::Exit(std::uint8_t code) {
  exit_code = code;
  // The throw is what keeps Exit from returning to the program; the code is stored first, so it
  // can be read after the stack has unwound.
  throw ExitCalled{code};
}

Error FakeServices::CurrentDirectory(std::uint8_t, std::string& path) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  path = PathOf(cwd_);
  return kOk;
}

Error FakeServices::ChangeDirectory(const char* name) {
  if (auto d = enter_delay_ms.find(name); d != enter_delay_ms.end())
    std::this_thread::sleep_for(std::chrono::milliseconds(d->second));
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (Error e = kOk; Fails("ChangeDirectory", name, e)) return e;
  if (std::strcmp(name, "..") == 0) {
    // The root has no parent to go to; following its -1 would leave the current directory outside
    // the vector.
    if (cwd_ == 0) return kPathNotFound;
    cwd_ = nodes_[static_cast<std::size_t>(cwd_)].parent;
    return kOk;
  }
  int c = Child(cwd_, name);
  if (c < 0 || !(nodes_[static_cast<std::size_t>(c)].attribute & kDirectory)) return kPathNotFound;
  cwd_ = c;
  return kOk;
}

// A plain planted failure returns before anything changes, while a vanishing one must first find
// the entry so that it can be marked. Otherwise the order of the checks decides the code: no such
// directory, then the caller's current directory, then one that still has entries.
Error FakeServices::RemoveDirectory(const char* path) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  Error failure = kOk;
  bool vanish = false;
  const bool fails = Fails("RemoveDirectory", path, failure, &vanish);
  if (fails && !vanish) return failure;
  std::string p = path;
  if (p.rfind("C:\\", 0) != 0) return kPathNotFound;
  int n = Find(p.substr(3));
  if (fails) {
    if (n > 0) nodes_[static_cast<std::size_t>(n)].gone = true;
    return failure;
  }
  if (n <= 0 || !(nodes_[static_cast<std::size_t>(n)].attribute & kDirectory)) return kPathNotFound;
  // During a branch's call cwd_ is that branch's, so this sees the caller's current directory and
  // not those of other threads.
  if (n == cwd_) return kCurrentDirectory;
  // Removed children stay in the list, so only those not yet gone make the directory count as
  // full.
  for (int c : nodes_[static_cast<std::size_t>(n)].children)
    if (!nodes_[static_cast<std::size_t>(c)].gone) return kAccessDenied;
  nodes_[static_cast<std::size_t>(n)].gone = true;
  log.push_back("rmdir " + p);
  return kOk;
}

Error FakeServices::DeleteFile(const char* name) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  Error failure = kOk;
  bool vanish = false;
  const bool fails = Fails("DeleteFile", name, failure, &vanish);
  if (fails && !vanish) return failure;
  int c = Child(cwd_, name);
  if (fails) {
    if (c >= 0) nodes_[static_cast<std::size_t>(c)].gone = true;
    return failure;
  }
  if (c < 0) return kFileNotFound;
  Node& n = nodes_[static_cast<std::size_t>(c)];
  // A read-only file must have its attribute cleared through SetAttributes before it can be
  // deleted.
  if (n.attribute & (kDirectory | kReadOnly | kVolumeLabel)) return kAccessDenied;
  n.gone = true;
  log.push_back("delete C:\\" + PathOf(c));
  return kOk;
}

Error FakeServices::SetAttributes(const char* name, std::uint8_t attribute) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (Error e = kOk; Fails("SetAttributes", name, e)) return e;
  int c = Child(cwd_, name);
  if (c < 0) return kFileNotFound;
  Node& n = nodes_[static_cast<std::size_t>(c)];
  // The directory and volume label bits describe what the entry is, so they are kept from the node
  // whatever is asked: 0x12 set to 0x01 becomes 0x11.
  n.attribute = static_cast<std::uint8_t>((n.attribute & (kDirectory | kVolumeLabel)) |
                                          (attribute & ~(kDirectory | kVolumeLabel)));
  log.push_back("attrib C:\\" + PathOf(c));
  return kOk;
}

Error FakeServices::FindFirst(const char* pattern, std::uint8_t mask, SearchDetail detail,
                              SearchRecord& record) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  record = SearchRecord{};
  // As the real layer: "*.*" is the one pattern served.
  if (std::strcmp(pattern, "*.*") != 0) return kFileNotFound;
  record.mask = mask;
  record.detail = detail;
  // The search remembers its directory by node index, so it goes on in the same place after the
  // program changes directory, as a walk that descends between two FindNext calls needs.
  record.ticket = static_cast<std::uint32_t>(cwd_);
  // Phases 0 and 1 list "." and ".."; the root has neither, so it starts past them.
  record.phase = cwd_ == 0 ? 2 : 0;
  // FindNext locks the same mutex again, which works because it is recursive. A search with no
  // match at all reports kFileNotFound, and kNoMoreFiles is left for one that had listed
  // something.
  Error e = FindNext(record);
  return e == kNoMoreFiles ? kFileNotFound : e;
}

Error FakeServices::FindNext(SearchRecord& record) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  while (record.phase < 2) {
    const char* n = record.phase == 0 ? "." : "..";
    ++record.phase;
    if (!(record.mask & kDirectory)) continue;
    std::strcpy(record.name, n);
    record.attribute = kDirectory;
    record.size = 0;
    return kOk;
  }
  const Node& dir = nodes_[record.ticket];
  // The position indexes the children, which are marked and never erased, so entries deleted in
  // the middle of a search do not shift the ones still to come.
  while (record.position < dir.children.size()) {
    const Node& n = nodes_[static_cast<std::size_t>(dir.children[record.position++])];
    if (n.gone) continue;
    if (n.name.find_first_of("\\:") != std::string::npos) {
      record.passed_unlisted = true;  // as the real layer: such a name is never listed
      continue;
    }
    // Hidden, system, directory and label entries need their bit in the mask, while read-only and
    // archive never keep an entry out. For 0x12 under mask 0x10 the hidden bit is left over, so
    // the entry is skipped.
    if ((n.attribute & (kHidden | kSystem | kDirectory | kVolumeLabel)) & ~record.mask) continue;
    std::strcpy(record.name, n.name.c_str());
    record.attribute = n.attribute;
    record.size = n.size;
    return kOk;
  }
  return kNoMoreFiles;
}

// Protected entries, directories and names starting with '.' are passed over without an error. One
// deletion is enough for 00h, so FFh can mean either a refused block or a directory with nothing
// to delete.
std::uint8_t FakeServices::WildcardDelete(const Fcb& fcb) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  // As the real layer: only an unopened block of the default drive whose
  // name and extension are all '?' is served.
  if (fcb.bytes[0] != 0) return 0xFF;
  for (int i = 1; i <= 11; ++i)
    if (fcb.bytes[i] != '?') return 0xFF;
  bool any = false;
  for (int c : nodes_[static_cast<std::size_t>(cwd_)].children) {
    Node& n = nodes_[static_cast<std::size_t>(c)];
    if (n.gone || n.name[0] == '.' || n.name.find_first_of("\\:") != std::string::npos ||
        (n.attribute & (kReadOnly | kHidden | kSystem | kVolumeLabel | kDirectory)))
      continue;
    n.gone = true;
    any = true;
    log.push_back("delete C:\\" + PathOf(c));
  }
  return any ? 0x00 : 0xFF;
}

Error FakeServices::Open(const char* path, int& handle) {
  if (Error e = kOk; Fails("Open", path, e)) return e;
  auto it = files.find(path);
  if (it == files.end()) return kFileNotFound;
  if (it->second.read_only) return kAccessDenied;
  handle = next_handle_++;
  open_[handle] = path;
  return kOk;
}

// An existing file is emptied and a missing one comes into being through the map's operator[]; the
// read-only check has to come before that.
Error FakeServices::Create(const char* path, int& handle) {
  if (Error e = kOk; Fails("Create", path, e)) return e;
  auto it = files.find(path);
  if (it != files.end() && it->second.read_only) return kAccessDenied;
  files[path].content.clear();
  handle = next_handle_++;
  open_[handle] = path;
  return kOk;
}

Error FakeServices::Close(int handle) { return open_.erase(handle) ? kOk : kInvalidHandle; }

std::string FakeServices::Environment(const char* name) {
  auto it = env.find(name);
  return it == env.end() ? "" : it->second;
}

// Another thread's services on the same drive: each call is the drive's
// own, made while the drive's current directory is the branch's.
class FakeBranch final : public DosServices {
 public:
  FakeBranch(FakeServices& home, int cwd) : home_(home), cwd_(cwd) {}

  Error GetDeviceInfo(int handle, std::uint16_t& word) override {
    return home_.GetDeviceInfo(handle, word);
  }
  Error Write(int handle, const char* data, std::size_t count) override {
    return home_.Write(handle, data, count);
  }
  Error Read(int handle, char* data, std::size_t count, std::size_t& got) override {
    return home_.Read(handle, data, count, got);
  }
  void DirectConsoleOutput(char c) override { home_.DirectConsoleOutput(c); }
  [[noreturn]] void Exit(std::uint8_t code) override {
    home_.Exit(code);
    std::abort();  // Exit does not return
  }
  void CloseConsoleStreams() override {}
  // Drives count from 0 for A:, so 2 is C:, the drive that RemoveDirectory's prefix names.
  std::uint8_t CurrentDrive() override { return 2; }
  Error CurrentDirectory(std::uint8_t drive, std::string& path) override {
    Here here(*this);
    return home_.CurrentDirectory(drive, path);
  }
  Error ChangeDirectory(const char* name) override {
    if (auto d = home_.enter_delay_ms.find(name); d != home_.enter_delay_ms.end())
      std::this_thread::sleep_for(std::chrono::milliseconds(d->second));
    Here here(*this);
    return home_.ChangeDirectory(name);
  }
  Error RemoveDirectory(const char* path) override {
    Here here(*this);
    return home_.RemoveDirectory(path);
  }
  Error DeleteFile(const char* name) override {
    Here here(*this);
    return home_.DeleteFile(name);
  }
  Error SetAttributes(const char* name, std::uint8_t attribute) override {
    Here here(*this);
    return home_.SetAttributes(name, attribute);
  }
  Error FindFirst(const char* pattern, std::uint8_t mask, SearchDetail detail,
                  SearchRecord& record) override {
    Here here(*this);
    return home_.FindFirst(pattern, mask, detail, record);
  }
  Error FindNext(SearchRecord& record) override {
    Here here(*this);
    return home_.FindNext(record);
  }
  std::uint8_t WildcardDelete(const Fcb& fcb) override {
    Here here(*this);
    return home_.WildcardDelete(fcb);
  }
  // A branch opens no files, so the handle table, which Open, Create and Close use without the
  // lock, is changed through the home object alone.
  Error Open(const char*, int&) override { return kAccessDenied; }
  Error Create(const char*, int&) override { return kAccessDenied; }
  Error Close(int) override { return kInvalidHandle; }
  std::string Environment(const char* name) override { return home_.Environment(name); }
  std::string ProgramPath() override { return home_.ProgramPath(); }
  std::string CommandTail() override { return home_.CommandTail(); }
  bool TerminalIsUtf8() override { return false; }
  std::string StartRefusal() override { return home_.StartRefusal(); }
  void WriteErrorLine(const std::string& line) override { home_.WriteErrorLine(line); }
  unsigned Threads() override { return home_.threads; }
  bool EnterWorkerThread() override { return home_.workers_fit; }
  // The new branch starts in this branch's directory and moves on its own from then on. It refers
  // to the home object, which has to outlive it.
  std::unique_ptr<DosServices> Branch() override {
    std::lock_guard<std::recursive_mutex> lock(home_.mutex_);
    ++home_.branches_made;
    return std::make_unique<FakeBranch>(home_, cwd_);
  }
  void CameBackFrom(std::size_t) override {}
  void ShareWork(unsigned) override {}

 private:
  // The drive's current directory is the branch's for one call, with every
  // other call kept out.
  struct Here {
    // The lock is taken before the swap and released after the destructor has swapped back, so no
    // other thread's locked call sees the borrowed directory. With home at 0 and the branch at 3,
    // a change to node 5 runs with home at 3; afterwards the branch holds 5 and home is at 0
    // again. The home method then locks once more on the same thread, so the mutex has to be
    // recursive.
    explicit Here(FakeBranch& b) : branch(b), lock(b.home_.mutex_) {
      std::swap(branch.cwd_, branch.home_.cwd_);
    }
    ~Here() { std::swap(branch.cwd_, branch.home_.cwd_); }
    Here(const Here&) = delete;
    Here& operator=(const Here&) = delete;
    FakeBranch& branch;
    std::lock_guard<std::recursive_mutex> lock;
  };

  FakeServices& home_;
  int cwd_;
};

std::unique_ptr<DosServices> FakeServices::Branch() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  ++branches_made;
  return std::make_unique<FakeBranch>(*this, cwd_);
}

}  // namespace dos::stand_in
