/*
 * Asks the file manager to select the file through FileManager1.ShowItems. It falls back to
 * opening the containing folder when there is no session bus, the file is missing or the call
 * returns an error.
 */
#include "app/desktop/show_in_file_manager.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDesktopServices>
#include <QFileInfo>
#include <QUrl>

namespace vantrel {
namespace {

void ShowFolder(const QString& file, const std::function<void()>& failed) {
  const QString folder = QFileInfo(file).absolutePath();
  // `failed` runs when the folder does not exist or the desktop cannot open it.
  if (!QFileInfo(folder).isDir() || !QDesktopServices::openUrl(QUrl::fromLocalFile(folder))) failed();
}

}  // namespace

void ShowInFileManager(const QString& file, QObject* context, std::function<void()> failed) {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected() || !QFileInfo::exists(file)) {
    ShowFolder(file, failed);
    return;
  }
  QDBusMessage call = QDBusMessage::createMethodCall(
      QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
      QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
  // The arguments are a list of file URIs and an empty startup id.
  call << QStringList{QUrl::fromLocalFile(file).toString()} << QString();
  // Asynchronous: a desktop without the service answers with an error, and a slow file
  // manager never holds up the window.
  auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), context);
  // The watcher and the connection are both tied to `context`, so the fallback does not run once
  // `context` is destroyed.
  QObject::connect(watcher, &QDBusPendingCallWatcher::finished, context,
                   [watcher, file, failed = std::move(failed)] {
                     watcher->deleteLater();
                     if (QDBusPendingReply<>(*watcher).isError()) ShowFolder(file, failed);
                   });
}

}  // namespace vantrel
