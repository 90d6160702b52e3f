#include "app/desktop/desktop_services.h"

#include <QGuiApplication>
#include <QWidget>

#include "app/desktop/launcher_entry_freedesktop.h"
#include "app/desktop/sleep_inhibitor_freedesktop.h"
#include "app/downloads/download_list.h"

namespace vantrel {

void StartDesktopServices(DownloadList* list, QWidget* window) {
  new SleepInhibitor(list, window);
  // The dock entry of this program: the demo's progress never shows on the product's icon.
  new LauncherEntry(list->model(), QStringLiteral("application://%1.desktop").arg(QGuiApplication::desktopFileName()),
                    window);
}

}  // namespace vantrel
