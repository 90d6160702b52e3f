#include "app/desktop_bus.h"

#include <QGuiApplication>

#include "app/download_list.h"
#include "app/launcher_entry.h"
#include "app/sleep_inhibitor.h"

namespace vantrel {

void StartDesktopBusServices(DownloadList* list, QObject* owner) {
  new SleepInhibitor(list, owner);
  // The dock entry of this program: the demo's progress never shows on the product's icon.
  new LauncherEntry(list->model(), QStringLiteral("application://%1.desktop").arg(QGuiApplication::desktopFileName()),
                    owner);
}

}  // namespace vantrel
