#include "app/desktop/show_in_file_manager.h"

#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QTimer>
#include <QUrl>

#include "app/desktop/windows_desktop_calls_windows.h"

namespace vantrel {

void ShowInFileManager(const QString& file, QObject* context, std::function<void()> failed) {
  if (QFileInfo::exists(file) && DesktopCalls().showInExplorer(QDir::toNativeSeparators(file).toStdWString())) return;
  // No item to select, or no shell to ask: the folder alone.
  const QString folder = QFileInfo(file).absolutePath();
  if (QFileInfo(folder).isDir() && QDesktopServices::openUrl(QUrl::fromLocalFile(folder))) return;
  QTimer::singleShot(0, context, std::move(failed));
}

}  // namespace vantrel
