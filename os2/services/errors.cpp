/*
 * Maps a host errno to the OS/2 number that callers return, and leaves the errno itself with
 * remains, where FailureNotes::After picks it up.
 */
#include "os2/services/errors.h"

#include <cerrno>

#include "dos/services/remains.h"

namespace os2 {

Error ErrorFromErrno(int host_errno) {
  // Recorded before the mapping, which loses detail: ENOSPC, EFBIG and EDQUOT all come out as
  // kErrorDiskFull, so the number alone could not name the cause.
  remains::SawHostErrno(host_errno);
  switch (host_errno) {
    case 0: return kNoError;
    case ENOENT: return kErrorFileNotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP: return kErrorPathNotFound;
    case EMFILE:
    case ENFILE: return kErrorTooManyOpenFiles;
    case EBADF: return kErrorInvalidHandle;
    case EBUSY: return kErrorCurrentDirectory;
    case EXDEV: return kErrorNotSameDevice;
    case EROFS: return kErrorWriteProtect;
    case ENXIO:
    case ENODEV: return kErrorBadUnit;
    case ENOMEDIUM: return kErrorNotReady;
    case EIO: return kErrorGenFailure;
    case ENOSPC:
    case EFBIG:
    case EDQUOT: return kErrorDiskFull;
    default:  // EACCES, EPERM, ENOTEMPTY, EEXIST, EISDIR and the rest
      return kErrorAccessDenied;
  }
}

}  // namespace os2
