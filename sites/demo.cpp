// The demo: the real window against the sample sites on loopback.

#include <QApplication>
#include <cstdio>

#include "app/chinese_translations.h"
#include "app/data_folder.h"
#include "app/desktop_identity.h"
#include "app/main_window.h"
#include "download/cookie_keeper.h"
#include "net/cookie_store.h"
#include "net/curl_setup.h"
#include "sites/sample_sites.h"

int main(int argc, char* argv[]) {
  const vantrel::CurlGlobal curl;
  QApplication application(argc, argv);
  vantrel::InstallChineseTranslations(application);
  vantrel::ApplyDesktopIdentity();
  // As in the product; the demo's data folder is its own (named after the demo program).
  const vantrel::CookieKeeper keptCookies(vantrel::ProcessCookieStore(), vantrel::CookieFile());
  vantrel::SampleSites sites;
  std::printf("Sample engine site:  %s\nSample sharing site: %s\n", sites.engineBase().c_str(),
              sites.sharingBase().c_str());
  std::printf("Try a search for anything, or 搜索用户 with joe, many, nobody, special.\n");
  std::fflush(stdout);
  vantrel::MainWindow window({sites.engineBase(), sites.sharingBase()});
  window.show();
  return application.exec();
}
