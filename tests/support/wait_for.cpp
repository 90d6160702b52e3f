/*
 * Polls a condition until it holds or a steady-clock deadline passes. Between checks it sleeps 5
 * ms, unless the caller gives its own step.
 */
#include "tests/support/wait_for.h"

#include <thread>

namespace vantrel::testing {

bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
  return WaitFor(condition, timeout, [] { std::this_thread::sleep_for(std::chrono::milliseconds(5)); });
}

bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds timeout,
             const std::function<void()>& meanwhile) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    // The deadline is tested only after a failed check, so a zero timeout still checks once.
    if (std::chrono::steady_clock::now() >= deadline) return false;
    meanwhile();
  }
  return true;
}

}  // namespace vantrel::testing
