#include "app/desktop_presence.h"

#include <QSystemTrayIcon>

#include "app/desktop_bus.h"
#include "app/download_list.h"
#include "app/download_view.h"
#include "app/main_window.h"
#include "app/tray_icon.h"

namespace vantrel {

void StartDesktopPresence(MainWindow& window) {
  DownloadView* view = window.downloadView();
  DownloadList* list = view->downloads();
  StartDesktopBusServices(list, &window);
  if (QSystemTrayIcon::isSystemTrayAvailable()) {
    new TrayIcon(
        list, [view] { view->downloadsWindow()->showAndActivate(); }, [&window] { window.close(); }, &window);
  }
}

}  // namespace vantrel
