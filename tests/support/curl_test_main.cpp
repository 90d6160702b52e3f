// The main of test programs without widgets: libcurl's global set-up first, as in the
// product, then every test.
#include <gtest/gtest.h>

#include "net/curl_setup.h"

int main(int argc, char** argv) {
  const vantrel::CurlGlobal curl;
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
