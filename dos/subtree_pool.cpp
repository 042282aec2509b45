#include "dos/subtree_pool.h"

#include <algorithm>
#include <utility>

namespace dos {

SubtreePool::SubtreePool(ThreadServices& threads, unsigned workers, Runner run)
    : threads_services_(threads), run_(run), room_(workers), wanted_(workers) {
  threads_.reserve(workers);
}

// Under the lock: a worker more is started when a subtree waits that no
// idle worker will take, until `wanted_` run or the layer gives no more.
void SubtreePool::StartWorkerIfNeeded(std::unique_lock<std::mutex>& lock) {
  if (!may_start_ || idle_workers_ >= queue_.size() || threads_.size() + starting_ >= wanted_)
    return;
  ++live_workers_;  // counted before it runs, so that the queue stays open
  ++starting_;
  lock.unlock();
  std::unique_ptr<WalkThread> t =
      threads_services_.StartThread([this] { Work(threads_services_); });
  lock.lock();
  --starting_;
  if (t) {
    threads_.push_back(std::move(t));
    return;
  }
  // No thread to be had now: one worker fewer, and no more are asked for;
  // with none the queue takes nothing more.
  --live_workers_;
  may_start_ = false;
}

SubtreePool::~SubtreePool() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ending_ = true;
  }
  queued_.notify_all();
  // Joined outside the lock, which the ending workers take.
  std::vector<std::unique_ptr<WalkThread>> threads;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    threads.swap(threads_);
  }
  threads.clear();
}

void SubtreePool::Work(ThreadServices& threads) {
  if (!threads.EnterWorkerThread()) {
    std::lock_guard<std::mutex> lock(mutex_);
    --live_workers_;
    return;
  }
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    ++idle_workers_;
    queued_.wait(lock, [this] { return ending_ || !queue_.empty(); });
    --idle_workers_;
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
  return (live_workers_ > 0 || may_start_) && queue_.size() < room_;
}

bool SubtreePool::Offer(std::shared_ptr<Subtree> subtree) {
  {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!(live_workers_ > 0 || may_start_) || queue_.size() >= room_) return false;
    queue_.push_back(std::move(subtree));
    StartWorkerIfNeeded(lock);
  }
  queued_.notify_one();
  return true;
}

bool SubtreePool::TakeBack(const Subtree& subtree) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = std::find_if(queue_.begin(), queue_.end(),
                         [&](const std::shared_ptr<Subtree>& s) { return s.get() == &subtree; });
  // A thread has started it already: the caller must Wait for the result.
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
