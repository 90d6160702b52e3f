#pragma once
// What the program does from its application object to its first event-loop turn: the
// translations, the desktop identity, the kept cookies, the main window on the product's
// sites. The program and the start-up benchmark share it.

#include <QStringList>

#include <memory>

#include "app/main_window.h"
#include "app/single_instance.h"
#include "download/cookie_keeper.h"

namespace vantrel {

struct Product {
  // Another start of the program runs: this one handed its addresses over and ends.
  bool handedOver = false;
  std::unique_ptr<SingleInstance> instance;
  // Made before the window and ended after it, so that the cookies of the downloads that
  // the window stops on its way out are written too.
  std::unique_ptr<CookieKeeper> cookies;
  std::unique_ptr<MainWindow> window;
};

// `addresses`: given on the command line, fetched once the window is up (or by the start
// that already runs).
Product StartProduct(const QStringList& addresses = {});

// After the event loop: the windows are closed and the downloads told to pause. Waits until
// their records and the downloads list are written, at most a few seconds (a disk that
// hangs may never answer; what is on disk by then is the truth), and returns `exitCode`;
// past the deadline the process ends at once, its threads and all.
int EndProduct(Product& product, int exitCode);
// The same for any program built around `window` (the demo).
int EndAfterDownloads(MainWindow& window, int exitCode);

}  // namespace vantrel
