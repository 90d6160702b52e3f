#pragma once
// What the program does from its application object to its first event-loop turn: the
// one-instance rule, the translations, the desktop identity, the kept cookies, the main
// window on its sites. The program, the demo and the start-up benchmark share it.

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

#include "app/desktop/single_instance.h"
#include "app/search/main_window.h"
#include "app/search/site_addresses.h"
#include "download/cookie_keeper.h"

namespace vantrel {

// Who runs: everything a program keeps is apart from every other's.
struct ProgramIdentity {
  // Names its data folder (list, cookies, settings.ini) and its kept window settings.
  QString name;
  // The bus name of the one-instance rule, and the desktop id its windows and notices carry.
  QString appId;
};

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
// that already runs). `sites`: asked once this start is the one that runs, before the
// window is made.
Product StartProgram(const ProgramIdentity& identity, const std::function<SiteAddresses()>& sites,
                     const QStringList& addresses);
// The program on its built-in sites.
Product StartProduct(const QStringList& addresses = {});

// After the event loop: the windows are closed and the downloads told to pause. Waits until
// their records and the downloads list are written, at most a few seconds (a disk that
// hangs may never answer; what is on disk by then is the truth), and returns `exitCode`;
// past the deadline the process ends at once, its threads and all.
int EndProduct(Product& product, int exitCode);

}  // namespace vantrel
