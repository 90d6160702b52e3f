#pragma once
// Desktop notifications: through the freedesktop Notifications service on the session bus,
// or on Windows as a balloon of the program's status icon. Where neither is at hand
// (no session bus, no notification server, no status icon) nothing is shown and nothing
// fails.

#include <QObject>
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

 private:
  // The platform's side: what it listens to, made on the first notification.
  QObject* side_ = nullptr;
};

}  // namespace vantrel
