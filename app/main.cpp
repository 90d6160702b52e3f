#include <QApplication>

#include "app/main_window.h"

int main(int argc, char* argv[]) {
  QApplication application(argc, argv);
  vantrel::MainWindow window(vantrel::kProductSites);
  window.show();
  return application.exec();
}
