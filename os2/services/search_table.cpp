#include "os2/services/search_table.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include "host/attribute_record.h"
#include "os2/services/errors.h"
#include "os2/services/purge_ahead.h"

namespace os2::linux_layer {
namespace {

constexpr unsigned kHiddenSystem = kAttrHidden | kAttrSystem;

void Fill(FindBuf* buf, const char* name, bool is_directory, unsigned record_bits) {
  buf->attribute = static_cast<std::uint8_t>((is_directory ? kAttrDirectory : 0u) | record_bits);
  buf->date = buf->time = 0;
  buf->size = 0;
  std::size_t len = std::strlen(name);
  // A name too long for the buffer is cut to leave room for the final NUL.
  if (len >= kNameRoom) len = kNameRoom - 1;
  std::memcpy(buf->name, name, len);
  buf->name[len] = 0;
}

}  // namespace

SearchTable::~SearchTable() {
  // Helpers may still be using a search's descriptor, so they are stopped before the closes below.
  EndAhead();
  for (Search& s : searches_)
    if (s.fd >= 0) close(s.fd);
}

SearchTable::Search* SearchTable::Find(std::uint16_t handle) {
  // Handle 0 and handles past the table are refused before the index handle - 1 is formed.
  if (handle == 0 || handle > searches_.size() || !searches_[handle - 1u].used) return nullptr;
  return &searches_[handle - 1u];
}

Error SearchTable::NextMatch(const CurrentDirectory& current, Search& s, FindBuf* buf) {
  const Error rc = NextEntry(current, s, buf);
  // Set even when rc is an error, so that the no-more-files result also tells of entries left out.
  buf->passed_over = s.passed_over || s.listing.passed_over();
  return rc;
}

Error SearchTable::NextEntry(const CurrentDirectory& current, Search& s, FindBuf* buf) {
  const Selection& sel = s.selection;
  const bool need_record = (sel.attribute & kHiddenSystem) != kHiddenSystem;
  for (;;) {
    if (s.dots_left > 0) {
      const char* name = s.dots_left == 2 ? "." : "..";
      --s.dots_left;
      if (!(sel.attribute & kAttrDirectory)) continue;
      if (!sel.all && !Matches(sel.pattern.c_str(), name)) continue;
      Fill(buf, name, true, 0);
      return kNoError;
    }
    Error rc = kNoError;
    const ListedEntry* d = s.listing.Next(s.fd, rc);
    if (!d) return rc;
    const std::size_t place = s.served++;
    if (place < s.gone.size() && s.gone[place]) continue;  // removed ahead
    const char* name = d->d_name;
    unsigned char type = d->d_type;
    if (Unwritable(name)) s.passed_over = true;  // read past the listing's first pass
    if (!Listed(sel, name, type)) continue;
    if (type == DT_UNKNOWN) {
      struct stat st;
      if (fstatat(s.fd, name, &st, AT_SYMLINK_NOFOLLOW) < 0) continue;  // gone
      type = S_ISDIR(st.st_mode) ? DT_DIR : DT_REG;
      if (!Listed(sel, name, type)) continue;
    }
    unsigned record_bits = 0;
    if (need_record) {
      // The process stands in the current directory: its entries are named
      // by their names, those of a directory left since through the search's
      // descriptor.
      std::optional<std::uint8_t> record =
          host::ReadAttributeRecord(s.fd, name, s.directory == current.identity());
      if (record) record_bits = *record & kHiddenSystem;
      if (record_bits & ~sel.attribute) {
        s.passed_over = true;
        continue;
      }
    }
    Fill(buf, name, type == DT_DIR, record_bits);
    return kNoError;
  }
}

Error SearchTable::First(CurrentDirectory& current, const char* pattern, std::uint16_t* handle,
                         std::uint16_t request, FindBuf* buf) {
  buf->passed_over = false;
  if (std::strchr(pattern, '/') || std::strchr(pattern, '\\') || std::strchr(pattern, ':'))
    return kErrorPathNotFound;
  if (!*pattern) return kErrorFileNotFound;
  std::size_t slot = 0;
  while (slot < searches_.size() && searches_[slot].used) ++slot;
  if (slot == searches_.size()) return kErrorNoMoreSearchHandles;
  const auto slot_handle = static_cast<std::uint16_t>(slot + 1);
  Search& s = searches_[slot];
  // A mount point below the start is never read: it lists "." and ".."
  // alone, as an empty directory does.
  const bool empty = current.AtOtherMount();
  if (!empty) current.Need(S_IRUSR | S_IXUSR);
  s.fd = empty ? -1 : openat(current.fd(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (s.fd < 0 && !empty && errno == EMFILE && GiveBackHeld(current))
    s.fd = openat(current.fd(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (s.fd < 0 && !empty) return ErrorFromErrno(errno);
  s.used = true;
  s.passed_over = false;
  s.served = 0;
  s.gone.clear();
  s.directory = current.identity();
  s.selection = MakeSelection(pattern, request);
  const bool at_root = current.path().empty();  // the drive root has no "." or ".."
  Error rc = kErrorNoMoreFiles;
  if (empty) {
    const bool dots = !std::strcmp(pattern, ".") || !std::strcmp(pattern, "..");
    s.dots_left = dots ? (pattern[1] ? 1 : 2) : (HasWildcard(pattern) ? 2 : 0);
    s.listing.HoldNone();
    rc = NextMatch(current, s, buf);
  } else if (HasWildcard(pattern)) {
    s.dots_left = at_root ? 0 : 2;
    s.listing.Read(s.fd, s.selection);
    // A search for directories alone is followed by no delete: its
    // lookups would only take the places of the threads that close behind.
    const bool directories_only = s.selection.must_have & kAttrDirectory;
    if (!directories_only && s.listing.Whole() && s.listing.EntriesRead() > kAheadFrom) {
      EndAhead();
      if (ahead_.Begin(s.fd)) {
        ahead_handle_ = slot_handle;
        ahead_cursor_ = 0;
        TopUpAhead();
      }
    }
    rc = NextMatch(current, s, buf);
  } else {
    // One name: look it up instead of reading the whole directory.
    s.dots_left = 0;
    s.listing.HoldNone();
    const bool dots = !std::strcmp(pattern, ".") || !std::strcmp(pattern, "..");
    struct stat st;
    if (dots && !at_root && (s.selection.attribute & kAttrDirectory)) {
      s.dots_left = pattern[1] ? 1 : 2;
      rc = NextMatch(current, s, buf);
    } else if (!dots && fstatat(s.fd, pattern, &st, AT_SYMLINK_NOFOLLOW) == 0) {
      // A single-entry listing that the matching loop reads like any other.
      if (s.listing.HoldOne(pattern, S_ISDIR(st.st_mode))) rc = NextMatch(current, s, buf);
    }
  }
  if (rc != kNoError) {
    Close(slot_handle);
    return rc;
  }
  *handle = slot_handle;
  return kNoError;
}

Error SearchTable::Next(const CurrentDirectory& current, std::uint16_t handle, FindBuf* buf) {
  Search* s = Find(handle);
  if (!s) return kErrorInvalidHandle;
  // Handle 0 has been refused above, so it cannot match the 0 that marks an idle lookahead.
  if (handle == ahead_handle_ && ++since_top_up_ >= kTopUpEvery) TopUpAhead();
  return NextMatch(current, *s, buf);
}

Error SearchTable::Close(std::uint16_t handle) {
  Search* s = Find(handle);
  if (!s) return kErrorInvalidHandle;
  if (handle == ahead_handle_) EndAhead();
  if (s->fd >= 0) close(s->fd);
  s->fd = -1;
  s->used = false;
  s->listing.Release();
  std::vector<bool>().swap(s->gone);
  return kNoError;
}

}  // namespace os2::linux_layer

namespace os2::linux_layer {

void SearchTable::TopUpAhead() {
  since_top_up_ = 0;
  std::size_t room = ahead_.Room();
  // Small hand-overs are not worth waking the helpers for.
  if (room < host::LookupAhead::kWindow / 8) return;
  const Listing& listing = searches_[ahead_handle_ - 1u].listing;
  for (; room > 0; --room) {
    const char* name = listing.Held(ahead_cursor_);
    if (!name) break;
    ahead_.Post(name);
  }
  ahead_.Wake();
}

bool SearchTable::GiveBackHeld(CurrentDirectory& current) {
  EndAhead();
  const bool watch = ahead_.GiveBackWatch();
  const bool held = current.GiveBackHeld();
  return watch || held;
}

void SearchTable::EndAhead() {
  ahead_.End();
  ahead_handle_ = 0;
}

bool SearchTable::TakeLookedUp(const CurrentDirectory& current, const char* name,
                               host::LookedUp& out) {
  if (!ahead_handle_ || !(searches_[ahead_handle_ - 1u].directory == current.identity()))
    return false;
  return ahead_.Take(name, out);
}

void SearchTable::PurgeAhead(const CurrentDirectory& current, const std::uint16_t* handles,
                             std::size_t count, host::ThreadBudget& budget) {
  if (budget.Threads() <= 1 || count == 0) return;
  EndAhead();
  ahead_.EndHelpers();
  std::vector<ChainDirectory> chain;
  std::vector<Search*> searches;
  std::vector<std::vector<std::size_t>> places;
  // The path of each directory up the chain is its child's without the
  // last name.
  std::string path = current.path();
  for (std::size_t i = 0; i < count; ++i) {
    Search* s = Find(handles[i]);
    if (!s || s->fd < 0) break;  // nothing is known from here on
    ChainDirectory& at = chain.emplace_back();
    at.fd = s->fd;
    at.path_length = path.size();
    at.whole = s->listing.Whole();
    std::vector<std::size_t>& place = places.emplace_back();
    if (at.whole) {
      std::size_t cursor = 0, index = 0;
      for (const char* name; (name = s->listing.Held(cursor)); ++index) {
        if (index < s->served || (index < s->gone.size() && s->gone[index])) continue;
        at.names.push_back(name);
        place.push_back(index);
      }
    }
    searches.push_back(s);
    if (!at.whole) break;
    const std::size_t cut = path.rfind('\\');
    path.resize(cut == std::string::npos ? 0 : cut);
  }
  if (!chain.empty() && chain.size() < count) chain.back().whole = false;
  linux_layer::PurgeAhead(chain, current, budget, current.Closer());
  for (std::size_t level = 0; level < chain.size(); ++level) {
    Search& s = *searches[level];
    for (std::size_t i = 0; i < chain[level].names.size(); ++i) {
      if (!chain[level].removed[i]) continue;
      const std::size_t index = places[level][i];
      if (s.gone.size() <= index) s.gone.resize(index + 1);
      s.gone[index] = true;
    }
  }
}

}  // namespace os2::linux_layer
