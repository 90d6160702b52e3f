#include "app/desktop_identity.h"

#include <QApplication>
#include <QDirIterator>
#include <QIcon>

namespace vantrel {

void ApplyDesktopIdentity() {
  // Wayland compositors and docks find the desktop entry, and with it the icon, by this id.
  QGuiApplication::setDesktopFileName(QStringLiteral(VANTREL_APP_ID));

  // One PNG per size, rendered at build time from the installed SVG: no SVG plugin is
  // needed at run time, and the size of each is read from the file.
  QIcon icon;
  for (QDirIterator it(QStringLiteral(":/product-icon")); it.hasNext();) {
    icon.addFile(it.next());
  }
  QApplication::setWindowIcon(icon);
}

}  // namespace vantrel
