#include "app/desktop_presence.h"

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
  new LauncherEntry(list->model(), QStringLiteral("application://" VANTREL_APP_ID ".desktop"), &window);
  if (QSystemTrayIcon::isSystemTrayAvailable()) {
    new TrayIcon(
        list, [view] { view->downloadsWindow()->showAndActivate(); }, [&window] { window.close(); }, &window);
  }
}

}  // namespace vantrel
