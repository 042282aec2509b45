#include "dos/services/errors.h"

#include <cerrno>

#include "dos/services/remains.h"

namespace dos {
Error ErrorFromErrno(int host_errno) {
  remains::SawHostErrno(host_errno);
  switch (host_errno) {
    case 0: return kOk;
    case ENOENT: return kFileNotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP: return kPathNotFound;
    case EMFILE:
    case ENFILE: return kTooManyOpenFiles;
    case EACCES:
    case EPERM:
    case ENOTEMPTY:
    case EEXIST: return kAccessDenied;
    case EBADF: return kInvalidHandle;
    case EBUSY: return kCurrentDirectory;
    case EXDEV: return kNotSameDevice;
    case EROFS: return kCriticalBase + 0;  // write-protected
    case ENXIO:
    case ENODEV: return kCriticalBase + 1;     // unknown unit
    case ENOMEDIUM: return kCriticalBase + 2;  // drive not ready
    case EIO: return kCriticalBase + 12;       // general failure
    case ENOSPC:
    case EFBIG:
    case EDQUOT: return kDiskWriteError;
    default: return kAccessDenied;
  }
}

}  // namespace dos
