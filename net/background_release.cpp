#include "net/background_release.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

namespace vantrel {
namespace {

constexpr std::size_t kLargeBytes = 1024 * 1024;

// One thread that frees what it is handed, in order; it finishes the queue and ends when
// the program exits.
class Releaser {
 public:
  Releaser() : thread_([this] { Run(); }) {}
  ~Releaser() {
    {
      const std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_one();
    thread_.join();
  }
  Releaser(const Releaser&) = delete;
  Releaser& operator=(const Releaser&) = delete;

  void Hand(Bytes bytes) {
    {
      const std::lock_guard lock(mutex_);
      queue_.push_back(std::move(bytes));
    }
    wake_.notify_one();
  }

 private:
  void Run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) return;
      Bytes freed = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      freed = Bytes();
      lock.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Bytes> queue_;
  bool stopping_ = false;
  std::thread thread_;  // last: starts once everything it uses exists
};

}  // namespace

void ReleaseInBackground(Bytes& bytes) {
  if (bytes.capacity() < kLargeBytes) {
    bytes = Bytes();
    return;
  }
  static Releaser releaser;
  releaser.Hand(std::exchange(bytes, Bytes()));
}

}  // namespace vantrel
