// The one place where host error numbers become DOS error numbers.
#pragma once

#include "dos/services/services.h"

namespace dos {

// The DOS error number for a failed host call's errno. Critical errors of
// the device (write-protected, unknown unit, not ready, general failure)
// come out as 150 plus their critical-error code; a file that cannot take
// the bytes written (no space, too big, over quota) as 101.
Error ErrorFromErrno(int host_errno);

}  // namespace dos
