#include <QApplication>

#include "app/product_start.h"
#include "net/curl_setup.h"

int main(int argc, char* argv[]) {
  const vantrel::CurlGlobal curl;
  QApplication application(argc, argv);
  // Addresses to fetch: file pages of the sharing site, or file addresses (the desktop
  // entry passes them as %U).
  vantrel::Product product = vantrel::StartProduct(application.arguments().mid(1));
  if (product.handedOver) return 0;
  return vantrel::EndProduct(product, application.exec());
}
