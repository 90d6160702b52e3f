#include "app/desktop/desktop_notifier.h"

#include <QSystemTrayIcon>

#include "app/desktop/tray_icon.h"

namespace vantrel {

DesktopNotifier::DesktopNotifier(QObject* parent) : QObject(parent) {}

void DesktopNotifier::notify(const QString& summary, const QString& body) {
  // Windows shows a program's notification as a balloon (or a toast) of its status icon.
  QSystemTrayIcon* icon = TrayIcon::shown();
  if (!icon || !QSystemTrayIcon::supportsMessages()) return;
  if (side_ != icon) {
    side_ = icon;
    // A click on the balloon; the icon is the program's, and so are its balloons.
    connect(icon, &QSystemTrayIcon::messageClicked, this, &DesktopNotifier::clicked);
  }
  icon->showMessage(summary, body, QSystemTrayIcon::Information);
}

}  // namespace vantrel
