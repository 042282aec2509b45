// The errno mapping (the attribute record is the host library's:
// tests/host/attribute_record_test.cpp).
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "dos/services/errors.h"

namespace dos {
namespace {

// The mapping is many to one: ENOENT alone gives 2, but EACCES, ENOTEMPTY, EPIPE and EINVAL all
// give 5, so a DOS number does not lead back to one errno. Zero stays zero, which lets a caller
// test the result as a plain success flag.
TEST(ErrorFromErrno, MapsEveryHostErrorToItsDosNumber) {
  const struct {
    int host;
    Error dos;
  } table[] = {
      {0, 0},       {ENOENT, 2},   {ENOTDIR, 3},     {ENAMETOOLONG, 3}, {ELOOP, 3},
      {EMFILE, 4},  {ENFILE, 4},   {EACCES, 5},      {EPERM, 5},        {ENOTEMPTY, 5},
      {EEXIST, 5},  {EBADF, 6},    {EBUSY, 16},      {EXDEV, 17},       {EROFS, 150},
      {ENXIO, 151}, {ENODEV, 151}, {ENOMEDIUM, 152}, {EIO, 162},        {ENOSPC, 101},
      {EFBIG, 101}, {EDQUOT, 101}, {EPIPE, 5},       {EINVAL, 5},       {ETXTBSY, 5},
  };
  for (const auto& row : table)
    EXPECT_EQ(ErrorFromErrno(row.host), row.dos) << "errno " << row.host;
}

}  // namespace
}  // namespace dos
