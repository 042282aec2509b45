// A counter in memory shared with a process the test forks: the other
// process counts what it did, and the test reads how much of it fell while
// a run went on.
#pragma once

#include <sys/mman.h>

#include <atomic>
#include <new>

#include "harness/tree.h"

namespace hostile {

struct SharedCount {
  std::atomic<unsigned long>* value;
  SharedCount() {
    void* at =
        mmap(nullptr, sizeof *value, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (at == MAP_FAILED) throw harness::FixtureError("mmap");
    value = new (at) std::atomic<unsigned long>(0);
  }
  ~SharedCount() { munmap(value, sizeof *value); }
  SharedCount(const SharedCount&) = delete;
  SharedCount& operator=(const SharedCount&) = delete;
  void Add() { value->fetch_add(1, std::memory_order_relaxed); }
  unsigned long Now() const { return value->load(std::memory_order_relaxed); }
};

}  // namespace hostile
