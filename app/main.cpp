#include <QApplication>

#include "app/desktop_identity.h"
#include "app/main_window.h"

int main(int argc, char* argv[]) {
  QApplication application(argc, argv);
  vantrel::ApplyDesktopIdentity();
  vantrel::MainWindow window(vantrel::kProductSites);
  window.show();
  return application.exec();
}
