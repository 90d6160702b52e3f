// The product's start as the program does it, up to the first turn of the event loop: it
// prints the moment of that turn (CLOCK_MONOTONIC, ns) and quits.
#include <QApplication>
#include <QTimer>

#include <cstdio>
#include <ctime>

#include "app/product_start.h"
#include "net/curl_setup.h"

int main(int argc, char* argv[]) {
  const vantrel::CurlGlobal curl;
  QApplication application(argc, argv);
  const vantrel::Product product = vantrel::StartProduct();
  QTimer::singleShot(0, [&application] {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    std::printf("%lld\n", static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec);
    application.quit();
  });
  return application.exec();
}
