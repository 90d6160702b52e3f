#pragma once
// What the program does from its application object to its first event-loop turn: the
// translations, the desktop identity, the main window on the product's sites. The program
// and the start-up benchmark share it.

#include <memory>

#include "app/main_window.h"

namespace vantrel {

std::unique_ptr<MainWindow> StartProduct();

}  // namespace vantrel
