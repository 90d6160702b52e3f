#pragma once
// Lets the window's pending events run while a transfer waits. net/ knows no GUI: the
// window installs the pump once at start.

#include <functional>

namespace vantrel {

// Runs pending events; returns false once the program is shutting down, so that a
// transfer in progress ends at once.
using EventPump = std::function<bool()>;

// Replaces the process-wide pump (an empty function restores the default, which runs
// nothing and always goes on).
void InstallEventPump(EventPump pump);

bool RunPendingEvents();

}  // namespace vantrel
