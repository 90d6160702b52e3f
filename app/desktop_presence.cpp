#include "app/desktop_presence.h"

#include <QGuiApplication>
#include <QSystemTrayIcon>

#include "app/download_list.h"
#include "app/download_view.h"
#include "app/launcher_entry.h"
#include "app/main_window.h"
#include "app/sleep_inhibitor.h"
#include "app/tray_icon.h"

namespace vantrel {

void StartDesktopPresence(MainWindow& window) {
  DownloadView* view = window.downloadView();
  DownloadList* list = view->downloads();
  new SleepInhibitor(list, &window);
  // The dock entry of this program: the demo's progress never shows on the product's icon.
  new LauncherEntry(list->model(),
                    QStringLiteral("application://%1.desktop").arg(QGuiApplication::desktopFileName()), &window);
  if (QSystemTrayIcon::isSystemTrayAvailable()) {
    new TrayIcon(
        list, [view] { view->downloadsWindow()->showAndActivate(); }, [&window] { window.close(); }, &window);
  }
}

}  // namespace vantrel
