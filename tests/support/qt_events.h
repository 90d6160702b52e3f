#pragma once
// Waiting in a Qt test: the event loop keeps turning meanwhile, so that queued signals,
// timers and the windows' own work go on as they would in the program.

#include <chrono>
#include <functional>

namespace vantrel::testing {

// Runs the events until `condition` holds or `timeout` has passed; whether it held.
bool RunEventsUntil(const std::function<bool()>& condition,
                    std::chrono::milliseconds timeout = std::chrono::seconds(60));

// Runs the events for `span`, as a modal dialog does while the user thinks.
void KeepEventsGoingFor(std::chrono::milliseconds span);

}  // namespace vantrel::testing
