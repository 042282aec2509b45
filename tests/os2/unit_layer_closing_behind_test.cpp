// Closing behind through the layer (the closer itself is the host
// library's: tests/host/closing_behind_test.cpp): the removed name is gone
// at once, and every descriptor handed over is closed in the end.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "harness/tree.h"
#include "host/closing_behind.h"
#include "tests/os2/real_layer.h"

namespace os2::linux_layer {
namespace {

// The walk's removals through the layer: each name is gone when its call
// returns, whatever waits to be closed, and once the closing is finished
// the layer holds no more than before it went down.
class ClosingLayer : public layer_test::RealLayer {};

TEST_F(ClosingLayer, WhatTheWalkRemovesIsGoneAtOnceAndClosedBehind) {
  const std::string w = drive_ / "WORK";
  harness::MakeTree(w, {"D/E/F=data", "D/E/G=more", "D/K/x"});
  ASSERT_EQ(::chdir(w.c_str()), 0);
  layer_ = std::make_unique<LinuxServices>(
      layer_test::kArgv,
      std::vector<std::string>{"PURGDIR_ROOT=" + drive_.path(), "PURGDIR_THREADS=4"});
  LinuxServices& l = *layer_;
  ASSERT_TRUE(l.closer().Holds());
  const int before = harness::OpenDescriptorCount();
  ASSERT_EQ(l.DosChDir("D"), 0);
  ASSERT_EQ(l.DosChDir("E"), 0);
  EXPECT_EQ(l.DosDelete("F"), 0);
  EXPECT_FALSE(harness::Exists(w + "/D/E/F"));
  // Listed by a search first, as the walk deletes.
  EXPECT_EQ(List("*", 0x00), std::vector<std::string>{"G"});
  EXPECT_EQ(l.DosDelete("G"), 0);
  EXPECT_FALSE(harness::Exists(w + "/D/E/G"));
  ASSERT_EQ(l.DosChDir(".."), 0);
  EXPECT_EQ(l.DosRmDir("E"), 0);
  EXPECT_FALSE(harness::Exists(w + "/D/E"));
  // A directory left that stays is closed when the walk goes down again.
  ASSERT_EQ(l.DosChDir("K"), 0);
  ASSERT_EQ(l.DosChDir(".."), 0);
  EXPECT_NE(l.DosRmDir("K"), 0);
  ASSERT_EQ(l.DosChDir("K"), 0);
  EXPECT_EQ(l.DosDelete("x"), 0);
  ASSERT_EQ(l.DosChDir(".."), 0);
  EXPECT_EQ(l.DosRmDir("K"), 0);
  ASSERT_EQ(l.DosChDir(".."), 0);
  EXPECT_EQ(l.DosRmDir("D"), 0);
  l.closer().Finish();
  EXPECT_EQ(harness::OpenDescriptorCount(), before);
  EXPECT_EQ(harness::Snapshot(w), std::vector<std::string>{});
}

}  // namespace
}  // namespace os2::linux_layer
