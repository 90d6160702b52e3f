#include "app/product_start.h"

#include <QApplication>
#include <QTimer>

#include <chrono>
#include <cstdlib>

#include "app/chinese_translations.h"
#include "app/desktop/data_folder.h"
#include "app/desktop/desktop_identity.h"
#include "app/desktop/desktop_presence.h"
#include "app/downloads/download_view.h"
#include "net/cookie_store.h"

namespace vantrel {

Product StartProgram(const ProgramIdentity& identity, const std::function<SiteAddresses()>& sites,
                     const QStringList& addresses) {
  // The folders are named after the program, whatever its file is called.
  QCoreApplication::setApplicationName(identity.name);
  Product product;
  // One program per user: a second start hands over and ends before it reads anything.
  product.instance = std::make_unique<SingleInstance>(identity.appId);
  if (!product.instance->claim(addresses)) {
    product.handedOver = true;
    return product;
  }
  InstallChineseTranslations(*qApp);
  ApplyDesktopIdentity(identity.appId);
  product.cookies = std::make_unique<CookieKeeper>(ProcessCookieStore(), CookieFile());
  product.window = std::make_unique<MainWindow>(sites());
  product.window->show();
  MainWindow* window = product.window.get();
  QObject::connect(product.instance.get(), &SingleInstance::activated, window, &MainWindow::ComeForward);
  // Queued: the other start gets its answer at once, before any dialog of the download.
  QObject::connect(product.instance.get(), &SingleInstance::addressesGiven, window, &MainWindow::DownloadAddresses,
                   Qt::QueuedConnection);
  // Both read the downloads list, which the window reads once it has had its first turn of
  // the event loop: so do they, after it. Read in the first turn, a long list held the
  // window's start back by as long as reading it takes.
  QTimer::singleShot(0, window, [window, addresses] {
    QTimer::singleShot(0, window, [window, addresses] {
      StartDesktopPresence(*window);
      if (!addresses.isEmpty()) window->DownloadAddresses(addresses);
    });
  });
  return product;
}

Product StartProduct(const QStringList& addresses) {
  return StartProgram({QStringLiteral("vantrel"), QStringLiteral(VANTREL_APP_ID)}, [] { return kProductSites; },
                      addresses);
}

int EndProduct(Product& product, int exitCode) {
  constexpr auto kLongestWait = std::chrono::seconds(5);
  const auto deadline = std::chrono::steady_clock::now() + kLongestWait;
  if (!product.window->downloadView()->finishDownloads(deadline)) std::_Exit(exitCode);
  return exitCode;
}

}  // namespace vantrel
