/*
 * Shows the downloads' overall progress on the main window's taskbar button. Every model change
 * only starts a 250 ms single-shot timer, so a burst of changes leads to one send(). send()
 * reduces the model to a TaskbarShowing through TaskbarShowingOf and passes the button only the
 * state or value that differs from last_. The native event filter watches for the
 * TaskbarButtonCreated message addressed to this window, gets a new button and makes send() push
 * everything again.
 */
#include "app/desktop/taskbar_progress_windows.h"

#include <QCoreApplication>
#include <QWidget>

#include <algorithm>
#include <cmath>

#include "app/downloads/download_list_model.h"

namespace vantrel {
namespace {

// The button redraws at each call: a few a second follow the bytes closely enough.
constexpr int kUpdateIntervalMs = 250;

// Counts every failed row in the model, whether or not the rest of the list is running.
int FailedCount(const DownloadListModel& model) {
  return static_cast<int>(std::count_if(model.entries().begin(), model.entries().end(), [](const DownloadEntry& entry) {
    return entry.status.state == DownloadState::Failed;
  }));
}

}  // namespace

// For example, with running 2, fraction 0.4236 and one failed row, 0.4236 × 1000 = 423.6 rounds to
// 424 and the result is {TBPF_ERROR, 424}.
TaskbarShowing TaskbarShowingOf(const OverallProgress& progress, int failed) {
  // Nothing running yields the default {TBPF_NOPROGRESS, 0}, which clears the button.
  if (progress.running == 0) return {};
  // A negative fraction gets no value: the button shows indeterminate while bytes flow and paused
  // otherwise.
  if (progress.fraction < 0) return {progress.bytesFlow ? TBPF_INDETERMINATE : TBPF_PAUSED, 0};
  // The clamp keeps done within 0..kTaskbarScale even when the fraction strays outside 0..1.
  const auto done = static_cast<ULONGLONG>(std::lround(std::clamp(progress.fraction, 0.0, 1.0) * kTaskbarScale));
  if (failed > 0) return {TBPF_ERROR, done};
  return {progress.bytesFlow ? TBPF_NORMAL : TBPF_PAUSED, done};
}

TaskbarProgress::TaskbarProgress(DownloadListModel* model, QWidget* window, QObject* parent)
    : QObject(parent),
      model_(model),
      window_(reinterpret_cast<HWND>(window->winId())),
      buttonCreated_(::RegisterWindowMessageW(L"TaskbarButtonCreated")),
      button_(DesktopCalls().taskbarButton(window_)) {
  // Single-shot, and changed() starts it only when it is idle, so the first change fixes when the
  // next send happens.
  throttle_.setSingleShot(true);
  throttle_.setInterval(kUpdateIntervalMs);
  connect(&throttle_, &QTimer::timeout, this, &TaskbarProgress::send);
  connect(model_, &QAbstractItemModel::dataChanged, this, &TaskbarProgress::changed);
  connect(model_, &QAbstractItemModel::rowsRemoved, this, &TaskbarProgress::changed);
  connect(model_, &QAbstractItemModel::rowsInserted, this, &TaskbarProgress::changed);
  connect(model_, &QAbstractItemModel::modelReset, this, &TaskbarProgress::changed);
  QCoreApplication::instance()->installNativeEventFilter(this);
  changed();
}

bool TaskbarProgress::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) {
  if (eventType != "windows_generic_MSG") return false;
  const MSG* msg = static_cast<const MSG*>(message);
  // The registered message number is unique to this session, so only that message for this window
  // gets through.
  if (msg->hwnd != window_ || msg->message != buttonCreated_) return false;
  // A new button (Explorer started again) shows nothing until it is told all of it.
  button_ = DesktopCalls().taskbarButton(window_);
  // Clearing last_ makes send() treat every part as changed and tell the new button both state and
  // value.
  last_ = {};
  send();
  return false;
}

void TaskbarProgress::changed() {
  if (!throttle_.isActive()) throttle_.start();
}

void TaskbarProgress::send() {
  const TaskbarShowing showing = TaskbarShowingOf(OverallProgressOf(*model_), FailedCount(*model_));
  // With no button (the shell offered none), nothing is sent and last_ stays as it was.
  if (!button_ || showing == last_) return;
  if (showing.state != last_.state) button_->setProgressState(showing.state);
  // These two states display no value, so no value is sent for them.
  if (showing.state != TBPF_NOPROGRESS && showing.state != TBPF_INDETERMINATE) {
    button_->setProgressValue(showing.done, kTaskbarScale);
  }
  last_ = showing;
}

}  // namespace vantrel
