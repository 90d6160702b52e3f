/*
 * Sends notifications through the freedesktop Notifications service and turns clicks on them into
 * the notifier's clicked(). The first notify() creates the listener, which subscribes to the
 * server's ActionInvoked and NotificationClosed signals. Each Notify reply carries the id the
 * server assigned, and the listener records it. Only clicks on recorded ids are passed on, and a
 * closed id is forgotten.
 */
#include "app/desktop/desktop_notifier.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QGuiApplication>
#include <QSet>
#include <QVariantMap>

namespace vantrel {
namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");

// The server's signals about this program's notifications: a click on one of them becomes
// the notifier's clicked().
class NotificationListener : public QObject {
  Q_OBJECT

 public:
  NotificationListener(QDBusConnection bus, DesktopNotifier* notifier) : QObject(notifier), notifier_(notifier) {
    bus.connect(kService, kPath, kInterface, QStringLiteral("ActionInvoked"), this,
                SLOT(onActionInvoked(uint, QString)));
    bus.connect(kService, kPath, kInterface, QStringLiteral("NotificationClosed"), this, SLOT(onClosed(uint, uint)));
  }

  // Called once the server has answered Notify with the id it assigned.
  void shown(uint id) { shown_.insert(id); }

 private slots:
  void onActionInvoked(uint id, const QString& action) {
    // Only the default action, a click on the notification itself, counts, and only for an id
    // still recorded, so an unknown id is ignored.
    if (action == QLatin1String("default") && shown_.contains(id)) emit notifier_->clicked();
  }
  void onClosed(uint id, uint) { shown_.remove(id); }

 private:
  DesktopNotifier* notifier_;
  QSet<uint> shown_;
};

}  // namespace

DesktopNotifier::DesktopNotifier(QObject* parent) : QObject(parent) {}

void DesktopNotifier::notify(const QString& summary, const QString& body) {
  // The bus is reached on the first notification, not at start.
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return;
  // The listener is created once, as a child of the notifier, and later calls reuse it.
  if (!side_) side_ = new NotificationListener(bus, this);
  QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Notify"));
  // The Notify arguments go in the interface's order: the app name, a replaces-id of 0 (a new
  // notification), the icon, the summary, the body, the actions as key and label, the hints, and
  // -1 for the server's default timeout.
  call << QStringLiteral("Vantrel") << uint(0) << QStringLiteral(VANTREL_APP_ID) << summary << body
       << QStringList{QStringLiteral("default"), QStringLiteral("显示下载列表")}
       << QVariantMap{{QStringLiteral("desktop-entry"), QGuiApplication::desktopFileName()}} << -1;
  // Asynchronous: no server means an error reply, which is dropped.
  auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), this);
  auto* listener = static_cast<NotificationListener*>(side_);
  connect(watcher, &QDBusPendingCallWatcher::finished, listener, [listener, watcher] {
    watcher->deleteLater();
    const QDBusPendingReply<uint> reply(*watcher);
    if (!reply.isError()) listener->shown(reply.value());
  });
}

}  // namespace vantrel

#include "desktop_notifier_freedesktop.moc"
