#pragma once
// Waiting in a test for what another thread or process brings about.

#include <chrono>
#include <functional>

namespace vantrel::testing {

// Checks `condition` until it holds or `timeout` has passed, running `meanwhile` between
// two checks (a short sleep unless given); whether it held. The last check comes after the
// last `meanwhile`, so what came true meanwhile counts.
bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds timeout = std::chrono::seconds(60));
bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds timeout,
             const std::function<void()>& meanwhile);

}  // namespace vantrel::testing
