/*
 * Checks FindMetaRefresh on page snippets, with the address it should find or none, and ResolveUrl
 * on joining an address found in a page to the page's final address.
 */
#include "download/meta_refresh.h"

#include <gtest/gtest.h>

namespace vantrel {
namespace {

struct RefreshCase {
  const char* page;
  std::optional<Text> address;

  // Lets gtest name a failing case by its page text.
  friend void PrintTo(const RefreshCase& c, std::ostream* out) { *out << c.page; }
};

class MetaRefreshTable : public ::testing::TestWithParam<RefreshCase> {};

TEST_P(MetaRefreshTable, FindsTheAddress) {
  EXPECT_EQ(FindMetaRefresh(GetParam().page), GetParam().address);
}

INSTANTIATE_TEST_SUITE_P(
    Pages, MetaRefreshTable,
    ::testing::Values(
        RefreshCase{"<meta http-equiv=\"refresh\" content=\"0; url=/file.bin\">", "/file.bin"},
        RefreshCase{"<HEAD><META HTTP-EQUIV=Refresh CONTENT='3;URL=http://h/x?a=1&amp;b=2'></HEAD>", "http://h/x?a=1&b=2"},
        RefreshCase{"<meta content=\"1, url = 'next.html'\" http-equiv=\"refresh\" />", "next.html"},
        RefreshCase{"<meta http-equiv=\"refresh\" content=\"5\">", std::nullopt},
        RefreshCase{"<meta name=\"refresh\" content=\"0; url=/no\">", std::nullopt},
        RefreshCase{"<metadata http-equiv=\"refresh\" content=\"0; url=/no\">", std::nullopt},
        RefreshCase{"<meta charset=utf-8><meta http-equiv='refresh' content='0;/bare'>", "/bare"},
        RefreshCase{"<p>no tags</p>", std::nullopt}));

TEST(ResolveUrl, ResolvesAgainstTheFinalAddress) {
  EXPECT_EQ(ResolveUrl("http://h:8/dir/page.html", "/file.bin"), "http://h:8/file.bin");
  EXPECT_EQ(ResolveUrl("http://h/dir/page.html", "other.bin?x=1"), "http://h/dir/other.bin?x=1");
  EXPECT_EQ(ResolveUrl("http://h/dir/page.html", "https://e/x"), "https://e/x");
  // A space in the relative part is percent-encoded.
  EXPECT_EQ(ResolveUrl("http://h/dir/page.html", "a b"), "http://h/dir/a%20b");
}

}  // namespace
}  // namespace vantrel
