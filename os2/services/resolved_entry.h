// The one resolver of the layer's entry operations: a service's name of an
// entry becomes the descriptor of the directory that holds it and the
// entry's name in that directory.
//
// Services reach only entries of the current directory, so the directory is
// the current one, whose descriptor the resolver borrows (and which the
// process's working directory follows). What the resolver opens of the
// entry itself it closes when it goes, unless the caller takes it.
#pragma once

#include <sys/stat.h>

#include <optional>
#include <string>

#include "host/closing_behind.h"
#include "os2/services/services.h"

namespace os2::linux_layer {

class ResolvedEntry {
 public:
  // `name` must be a plain name (3, path not found, otherwise).
  ResolvedEntry(int directory, std::string name);
  ~ResolvedEntry();
  ResolvedEntry(const ResolvedEntry&) = delete;
  ResolvedEntry& operator=(const ResolvedEntry&) = delete;

  // 0 when the name was resolved; the other calls are for that case only.
  Error error() const { return error_; }
  const std::string& name() const { return name_; }

  // The entry itself, not what a symbolic link points to.
  Error Stat(struct stat* st) const;
  // Its attribute record, if it has one this layer knows.
  std::optional<std::uint8_t> Record() const;
  // unlinkat with `flags` (AT_REMOVEDIR for a directory).
  Error Remove(int flags) const;
  // A file's unlinkat; one whose removal `frees` blocks is closed behind
  // by `closer`, if any (host/closing_behind.h).
  Error RemoveFile(host::DescriptorCloser* closer, bool frees) const;

  // Opens the entry; it stays open as descriptor() until taken or until
  // the resolver goes.
  Error Open(int flags, mode_t mode = 0);
  int descriptor() const { return fd_; }
  int Take();

 private:
  int directory_;
  std::string name_;
  Error error_ = kNoError;
  int fd_ = -1;
};

}  // namespace os2::linux_layer
