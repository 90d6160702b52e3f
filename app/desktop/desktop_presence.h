#pragma once
// What the running program shows and asks of the desktop beyond its windows: the sleep
// inhibitor while bytes flow, the progress on the dock, and the status icon (where the
// desktop has a notification area). All of it lives and ends with the main window.

namespace vantrel {

class MainWindow;

// Once the window is up: it reads the downloads list.
void StartDesktopPresence(MainWindow& window);

}  // namespace vantrel
