// The attribute record that both layers read: its two forms, and the
// attribute byte made of it and the host's mode and kind.
#include "host/attribute_record.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>

#include "harness/tree.h"

namespace host {
namespace {

// Samba's binary record: byte 0 is 0, the version at offset 2, the
// attributes (little-endian) at offset 8 (version 1) or 12 (versions 2-5).
std::string Binary(unsigned version, std::size_t at, unsigned attr, std::size_t size) {
  std::string r(size, '\0');
  r[2] = static_cast<char>(version);
  if (at + 4 <= size) {
    r[at] = static_cast<char>(attr & 0xFF);
    r[at + 1] = static_cast<char>((attr >> 8) & 0xFF);
  }
  return r;
}

TEST(DecodeAttributeRecord, ReadsTextAndBinaryRecordsAndRejectsOthers) {
  constexpr int kNone = -1;
  const struct {
    std::string record;
    int expected;  // the low byte, or kNone
  } table[] = {
      {"0x20", 0x20},
      {"0x22", 0x22},
      {"0x2", 0x02},
      {"0X7", 0x07},
      {std::string("0x3\0junk", 8), 0x03},  // stops at the NUL
      {std::string("0x22\0junk", 9), 0x22},
      {"0x", kNone},  // no digit: no record
      {std::string("0x\0"
                   "20",
                   5),
       kNone},
      {"0x10", 0x10},          // the byte as it is; EntryAttributes keeps what counts
      {"0x826", 0x26},         // bits beyond the byte are not attributes
      {"0x1234567826", 0x26},  // however many digits come before
      {"0xZZ", kNone},
      {"0x2G", kNone},
      {"20", kNone},
      {"", kNone},
      {Binary(1, 8, 0x06, 16), 0x06},
      {Binary(2, 12, 0x21, 16), 0x21},
      {Binary(3, 12, 0x21, 24), 0x21},
      {Binary(5, 12, 0x02, 16), 0x02},
      {Binary(3, 12, 0x0102, 16), 0x02},  // the word's low byte
      {Binary(3, 12, 0x02, 14), kNone},   // cut short
      {Binary(6, 12, 0x02, 24), kNone},   // unknown version
      {Binary(0, 8, 0x02, 24), kNone},
  };
  for (const auto& row : table) {
    std::optional<std::uint8_t> got = DecodeAttributeRecord(row.record.data(), row.record.size());
    EXPECT_EQ(got ? int{*got} : kNone, row.expected)
        << "record of " << row.record.size() << " bytes";
  }
}

TEST(EntryAttributes, CombinesModeRecordAndKind) {
  const struct {
    bool is_directory;
    unsigned mode;
    std::optional<std::uint8_t> record;
    int expected;
  } table[] = {
      {false, 0644, std::nullopt, 0x20},  // no record: archive
      {true, 0755, std::nullopt, 0x10},   // a directory: nothing more
      {false, 0444, std::nullopt, 0x21},  // no write bit: read-only
      {true, 0555, std::nullopt, 0x10},   // a directory's mode adds nothing
      {true, 0555, 0x01, 0x11},           // its record alone tells
      {false, 0200, 0x00, 0x00},          // any write bit will do
      {false, 0200, 0x06, 0x06},
      {false, 0644, 0x01, 0x01},
      {false, 0664, 0x01, 0x01},
      {true, 0755, 0x06, 0x16},
      {true, 0755, 0x12, 0x12},
      {false, 0644, 0x10, 0x00},  // the directory bit comes from the host, not the record
      {true, 0755, 0x00, 0x10},
      {false, 0644, 0x08, 0x00},  // no volume labels
      {false, 0644, 0xE7, 0x27},  // nor bits above archive
  };
  for (const auto& row : table)
    EXPECT_EQ(EntryAttributes(row.is_directory, row.mode, row.record), row.expected)
        << (row.is_directory ? "directory " : "file ") << std::oct << row.mode;
}

// The record is read where the entry lies, by the name alone in the
// working directory and through the directory's descriptor elsewhere; one
// too long for the reader counts as none, and a link's target is never read.
TEST(ReadAttributeRecord, ReadsTheEntrysOwnRecordFromEitherPlace) {
  harness::TempDir tmp;
  const std::string d = tmp.path();
  harness::MakeTree(d, {"HIDDEN", "LONG", "PLAIN", "LINK->HIDDEN"});
  if (::setxattr((d + "/HIDDEN").c_str(), kAttributeRecordName, "0x2", 3, 0) != 0)
    GTEST_SKIP() << "no user extended attributes here: " << std::strerror(errno);
  const std::string long_record = "0x" + std::string(300, '0') + "4";
  ASSERT_EQ(::setxattr((d + "/LONG").c_str(), kAttributeRecordName, long_record.data(),
                       long_record.size(), 0),
            0);
  const int dir_fd = ::open(d.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(dir_fd, 0);
  const std::filesystem::path before = std::filesystem::current_path();
  const struct {
    const char* name;
    std::optional<std::uint8_t> record;
  } table[] = {{"HIDDEN", 0x02},
               {"LONG", std::nullopt},
               {"PLAIN", std::nullopt},
               {"LINK", std::nullopt},
               {"MISSING", std::nullopt}};
  for (bool in_working_directory : {false, true}) {
    if (in_working_directory) {
      ASSERT_EQ(::fchdir(dir_fd), 0);
    }
    for (const auto& row : table) {
      EXPECT_EQ(ReadAttributeRecord(dir_fd, row.name, in_working_directory), row.record)
          << row.name << (in_working_directory ? " by name" : " through the descriptor");
    }
  }
  std::filesystem::current_path(before);
  ::close(dir_fd);
}

}  // namespace
}  // namespace host
