#include "net/event_pump.h"

#include <utility>

namespace vantrel {
namespace {

// Process-wide by nature: there is one window event loop.
EventPump& InstalledPump() {
  static EventPump pump;
  return pump;
}

}  // namespace

void InstallEventPump(EventPump pump) {
  InstalledPump() = std::move(pump);
}

bool RunPendingEvents() {
  // Copy, so a pump that installs another while it runs stays alive until it returns.
  const EventPump pump = InstalledPump();
  return pump ? pump() : true;
}

}  // namespace vantrel
