#include <QApplication>

#include "app/product_start.h"
#include "net/curl_setup.h"

int main(int argc, char* argv[]) {
  const vantrel::CurlGlobal curl;
  QApplication application(argc, argv);
  const vantrel::Product product = vantrel::StartProduct();
  return application.exec();
}
