#include "sites/stop_request.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <future>

namespace vantrel {
namespace {

std::promise<void> stopAsked;

// Runs on a thread of the console's own; telling it handled keeps the process alive until
// wait() has returned and the program ends in order.
BOOL WINAPI OnConsoleControl(DWORD) {
  static std::once_flag once;
  std::call_once(once, [] { stopAsked.set_value(); });
  return TRUE;
}

}  // namespace

StopRequest::StopRequest() {
  ::SetConsoleCtrlHandler(OnConsoleControl, TRUE);
}

void StopRequest::wait() {
  stopAsked.get_future().wait();
}

}  // namespace vantrel
