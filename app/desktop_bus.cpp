#include "app/desktop_bus.h"

#include "app/download_list.h"
#include "app/launcher_entry.h"
#include "app/sleep_inhibitor.h"

namespace vantrel {

void StartDesktopBusServices(DownloadList* list, QObject* owner) {
  new SleepInhibitor(list, owner);
  new LauncherEntry(list->model(), QStringLiteral("application://" VANTREL_APP_ID ".desktop"), owner);
}

}  // namespace vantrel
