// Closing behind through the layer (the closer itself is the host
// library's: tests/host/closing_behind_test.cpp): the removed name is gone
// at once, and every descriptor handed over is closed in the end.
#include "host/closing_behind.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "harness/tree.h"
#include "layer_fixture.h"

namespace dos {
namespace {

// The walk's removals through the layer: each name is gone when its call
// returns, whatever waits to be closed, and once the closing is finished
// the layer holds no more than before it went down.
TEST_F(LinuxLayer, WhatTheWalkRemovesIsGoneAtOnceAndClosedBehind) {
  const std::string w = tmp_ / "WORK";
  harness::MakeTree(w, {"D/E/F=data", "D/E/G=more", "D/K/x"});
  auto& l = Start("WORK", {"PURGDIR_THREADS=4"});
  ASSERT_TRUE(l.closer().Holds());
  const int before = harness::OpenDescriptorCount();
  ASSERT_EQ(l.ChangeDirectory("D"), 0);
  ASSERT_EQ(l.ChangeDirectory("E"), 0);
  EXPECT_EQ(l.DeleteFile("F"), 0);
  EXPECT_FALSE(harness::Exists(w + "/D/E/F"));
  // Listed by a search first, as the walk deletes.
  SearchRecord r;
  ASSERT_EQ(l.FindFirst("*.*", 0, SearchDetail::Attributes, r), 0);
  ASSERT_STREQ(r.name, "G");
  EXPECT_EQ(l.DeleteFile("G"), 0);
  EXPECT_FALSE(harness::Exists(w + "/D/E/G"));
  EXPECT_EQ(l.FindNext(r), kNoMoreFiles);
  ASSERT_EQ(l.ChangeDirectory(".."), 0);
  EXPECT_EQ(l.RemoveDirectory("C:\\WORK\\D\\E"), 0);
  EXPECT_FALSE(harness::Exists(w + "/D/E"));
  // A directory left that stays is closed when the walk goes down again.
  ASSERT_EQ(l.ChangeDirectory("K"), 0);
  ASSERT_EQ(l.ChangeDirectory(".."), 0);
  EXPECT_EQ(l.RemoveDirectory("C:\\WORK\\D\\K"), kAccessDenied);
  ASSERT_EQ(l.ChangeDirectory("K"), 0);
  EXPECT_EQ(l.DeleteFile("x"), 0);
  ASSERT_EQ(l.ChangeDirectory(".."), 0);
  EXPECT_EQ(l.RemoveDirectory("C:\\WORK\\D\\K"), 0);
  ASSERT_EQ(l.ChangeDirectory(".."), 0);
  EXPECT_EQ(l.RemoveDirectory("C:\\WORK\\D"), 0);
  l.closer().Finish();
  EXPECT_EQ(harness::OpenDescriptorCount(), before);
  EXPECT_EQ(harness::Snapshot(w), std::vector<std::string>{});
}

}  // namespace
}  // namespace dos
