#pragma once
// The downloads' progress on the main window's taskbar button (ITaskbarList3): the share of
// the running downloads' bytes, green while bytes flow, yellow while every running download
// waits for its next try, red while one has failed beside those that run; at most four
// updates a second, and cleared when nothing runs. The button is asked for again when
// Explorer makes it anew (the "TaskbarButtonCreated" message).

#include <QAbstractNativeEventFilter>
#include <QObject>
#include <QTimer>

#include <memory>

#include "app/desktop/windows_desktop_calls_windows.h"
#include "app/downloads/overall_progress.h"

class QWidget;

namespace vantrel {

class DownloadListModel;

// What the button shows.
struct TaskbarShowing {
  TBPFLAG state = TBPF_NOPROGRESS;
  ULONGLONG done = 0;  // of kTaskbarScale
  friend bool operator==(const TaskbarShowing&, const TaskbarShowing&) = default;
};
inline constexpr ULONGLONG kTaskbarScale = 1000;

TaskbarShowing TaskbarShowingOf(const OverallProgress& progress, int failed);

class TaskbarProgress : public QObject, public QAbstractNativeEventFilter {
  Q_OBJECT

 public:
  TaskbarProgress(DownloadListModel* model, QWidget* window, QObject* parent = nullptr);

  bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

 private:
  void changed();
  void send();

  DownloadListModel* model_;
  HWND window_;
  const UINT buttonCreated_;
  std::unique_ptr<TaskbarButton> button_;
  QTimer throttle_;
  TaskbarShowing last_;
};

}  // namespace vantrel
