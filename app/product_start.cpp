#include "app/product_start.h"

#include <QApplication>

#include <chrono>
#include <cstdlib>

#include "app/chinese_translations.h"
#include "app/data_folder.h"
#include "app/desktop_identity.h"
#include "app/download_view.h"
#include "net/cookie_store.h"

namespace vantrel {

Product StartProduct() {
  // The data folder is named after the program, whatever its file is called.
  QCoreApplication::setApplicationName(QStringLiteral("vantrel"));
  InstallChineseTranslations(*qApp);
  ApplyDesktopIdentity();
  Product product;
  product.cookies = std::make_unique<CookieKeeper>(ProcessCookieStore(), CookieFile());
  product.window = std::make_unique<MainWindow>(kProductSites);
  product.window->show();
  return product;
}

int EndProduct(Product& product, int exitCode) {
  constexpr auto kLongestWait = std::chrono::seconds(5);
  const auto deadline = std::chrono::steady_clock::now() + kLongestWait;
  if (!product.window->downloadView()->finishDownloads(deadline)) std::_Exit(exitCode);
  return exitCode;
}

}  // namespace vantrel
