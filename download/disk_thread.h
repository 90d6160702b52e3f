#pragma once
// The engine's disk thread: jobs one after another, each followed by its `then` posted
// back to the loop. A sync that may take seconds on a slow disk runs here, so that it
// holds up no one's bytes and commands.

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>

namespace vantrel {

class DiskThread {
 public:
  using Post = std::function<void(std::function<void()>)>;

  explicit DiskThread(Post post);
  // Finishes the jobs handed over (a hung disk holds it; a quitting program does not wait
  // past its deadline), then ends.
  ~DiskThread();
  DiskThread(const DiskThread&) = delete;
  DiskThread& operator=(const DiskThread&) = delete;

  void run(std::function<void()> work, std::function<void()> then);

 private:
  void loop();

  const Post post_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::pair<std::function<void()>, std::function<void()>>> jobs_;
  bool stopping_ = false;
  std::thread thread_;  // last: it starts once everything above is made
};

}  // namespace vantrel
