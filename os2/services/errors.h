// The one place where host error numbers become OS/2 error numbers.
#pragma once

#include "os2/services/services.h"

namespace os2 {

// The OS/2 error number for a failed host call's errno: the numbers OS/2
// has for it where it has them (19 write protect, 21 not ready, 31 general
// failure, 112 disk full), else 5 (access denied).
Error ErrorFromErrno(int host_errno);

}  // namespace os2
