#include <QApplication>

#include "app/chinese_translations.h"
#include "app/data_folder.h"
#include "app/desktop_identity.h"
#include "app/main_window.h"
#include "download/cookie_keeper.h"
#include "net/cookie_store.h"
#include "net/curl_setup.h"

int main(int argc, char* argv[]) {
  const vantrel::CurlGlobal curl;
  QApplication application(argc, argv);
  vantrel::InstallChineseTranslations(application);
  vantrel::ApplyDesktopIdentity();
  // Made before the window and ended after it, so that the cookies of the downloads that
  // the window stops on its way out are written too.
  const vantrel::CookieKeeper keptCookies(vantrel::ProcessCookieStore(), vantrel::CookieFile());
  vantrel::MainWindow window(vantrel::kProductSites);
  window.show();
  return application.exec();
}
