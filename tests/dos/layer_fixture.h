// The fixture of the layer's tests: a real layer whose drive C: is a fresh
// temporary directory.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "dos/services/linux_services.h"
#include "harness/tree.h"

namespace dos {

// Why a test of the attribute record does not run here.
inline constexpr const char* kNeedsUserXattrs =
    "the attribute record needs user extended attributes, which this file system does not keep";

// A layer whose drive C: is a fresh temporary directory, started in C:\WORK.
class LinuxLayer : public ::testing::Test {
 protected:
  void SetUp() override {
    harness::MakeDir(tmp_ / "WORK");
    char* old = ::getcwd(nullptr, 0);
    old_cwd_ = old;
    std::free(old);
  }
  void TearDown() override {
    layer_.reset();
    if (!old_cwd_.empty()) {
      EXPECT_EQ(::chdir(old_cwd_.c_str()), 0);
    }
  }
  // Whether the file system of the drive keeps user extended attributes,
  // where the attribute record lives.
  bool UserXattrs() const { return harness::SupportsUserXattr(tmp_.path()); }
  // `environment` comes after PURGDIR_ROOT.
  LinuxServices& Start(const std::string& rel = "WORK",
                       const std::vector<std::string>& environment = {}) {
    EXPECT_EQ(::chdir((tmp_ / rel).c_str()), 0);
    std::vector<std::string> given{"PURGDIR_ROOT=" + tmp_.path()};
    for (const std::string& entry : environment) given.push_back(entry);
    layer_ =
        std::make_unique<LinuxServices>(std::vector<std::string>{"purgdir-dos"}, std::move(given));
    EXPECT_EQ(layer_->StartRefusal(), "");
    return *layer_;
  }
  // name -> attribute byte of every entry a search lists, in its order.
  std::vector<std::pair<std::string, int>> List(std::uint8_t mask,
                                                SearchDetail d = SearchDetail::Full) {
    std::vector<std::pair<std::string, int>> out;
    SearchRecord r;
    for (Error e = layer_->FindFirst("*.*", mask, d, r); !e; e = layer_->FindNext(r))
      out.emplace_back(r.name, r.attribute);
    return out;
  }
  static std::vector<std::string> Names(const std::vector<std::pair<std::string, int>>& l) {
    std::vector<std::string> n;
    for (const auto& e : l) n.push_back(e.first);
    return n;
  }
  harness::TempDir tmp_;
  std::string old_cwd_;
  std::unique_ptr<LinuxServices> layer_;
};

}  // namespace dos
