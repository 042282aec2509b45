/*
 * Keeps a drive in memory as a tree of nodes and answers the service calls from it. Names resolve
 * against the node cur_ points at, except in DosRmDir, whose paths start at the root. Calls that
 * can be made to fail ask Injected before they change anything on the drive, so an injected
 * failure leaves it as it was. Both find calls share Next, which walks a list of names taken at
 * the start but looks each entry up in the tree anew. Written files live in the map `files`, apart
 * from the tree, and so do not show up in Snapshot.
 */
#include "tests/os2/stand_in/fake_services.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>

namespace os2::stand_in {

namespace {

// Empty parts are dropped, so leading, trailing and doubled separators do not matter: "WORK/A/"
// and "/WORK//A" both give WORK and A.
std::vector<std::string> SplitPath(const std::string& path, char sep) {
  std::vector<std::string> parts;
  std::string part;
  for (char c : path) {
    if (c == sep) {
      if (!part.empty()) parts.push_back(part);
      part.clear();
    } else {
      part.push_back(c);
    }
  }
  if (!part.empty()) parts.push_back(part);
  return parts;
}

// These two are the only wildcards. Next compares any other pattern with the whole name, so
// "*.TXT" finds only an entry of exactly that name.
bool MatchAll(const std::string& pattern) { return pattern == "*.*" || pattern == "*"; }

}  // namespace

FakeServices::FakeServices() { root_.attribute = kAttrDirectory; }
FakeServices::~FakeServices() = default;

// The comparison is exact, case included. The pointer stays good when `children` grows, because
// the vector moves the owning pointers and not the nodes; it ends when the entry is erased.
FakeServices::Node* FakeServices::Child(Node* dir, const std::string& name) const {
  for (auto& c : dir->children)
    if (c->name == name) return c.get();
  return nullptr;
}

std::string FakeServices::PathOf(const Node* n) const {
  std::string p;
  // Builds the path from the node upwards: for A in WORK, p is first "A", then "WORK\A". There is
  // no leading separator, and the root gives "".
  for (; n && n != &root_; n = n->parent) p = n->name + (p.empty() ? "" : "\\" + p);
  return p;
}

// An entry that already exists is kept with its attribute; `attribute` counts only for a last
// component that is new.
void FakeServices::Add(const std::string& path, std::uint8_t attribute) {
  bool dir = !path.empty() && path.back() == '/';
  std::vector<std::string> parts = SplitPath(path, '/');
  Node* at = &root_;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    Node* c = Child(at, parts[i]);
    if (!c) {
      auto n = std::make_unique<Node>();
      n->name = parts[i];
      n->parent = at;
      bool last = i + 1 == parts.size();
      n->attribute =
          last ? static_cast<std::uint8_t>(attribute | (dir ? kAttrDirectory : 0)) : kAttrDirectory;
      c = n.get();
      at->children.push_back(std::move(n));
    }
    at = c;
  }
}

// Every component must have been added before. The move bypasses DosChDir, so it is neither logged
// in `calls` nor open to injected failures.
void FakeServices::SetCurrent(const std::string& path) {
  cur_ = &root_;
  for (const auto& p : SplitPath(path, '/')) cur_ = Child(cur_, p);
}

std::string FakeServices::Current() const { return PathOf(cur_); }

std::vector<std::string> FakeServices::Snapshot() const {
  std::vector<std::string> found;
  std::function<void(const Node*, const std::string&)> visit = [&](const Node* n,
                                                                   const std::string& rel) {
    // Depth first, with a directory ahead of its contents.
    for (const auto& c : n->children) {
      bool dir = c->attribute & kAttrDirectory;
      found.push_back(rel + c->name + (dir ? "/" : ""));
      if (dir) visit(c.get(), rel + c->name + "/");
    }
  };
  visit(&root_, "");
  return found;
}

// The path must have Snapshot's form: a directory is found as "WORK/A/", not as "WORK/A".
bool FakeServices::Exists(const std::string& path) const {
  auto snap = Snapshot();
  return std::find(snap.begin(), snap.end(), path) != snap.end();
}

void FakeServices::FailNext(const std::string& service, const std::string& key, Error code,
                            int times, int skip) {
  faults_.push_back({service, key, code, times, skip});
}

// Returns the code this call must fail with, or 0 to let it go on. The first unspent fault that
// matches decides alone. With times 2 and skip 1, the first call works, the second and third fail,
// and the fourth works again.
std::uint16_t FakeServices::Injected(const std::string& service, const std::string& key) {
  // Cleared on each query, so that an earlier failure is not taken for this call's.
  last_failure_ = 0;
  for (auto& f : faults_) {
    if (f.times != 0 && f.service == service && f.key == key) {
      if (f.skip > 0) {
        --f.skip;
        return 0;
      }
      // kEveryTime is -1: it passes the test for 0 above and must not be counted down.
      if (f.times != kEveryTime) --f.times;
      if (names_failures) {
        failures_.emplace_back(key, service + " " + std::to_string(f.code));
        // The id is the new size of the list, so ids start at 1 and 0 is left to mean no named
        // failure.
        last_failure_ = static_cast<std::uint32_t>(failures_.size());
      }
      return f.code;
    }
  }
  return 0;
}

bool FakeServices::DescribeFailure(std::uint32_t id, std::string& path, std::string& reason) {
  if (id == 0 || id > failures_.size()) return false;
  path = failures_[id - 1].first;
  reason = failures_[id - 1].second;
  return true;
}

int FakeServices::open_searches() const { return static_cast<int>(searches_.size()); }

// Moves the search on to its next fitting entry. s.next advances before any test, so an entry that
// is skipped does not come up again.
std::uint16_t FakeServices::Next(Search& s, FindBuf* buf) {
  while (s.next < s.names.size()) {
    const std::string& name = s.names[s.next++];
    std::uint8_t attr;
    // The dot names have no node in the tree, so a lookup would take them for removed entries.
    if (name == "." || name == "..") {
      attr = kAttrDirectory;
    } else {
      Node* n = Child(s.dir, name);
      if (!n) continue;  // gone since the search started
      attr = n->attribute;
    }
    // Tested before the passing over, so that a name the pattern does not ask for leaves
    // passed_over alone.
    if (!MatchAll(s.pattern) && s.pattern != name) continue;
    // A name holding '\' or ':' is never listed; neither is an entry whose
    // hidden or system bit the request leaves out. Both stay.
    if (name.find_first_of("\\:") != std::string::npos ||
        ((attr & (kAttrHidden | kAttrSystem)) & ~s.attribute)) {
      // Stays set for the rest of the search, so each later result and the final kErrorNoMoreFiles
      // carry it.
      s.passed_over = true;
      continue;
    }
    // A plain directory the request leaves out is skipped without setting passed_over; a hidden
    // one has already been caught above.
    if ((attr & kAttrDirectory) & ~s.attribute) continue;
    *buf = FindBuf{};
    buf->attribute = attr;
    buf->passed_over = s.passed_over;
    std::snprintf(buf->name, sizeof buf->name, "%s", name.c_str());
    return 0;
  }
  // At the end only this field is written; the rest of the buffer keeps what it held.
  buf->passed_over = s.passed_over;
  return kErrorNoMoreFiles;
}

std::uint16_t FakeServices::DosFindFirst(const char* pattern, std::uint16_t* handle,
                                         std::uint16_t attribute, FindBuf* buf) {
  calls.push_back(std::string("DosFindFirst ") + pattern);
  if (std::uint16_t rc = Injected("DosFindFirst", pattern)) return rc;
  Search s;
  s.dir = cur_;
  s.attribute = static_cast<std::uint8_t>(attribute);  // the must-have byte is ignored
  s.pattern = pattern;
  if (cur_ != &root_) s.names = {".", ".."};
  for (auto& c : cur_->children) s.names.push_back(c->name);
  std::uint16_t rc = Next(s, buf);
  // A search without a first match is not registered, so it takes no handle and needs no
  // DosFindClose.
  if (rc) return rc;
  // The lowest free handle, as the system hands them out; never one of the
  // values the program reserves (kNewSearchHandle, kClosedSearch).
  std::uint16_t free = 1;
  while (searches_.count(free)) ++free;
  *handle = free;
  // Stored after Next has run, so that DosFindNext goes on behind the first match.
  searches_[*handle] = s;
  return 0;
}

std::uint16_t FakeServices::DosFindNext(std::uint16_t handle, FindBuf* buf) {
  auto it = searches_.find(handle);
  if (it == searches_.end()) return kErrorInvalidHandle;
  // The key is the searched directory's bare name, which is "" for the root.
  if (std::uint16_t rc = Injected("DosFindNext", it->second.dir->name)) return rc;
  return Next(it->second, buf);
}

std::uint16_t FakeServices::DosFindClose(std::uint16_t handle) {
  return searches_.erase(handle) ? 0 : kErrorInvalidHandle;
}

std::uint16_t FakeServices::DosDelete(const char* name) {
  calls.push_back(std::string("DosDelete ") + name);
  if (std::uint16_t rc = Injected("DosDelete", name)) return rc;
  for (auto it = cur_->children.begin(); it != cur_->children.end(); ++it) {
    if ((*it)->name != name) continue;
    // Any one of these bits refuses the deletion and leaves the entry in place.
    if ((*it)->attribute & (kAttrDirectory | kAttrReadOnly | kAttrHidden | kAttrSystem))
      return kErrorAccessDenied;
    cur_->children.erase(it);
    return 0;
  }
  return kErrorFileNotFound;
}

std::uint16_t FakeServices::DosChDir(const char* path) {
  calls.push_back(std::string("DosChDir ") + path);
  if (std::uint16_t rc = Injected("DosChDir", path)) return rc;
  if (!std::strcmp(path, "..")) {
    if (cur_ == &root_) return kErrorPathNotFound;
    cur_ = cur_->parent;
    return 0;
  }
  // The whole argument is taken as one name, so a path such as "A\B" does not lead two levels
  // down.
  Node* n = Child(cur_, path);
  if (!n || !(n->attribute & kAttrDirectory)) return kErrorPathNotFound;
  cur_ = n;
  return 0;
}

// The path is read from the root with or without a leading separator, wherever cur_ stands.
std::uint16_t FakeServices::DosRmDir(const char* path) {
  calls.push_back(std::string("DosRmDir ") + path);
  std::vector<std::string> parts = SplitPath(path, '\\');
  if (parts.empty()) return kErrorPathNotFound;
  if (std::uint16_t rc = Injected("DosRmDir", parts.back())) return rc;
  Node* parent = &root_;
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    parent = Child(parent, parts[i]);
    if (!parent) return kErrorPathNotFound;
  }
  for (auto it = parent->children.begin(); it != parent->children.end(); ++it) {
    if ((*it)->name != parts.back()) continue;
    // Together with the emptiness test below, this keeps cur_ valid: neither the current directory
    // nor one above it can be erased.
    if (it->get() == cur_) return kErrorCurrentDirectory;
    if (!((*it)->attribute & kAttrDirectory) || !(*it)->children.empty()) return kErrorAccessDenied;
    parent->children.erase(it);
    return 0;
  }
  return kErrorPathNotFound;
}

std::uint16_t FakeServices::DosQCurDir(std::uint16_t, char* buf, std::size_t room) {
  if (std::uint16_t rc = Injected("DosQCurDir", cur_->name)) return rc;
  std::string p = PathOf(cur_);
  // The terminating NUL needs room too: "WORK\A" has 6 characters and takes 7.
  if (p.size() + 1 > room) return kErrorBufferOverflow;
  std::memcpy(buf, p.c_str(), p.size() + 1);
  return 0;
}

std::uint16_t FakeServices::DosWrite(std::uint16_t handle, const char* text, std::size_t length) {
  if (handle == kStdOut)
    out.append(text, length);
  else if (handle == kStdErr)
    err.append(text, length);
  else if (open_files_.count(handle))
    files[open_files_[handle]].append(text, length);
  else
    return kErrorInvalidHandle;
  return 0;
}

// An empty queue is the end of input and fails. A line longer than `room` is cut and its rest is
// lost, and no NUL is added, so the caller must go by `length`.
std::uint16_t FakeServices::KbdStringIn(char* buf, std::size_t room, std::size_t* length) {
  if (keyboard.empty()) return kErrorGenFailure;
  std::string line = keyboard.front();
  keyboard.pop_front();
  *length = std::min(line.size(), room);
  std::memcpy(buf, line.data(), *length);
  return 0;
}

// The handler is only stored; a test that wants a break calls it through break_handler.
std::uint16_t FakeServices::DosSetSigHandler(SignalHandler handler) {
  break_handler = handler;
  return 0;
}

std::uint16_t FakeServices::DosOpen(const char* name, std::uint16_t* handle) {
  std::string p = PathOf(cur_);
  p = p.empty() ? name : p + "\\" + name;
  if (std::uint16_t rc = Injected("DosOpen", name)) return rc;
  // Creates the file or empties an existing one. An injected failure returns before this, so the
  // old contents survive it.
  files[p].clear();
  std::uint16_t free = kFirstFileHandle;
  while (open_files_.count(free)) ++free;
  *handle = free;
  open_files_[*handle] = p;
  return 0;
}

std::uint16_t FakeServices::DosClose(std::uint16_t handle) {
  // Only the handle goes; the text written stays in `files`.
  return open_files_.erase(handle) ? 0 : kErrorInvalidHandle;
}

std::uint16_t FakeServices::DosGetModName(char* buf, std::size_t room) {
  if (module_name.size() + 1 > room) return kErrorBufferOverflow;
  std::memcpy(buf, module_name.c_str(), module_name.size() + 1);
  return 0;
}

// Throwing unwinds the program's frames up to ExitCodeOf, which turns the exception into the exit
// code.
void FakeServices::DosExit(std::uint8_t code) { throw ExitCalled{code}; }

void FakeServices::PurgeAhead(const std::uint16_t* handles, std::size_t count) {
  std::string call = "PurgeAhead";
  for (std::size_t i = 0; i < count; ++i) {
    const auto s = searches_.find(handles[i]);
    // An unknown handle is logged as "?", and a search in the root as a lone "\".
    call += s == searches_.end() ? std::string(" ?") : " \\" + PathOf(s->second.dir);
  }
  calls.push_back(call);
}

}  // namespace os2::stand_in
