#include "app/desktop/sleep_keeper_windows.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <memory>

#include "app/desktop/windows_desktop_calls_windows.h"
#include "app/downloads/download_list.h"
#include "app/downloads/overall_progress.h"

namespace vantrel {
namespace {

// Windows gives a window about two seconds to answer the suspend before it sleeps anyway.
constexpr int kLongestSuspendWaitMs = 1500;

}  // namespace

SleepKeeper::SleepKeeper(DownloadList* list, QObject* parent) : QObject(parent), list_(list) {
  DownloadListModel* model = list_->model();
  connect(model, &QAbstractItemModel::dataChanged, this, &SleepKeeper::follow);
  connect(model, &QAbstractItemModel::rowsRemoved, this, &SleepKeeper::follow);
  connect(model, &QAbstractItemModel::rowsInserted, this, &SleepKeeper::follow);
  connect(model, &QAbstractItemModel::modelReset, this, &SleepKeeper::follow);
  connect(list_, &DownloadList::holdsSleepChanged, this, [this](bool hold) {
    enabled_ = hold;
    follow();
  });
  enabled_ = list_->holdsSleep();
  QCoreApplication::instance()->installNativeEventFilter(this);
  follow();
}

SleepKeeper::~SleepKeeper() {
  if (held_) DesktopCalls().setThreadExecutionState(ES_CONTINUOUS);
}

void SleepKeeper::follow() {
  const bool wanted = enabled_ && OverallProgressOf(*list_->model()).bytesFlow;
  if (wanted == held_) return;
  // The state is the calling thread's: this one, the GUI thread, which outlives every
  // download.
  const EXECUTION_STATE state = wanted ? ES_CONTINUOUS | ES_SYSTEM_REQUIRED : ES_CONTINUOUS;
  if (DesktopCalls().setThreadExecutionState(state) != 0 || !wanted) held_ = wanted;
}

bool SleepKeeper::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) {
  if (eventType != "windows_generic_MSG") return false;
  const MSG* msg = static_cast<const MSG*>(message);
  if (msg->message != WM_POWERBROADCAST) return false;
  if (msg->wParam == PBT_APMSUSPEND && !asleep_) {
    asleep_ = true;
    sleeping();
  } else if ((msg->wParam == PBT_APMRESUMEAUTOMATIC || msg->wParam == PBT_APMRESUMESUSPEND) && asleep_) {
    asleep_ = false;
    list_->wake();
  }
  return false;  // every window may hear of it
}

void SleepKeeper::sleeping() {
  // The answer to Windows waits until the records are written, at most as long as Windows
  // waits: the writing happens on the downloads' threads, their word comes through the loop.
  struct Waiting {
    bool written = false;
    QEventLoop* loop = nullptr;  // none once the answer has gone
  };
  auto waiting = std::make_shared<Waiting>();
  QEventLoop loop;
  waiting->loop = &loop;
  list_->prepareForSleep([waiting] {
    waiting->written = true;
    if (waiting->loop) waiting->loop->quit();
  });
  if (!waiting->written) {
    QTimer::singleShot(kLongestSuspendWaitMs, &loop, &QEventLoop::quit);
    // No input meanwhile: nothing new may start while the machine goes to sleep.
    loop.exec(QEventLoop::ExcludeUserInputEvents);
  }
  waiting->loop = nullptr;
}

}  // namespace vantrel
