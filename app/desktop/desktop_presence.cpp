/*
 * Connects the main window's download list to the desktop services and, only where a system tray
 * exists, to a status icon.
 */
#include "app/desktop/desktop_presence.h"

#include <QSystemTrayIcon>

#include "app/desktop/desktop_services.h"
#include "app/desktop/tray_icon.h"
#include "app/downloads/download_list.h"
#include "app/downloads/download_view.h"
#include "app/search/main_window.h"

namespace vantrel {

void StartDesktopPresence(MainWindow& window) {
  DownloadView* view = window.downloadView();
  DownloadList* list = view->downloads();
  StartDesktopServices(list, &window);
  if (QSystemTrayIcon::isSystemTrayAvailable()) {
    // The icon is parented to the window, and its callbacks show the downloads window or close the
    // main one.
    new TrayIcon(
        list, [view] { view->downloadsWindow()->showAndActivate(); }, [&window] { window.close(); }, &window);
  }
}

}  // namespace vantrel
