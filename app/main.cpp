#include <QApplication>

#include "app/chinese_translations.h"
#include "app/desktop_identity.h"
#include "app/main_window.h"
#include "net/curl_setup.h"

int main(int argc, char* argv[]) {
  const vantrel::CurlGlobal curl;
  QApplication application(argc, argv);
  vantrel::InstallChineseTranslations(application);
  vantrel::ApplyDesktopIdentity();
  vantrel::MainWindow window(vantrel::kProductSites);
  window.show();
  return application.exec();
}
