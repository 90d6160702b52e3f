#include "tests/support/qt_events.h"

#include <QCoreApplication>
#include <QThread>

#include "tests/support/wait_for.h"

namespace vantrel::testing {
namespace {

void RunEventsOnce() {
  QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  QThread::msleep(5);  // with no events waiting, a pause rather than a busy loop
}

}  // namespace

bool RunEventsUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
  return WaitFor(condition, timeout, RunEventsOnce);
}

void KeepEventsGoingFor(std::chrono::milliseconds span) {
  WaitFor([] { return false; }, span, RunEventsOnce);
}

}  // namespace vantrel::testing
