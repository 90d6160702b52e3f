/*
 * Runs the queued jobs one at a time, in order, on a single worker thread: run() appends under the
 * mutex and wakes the loop, and the loop runs each work outside the lock, then hands its then to
 * post_.
 */
#include "download/disk_thread.h"

namespace vantrel {

DiskThread::DiskThread(Post post) : post_(std::move(post)), thread_([this] { loop(); }) {}

DiskThread::~DiskThread() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_one();
  thread_.join();
}

void DiskThread::run(std::function<void()> work, std::function<void()> then) {
  {
    std::lock_guard lock(mutex_);
    jobs_.emplace_back(std::move(work), std::move(then));
  }
  wake_.notify_one();
}

void DiskThread::loop() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return !jobs_.empty() || stopping_; });
    // The loop ends only once the queue is empty, so jobs queued before destruction still run.
    if (jobs_.empty()) return;
    auto [work, then] = std::move(jobs_.front());
    jobs_.pop_front();
    lock.unlock();
    work();
    post_(std::move(then));
    lock.lock();
  }
}

}  // namespace vantrel
