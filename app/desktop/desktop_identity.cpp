#include "app/desktop/desktop_identity.h"

#include <QApplication>
#include <QDirIterator>
#include <QFileInfo>
#include <QIcon>

#include "app/downloads/file_type_icon.h"

namespace vantrel {

void ApplyDesktopIdentity(const QString& appId) {
  // Wayland compositors and docks find the desktop entry, and with it the icon, by this id.
  QGuiApplication::setDesktopFileName(appId);

  // One PNG per size, rendered at build time from the installed SVG: no SVG plugin is
  // needed at run time. Each is named after its size.
  QIcon icon;
  for (QDirIterator it(QStringLiteral(":/product-icon")); it.hasNext();) {
    const QString file = it.next();
    const int size = QFileInfo(file).baseName().toInt();
    icon.addFile(file, QSize(size, size));
  }
  QApplication::setWindowIcon(icon);
  UseCommonIconTheme();
}

}  // namespace vantrel
