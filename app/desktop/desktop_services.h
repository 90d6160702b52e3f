#pragma once
// The desktop's services that the running program holds beside its windows while
// downloads run: the machine kept awake exactly while bytes flow (every running download's
// record written before it sleeps anyway, every waiting try started when it wakes), and
// the downloads' progress on the program's dock icon or taskbar button. The freedesktop
// side asks login1 and the launcher-entry signal on D-Bus; the Windows side asks the
// execution state and the taskbar button. The build picks one.

class QWidget;

namespace vantrel {

class DownloadList;

// Lives and ends with `window`, the main window (whose taskbar button shows the progress).
void StartDesktopServices(DownloadList* list, QWidget* window);

}  // namespace vantrel
