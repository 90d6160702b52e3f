#include "net/url.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <ostream>

namespace vantrel {
namespace {

constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();

struct UrlCase {
  const char* url;
  const char* host;
  std::int32_t port;
  const char* path;
};

void PrintTo(const UrlCase& c, std::ostream* out) {
  *out << '"' << c.url << '"';
}

class UrlSplitting : public testing::TestWithParam<UrlCase> {};

TEST_P(UrlSplitting, GivesHostPortAndPath) {
  const UrlCase& c = GetParam();
  EXPECT_EQ(UrlHost(c.url), c.host);
  EXPECT_EQ(UrlPort(c.url), c.port);
  EXPECT_EQ(UrlPath(c.url), c.path);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UrlSplitting,
    testing::Values(
        // Scheme in capitals, host lowered, path keeps case and query.
        UrlCase{"HTTP://Shop:8080/A/b?q=1", "shop", 8080, "/A/b?q=1"},
        UrlCase{"http://shop", "shop", 80, "/"},
        UrlCase{"http://shop:80", "shop", 80, "/"},
        UrlCase{"http://shop/", "shop", 80, "/"},
        UrlCase{"shop/x/y", "shop", 80, "/x/y"},
        UrlCase{"", "", 80, "/"},
        UrlCase{"/x", "", 80, "/x"},
        UrlCase{"http://", "", 80, "//"},
        // "https://" is not a scheme: the host part is "https:" with an empty port text.
        UrlCase{"https://shop/x", "https", 0, "//shop/x"},
        // User information is not taken apart.
        UrlCase{"http://user:pass@shop/x", "user", 0, "/x"},
        UrlCase{"http://user:8080pass@shop/x", "user", 8080, "/x"},
        // The host also occurs inside the scheme.
        UrlCase{"http://h/x", "h", 80, "//h/x"},
        UrlCase{"http://shop:abc/", "shop", 0, "/"},
        UrlCase{"http://shop:/", "shop", 0, "/"},
        // The port is read as a floating-point number and truncated toward zero.
        UrlCase{"http://shop:8080.9/", "shop", 8080, "/"},
        UrlCase{"http://shop: \t81x/", "shop", 81, "/"},
        UrlCase{"http://shop:+82/", "shop", 82, "/"},
        UrlCase{"http://shop:-5.7/", "shop", -5, "/"},
        UrlCase{"http://shop:1e3/", "shop", 1000, "/"},
        UrlCase{"http://shop:1e/", "shop", 1, "/"},
        UrlCase{"http://shop:.5/", "shop", 0, "/"},
        UrlCase{"http://shop:0x50/", "shop", 0, "/"},
        UrlCase{"http://shop:inf/", "shop", 0, "/"},
        UrlCase{"http://shop:nan/", "shop", 0, "/"},
        // Outside the 32-bit range the port saturates.
        UrlCase{"http://shop:99999999999/", "shop", kMax, "/"},
        UrlCase{"http://shop:-99999999999/", "shop", kMin, "/"},
        UrlCase{"http://shop:2147483647.9/", "shop", kMax, "/"},
        UrlCase{"http://shop:-2147483648.9/", "shop", kMin, "/"},
        UrlCase{"http://shop:1e999/", "shop", kMax, "/"},
        UrlCase{"http://shop:-1e999/", "shop", kMin, "/"},
        UrlCase{"http://shop:1e-999/", "shop", 0, "/"},
        UrlCase{"http://shop:0.00000000000000000000000000000000000001e400/", "shop", kMax, "/"},
        // Full-width digits, sign, point and ideographic space (code page 936) count.
        UrlCase{"http://shop:\xA3\xB8\xA3\xB0/", "shop", 80, "/"},
        UrlCase{"http://shop:\xA1\xA1\xA3\xAD\xA3\xB9\xA3\xAE\xA3\xB5/", "shop", -9, "/"},
        UrlCase{"http://shop:8\xA3\xB1/", "shop", 81, "/"},
        // A double-byte host keeps its bytes, even a trail byte that looks like a capital.
        UrlCase{"http://\xB0\x41X.Cn:81/P", "\xB0\x41x.cn", 81, "/P"},
        UrlCase{"http://sh\xD6\xD0op/", "sh\xD6\xD0op", 80, "/"}));

}  // namespace
}  // namespace vantrel
