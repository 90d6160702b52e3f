#pragma once
// What the running program shows and asks of the desktop beyond its windows: the machine
// kept awake while bytes flow, the progress on the dock or the taskbar button
// (desktop_services.h), and the status icon (where the desktop has a notification area).
// All of it lives and ends with the main window.

namespace vantrel {

class MainWindow;

// Once the window is up: it reads the downloads list.
void StartDesktopPresence(MainWindow& window);

}  // namespace vantrel
