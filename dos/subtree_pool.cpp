#include "dos/subtree_pool.h"

#include <algorithm>
#include <utility>

namespace dos {

SubtreePool::SubtreePool(DosServices& services, unsigned workers, Runner run)
    : run_(run), room_(workers) {
  live_workers_ = workers;
  threads_.reserve(workers);
  for (unsigned i = 0; i < workers; ++i) {
    std::unique_ptr<WalkThread> t = services.StartThread([this, &services] { Work(services); });
    if (t) {
      threads_.push_back(std::move(t));
      continue;
    }
    // No thread to be had: one worker fewer, and with none the queue has no room.
    std::lock_guard<std::mutex> lock(mutex_);
    --live_workers_;
  }
}

SubtreePool::~SubtreePool() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ending_ = true;
  }
  queued_.notify_all();
  threads_.clear();  // each is joined
}

void SubtreePool::Work(DosServices& services) {
  if (!services.EnterWorkerThread()) {
    std::lock_guard<std::mutex> lock(mutex_);
    --live_workers_;
    return;
  }
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    queued_.wait(lock, [this] { return ending_ || !queue_.empty(); });
    if (queue_.empty()) return;  // ending, and nothing is left to walk
    std::shared_ptr<Subtree> s = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    if (Cancelled()) {
      s->cancelled = true;
    } else {
      run_(*s, *this);
    }
    // Its services go on the thread that used them.
    s->services.reset();
    lock.lock();
    s->done = true;
    done_.notify_all();
  }
}

bool SubtreePool::HasRoom() {
  std::lock_guard<std::mutex> lock(mutex_);
  return live_workers_ > 0 && queue_.size() < room_;
}

void SubtreePool::Offer(std::shared_ptr<Subtree> subtree) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    queue_.push_back(std::move(subtree));
  }
  queued_.notify_one();
}

bool SubtreePool::TakeBack(const Subtree& subtree) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = std::find_if(queue_.begin(), queue_.end(),
                         [&](const std::shared_ptr<Subtree>& s) { return s.get() == &subtree; });
  if (it == queue_.end()) return false;
  queue_.erase(it);
  return true;
}

bool SubtreePool::IsDone(const Subtree& subtree) {
  std::lock_guard<std::mutex> lock(mutex_);
  return subtree.done;
}

void SubtreePool::Wait(const Subtree& subtree) {
  std::unique_lock<std::mutex> lock(mutex_);
  done_.wait(lock, [&] { return subtree.done; });
}

}  // namespace dos
