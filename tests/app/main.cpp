#include <QApplication>
#include <gtest/gtest.h>

#include "net/curl_setup.h"

int main(int argc, char** argv) {
  const vantrel::CurlGlobal curl;
  // The real widgets, without a display.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication application(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
