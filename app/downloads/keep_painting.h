#pragma once

#include <QCoreApplication>
#include <chrono>
#include <future>
#include <utility>

namespace vantrel {

// Runs `work` on a thread of its own and returns its result. The calling handler waits
// for it as it would for a blocking call, but the window keeps repainting meanwhile; user
// input waits until the handler is done.
template <typename Work>
auto RunKeepingWindowPainted(Work work) {
  auto result = std::async(std::launch::async, std::move(work));
  while (result.wait_for(std::chrono::milliseconds(2)) != std::future_status::ready) {
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
  }
  return result.get();
}

}  // namespace vantrel
