#pragma once
// Keeps the machine awake while bytes of a download flow: the GUI thread's execution state
// holds ES_SYSTEM_REQUIRED from the moment the first download receives until none does.
// When the machine goes to sleep anyway (a closed lid, the user's choice), Windows tells
// every top-level window (WM_POWERBROADCAST, PBT_APMSUSPEND) and waits a moment for it:
// every running download writes its record before the answer. When it wakes, every try
// that waits starts at once.

#include <QAbstractNativeEventFilter>
#include <QObject>

namespace vantrel {

class DownloadList;

class SleepKeeper : public QObject, public QAbstractNativeEventFilter {
  Q_OBJECT

 public:
  explicit SleepKeeper(DownloadList* list, QObject* parent = nullptr);
  ~SleepKeeper() override;

  bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

 private:
  void follow();
  void sleeping();

  DownloadList* list_;
  bool enabled_ = true;
  bool held_ = false;
  bool asleep_ = false;  // between the suspend and the wake: each window is told of both
};

}  // namespace vantrel
