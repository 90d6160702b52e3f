#include "app/product_start.h"

#include <QApplication>

#include "app/chinese_translations.h"
#include "app/desktop_identity.h"

namespace vantrel {

std::unique_ptr<MainWindow> StartProduct() {
  // The data folder is named after the program, whatever its file is called.
  QCoreApplication::setApplicationName(QStringLiteral("vantrel"));
  InstallChineseTranslations(*qApp);
  ApplyDesktopIdentity();
  auto window = std::make_unique<MainWindow>(kProductSites);
  window->show();
  return window;
}

}  // namespace vantrel
