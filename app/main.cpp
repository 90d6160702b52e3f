#include <QApplication>

#include "app/product_start.h"
#include "net/curl_setup.h"

int main(int argc, char* argv[]) {
  const vantrel::CurlGlobal curl;
  QApplication application(argc, argv);
  vantrel::Product product = vantrel::StartProduct();
  return vantrel::EndProduct(product, application.exec());
}
