/*
 * Shows desktop notifications through the freedesktop Notifications service on the session bus.
 * notify() connects once to the service's ActionInvoked and NotificationClosed signals, then sends
 * Notify asynchronously and, on a good answer, records the returned id in shown_. A click leads to
 * clicked() only for an id in shown_, and a close takes the id out again.
 */
#include "app/desktop_notifier.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QGuiApplication>
#include <QVariantMap>

namespace vantrel {
namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");

}  // namespace

DesktopNotifier::DesktopNotifier(QObject* parent) : QObject(parent) {}

void DesktopNotifier::notify(const QString& summary, const QString& body) {
  // The bus is reached on the first notification, not at start.
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return;
  if (!listening_) {
    listening_ = true;
    // The signals can reach this object without a matching notify, so ids are checked against
    // shown_ later.
    bus.connect(kService, kPath, kInterface, QStringLiteral("ActionInvoked"), this,
                SLOT(onActionInvoked(uint, QString)));
    bus.connect(kService, kPath, kInterface, QStringLiteral("NotificationClosed"), this, SLOT(onClosed(uint, uint)));
  }
  QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Notify"));
  // Notify's arguments, in order: application name, replaces-id 0 for a new notification, icon,
  // summary, body, actions as key and label pairs, hints, and expiry −1 for the server's default.
  call << QStringLiteral("Vantrel") << uint(0) << QStringLiteral(VANTREL_APP_ID) << summary << body
       << QStringList{QStringLiteral("default"), QStringLiteral("显示下载列表")}
       << QVariantMap{{QStringLiteral("desktop-entry"), QGuiApplication::desktopFileName()}} << -1;
  // Asynchronous: no server means an error reply, which is dropped.
  auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), this);
  connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher] {
    watcher->deleteLater();
    const QDBusPendingReply<uint> reply(*watcher);
    // Only ids the server confirmed are kept; an error answer adds nothing.
    if (!reply.isError()) shown_.insert(reply.value());
  });
}

void DesktopNotifier::onActionInvoked(uint id, const QString& action) {
  // Only the "default" action of a notification this object sent counts; other ids and actions are
  // ignored.
  if (action == QLatin1String("default") && shown_.contains(id)) emit clicked();
}

void DesktopNotifier::onClosed(uint id, uint) {
  // Once a notification is closed, a later action carrying its id no longer emits clicked().
  shown_.remove(id);
}

}  // namespace vantrel
