#pragma once
// Desktop notifications through the freedesktop Notifications service on the session bus.
// Without a session bus or a notification server nothing is shown and nothing fails.

#include <QObject>
#include <QSet>
#include <QString>

namespace vantrel {

class DesktopNotifier : public QObject {
  Q_OBJECT

 public:
  explicit DesktopNotifier(QObject* parent = nullptr);

  void notify(const QString& summary, const QString& body);

 signals:
  // The user clicked one of this program's notifications.
  void clicked();

 private slots:
  void onActionInvoked(uint id, const QString& action);
  void onClosed(uint id, uint reason);

 private:
  bool listening_ = false;
  QSet<uint> shown_;
};

}  // namespace vantrel
