// The errno mapping and the decoding of the attribute record.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "dos/services/attributes.h"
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

// Pointer and length go in separately, so a record with NUL bytes inside reaches the decoder
// whole.
std::optional<std::uint8_t> Decode(const std::string& bytes) {
  return DecodeAttributeRecord(bytes.data(), bytes.size());
}

// Builds a zeroed record of `at` + 4 bytes with the version in byte 2 and the attribute in the
// lowest byte of a four-byte field at `at`. Samba(1, 8, 0x06) is 12 bytes long, Samba(2, 12, 0x21)
// 16.
std::string Samba(unsigned version, std::size_t at, std::uint8_t attr) {
  std::string r(at + 4, '\0');
  r[2] = static_cast<char>(version);
  r[at] = static_cast<char>(attr);
  return r;
}

TEST(DecodeAttributeRecord, ReadsTextAndSambaBinaryForms) {
  const struct {
    std::string record;
    std::optional<std::uint8_t> attr;
  } table[] = {
      {"0x20", 0x20},
      {"0x2", 0x02},
      {std::string("0x22\0junk", 9), 0x22},  // stops at the NUL
      {"0X7", 0x07},
      {"0x", std::nullopt},
      {"0xZZ", std::nullopt},
      {"20", std::nullopt},
      {Samba(1, 8, 0x06), 0x06},
      {Samba(2, 12, 0x21), 0x21},
      {Samba(5, 12, 0x02), 0x02},
      {Samba(6, 12, 0x02), std::nullopt},
      {Samba(3, 12, 0x02).substr(0, 14), std::nullopt},  // cut short
      {"", std::nullopt},
  };
  // The size stands in for the record in a failure message, as the binary rows hold NULs. The row
  // cut to 14 bytes still has its attribute byte at 12, but not the whole field, so it decodes to
  // nothing.
  for (const auto& row : table) EXPECT_EQ(Decode(row.record), row.attr) << row.record.size();
}

TEST(EntryAttributes, CombinesModeWriteBitsWithTheRecord) {
  EXPECT_EQ(EntryAttributes(false, 0644, std::nullopt), 0x20);       // no record: archive
  EXPECT_EQ(EntryAttributes(true, 0755, std::nullopt), 0x10);        // directories: nothing
  EXPECT_EQ(EntryAttributes(false, 0444, std::nullopt), 0x21);       // no write bit: read-only
  EXPECT_EQ(EntryAttributes(true, 0555, std::nullopt), 0x10);        // a directory's mode: nothing
  EXPECT_EQ(EntryAttributes(true, 0555, std::uint8_t{0x01}), 0x11);  // its record alone tells
  // One write bit is enough to keep a file from being read-only, and a record replaces the default
  // archive bit: 0x06, not 0x26.
  EXPECT_EQ(EntryAttributes(false, 0200, std::uint8_t{0x06}), 0x06);
  EXPECT_EQ(EntryAttributes(false, 0664, std::uint8_t{0x01}), 0x01);
  EXPECT_EQ(EntryAttributes(true, 0755, std::uint8_t{0x12}), 0x12);
}

}  // namespace
}  // namespace dos
