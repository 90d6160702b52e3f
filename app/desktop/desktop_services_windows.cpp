/*
 * The Windows side gives the download list to a sleep keeper and the list's model to a taskbar
 * progress, both owned by the main window.
 */
#include "app/desktop/desktop_services.h"

#include <QWidget>

#include "app/desktop/sleep_keeper_windows.h"
#include "app/desktop/taskbar_progress_windows.h"
#include "app/downloads/download_list.h"

namespace vantrel {

void StartDesktopServices(DownloadList* list, QWidget* window) {
  new SleepKeeper(list, window);
  new TaskbarProgress(list->model(), window, window);
}

}  // namespace vantrel
