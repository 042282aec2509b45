#include "os2/services/lookup_at_use.h"

#include <fcntl.h>
#include <sys/stat.h>

#include "os2/services/attribute_lookup.h"

namespace os2::linux_layer {
namespace {

// Nothing has reached the inode since `then`: a change of mode, owner,
// names, data or attribute record moves its change time.
bool Unchanged(const struct stat& then, const struct stat& now) {
  return then.st_dev == now.st_dev && then.st_ino == now.st_ino && then.st_mode == now.st_mode &&
         then.st_nlink == now.st_nlink && then.st_size == now.st_size &&
         then.st_uid == now.st_uid && then.st_ctim.tv_sec == now.st_ctim.tv_sec &&
         then.st_ctim.tv_nsec == now.st_ctim.tv_nsec;
}

}  // namespace

bool ConfirmAtUse(int dir_fd, const char* name, bool in_current_directory, LookedUp& looked) {
  struct stat now;
  if (::fstatat(dir_fd, name, &now, AT_SYMLINK_NOFOLLOW) != 0) return false;
  // A file of other names may have been changed through one of them in the
  // moment the change time does not tell apart.
  const bool record_holds =
      Unchanged(looked.st, now) && (S_ISDIR(now.st_mode) || now.st_nlink == 1);
  if (!record_holds) looked.record = LookUpRecord(dir_fd, in_current_directory, name);
  looked.st = now;
  return true;
}

}  // namespace os2::linux_layer
