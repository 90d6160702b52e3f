// The Windows system code page the tests run under, shown, and held to the one the run
// asked Wine for (VANTREL_SYSTEM_CODE_PAGE), so that a locale Wine ignored cannot pass
// unseen as the other run.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

TEST(SystemCodePage, IsTheOneAskedFor) {
  const unsigned codePage = ::GetACP();
  std::printf("System code page: %u\n", codePage);
  const char* asked = std::getenv("VANTREL_SYSTEM_CODE_PAGE");
  if (asked == nullptr) GTEST_SKIP() << "no code page asked for";
  EXPECT_EQ(std::to_string(codePage), asked);
}

}  // namespace
