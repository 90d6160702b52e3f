#pragma once
// The services of the freedesktop desktop on D-Bus that the running program holds beside
// its windows: the sleep inhibitor while bytes flow and the progress on the dock. A build
// without D-Bus (VANTREL_DESKTOP_BUS off) has none of them.

#include <QObject>

namespace vantrel {

class DownloadList;

// Lives and ends with `owner`.
void StartDesktopBusServices(DownloadList* list, QObject* owner);

}  // namespace vantrel
