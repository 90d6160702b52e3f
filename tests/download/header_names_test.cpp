// The cookie code and the download code read header blocks with helpers of their own;
// one file that uses both must compile and tell them apart.
#include <gtest/gtest.h>

#include "download/response_head.h"
#include "net/cookie_extraction.h"

namespace vantrel {
namespace {

TEST(HeaderNamesTest, TheCookieSplitterAndTheDownloadHeaderBlockLiveSideBySide) {
  EXPECT_EQ(SplitHeaderLines("a: 1\r\nb: 2"), (std::vector<Text>{"a: 1", "b: 2"}));
  HeaderLines block;
  block.add("HTTP/1.1 200 OK\r\n");
  block.add("ETag: \"x\"\r\n");
  EXPECT_EQ(block.value("etag"), "\"x\"");
}

}  // namespace
}  // namespace vantrel
