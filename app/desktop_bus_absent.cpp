// A build without D-Bus (VANTREL_DESKTOP_BUS off): what the freedesktop services do
// becomes nothing, or the plain way where there is one. Every start runs on its own, no
// notification is shown, and a file is shown by opening its folder.
#include <QDesktopServices>
#include <QFileInfo>
#include <QUrl>

#include "app/desktop_bus.h"
#include "app/desktop_notifier.h"
#include "app/show_in_file_manager.h"
#include "app/single_instance.h"

namespace vantrel {

void StartDesktopBusServices(DownloadList*, QObject*) {}

SingleInstance::SingleInstance(const QString& appId, QObject* parent) : QObject(parent), appId_(appId) {}

SingleInstance::~SingleInstance() = default;

bool SingleInstance::claim(const QStringList&) {
  return true;
}

DesktopNotifier::DesktopNotifier(QObject* parent) : QObject(parent) {}

void DesktopNotifier::notify(const QString&, const QString&) {}

void DesktopNotifier::onActionInvoked(uint, const QString&) {}

void DesktopNotifier::onClosed(uint, uint) {}

void ShowInFileManager(const QString& file, QObject*, std::function<void()> failed) {
  const QString folder = QFileInfo(file).absolutePath();
  if (!QFileInfo(folder).isDir() || !QDesktopServices::openUrl(QUrl::fromLocalFile(folder))) failed();
}

}  // namespace vantrel
