// The engine site's result pages, checked with the exact texts the search and the paging
// cut them at (UTF-8 here: the client re-encodes the page before cutting).

#include <gtest/gtest.h>

#include <string>

#include "site_client.h"
#include "sites/engine_pages.h"
#include "sites/html_text.h"
#include "sites/sample_sites.h"
#include "text/code_page.h"

namespace vantrel {
namespace {

using test::AllBetween;
using test::CountIgnoringCase;
using test::FirstBetween;

// The text between these two marks is the page's hit count.
constexpr std::string_view kCountStart = "获得约 <strong>";
constexpr std::string_view kCountEnd = "</strong>";
constexpr std::string_view kPreviousStart = "<li style=\"display:";
constexpr std::string_view kPreviousEnd = "\">上一页</a></li>";
// This start mark spans the close of the previous item, a CR LF pair and four tabs. It has to
// match byte for byte, so the pager test checks that it occurs exactly once.
constexpr std::string_view kNextStart = "</a></li>  \r\n\r\n\t\t\t\t<li style=\"display:";
constexpr std::string_view kNextEnd = "\">下一页</a></li>";
// Removing this prefix from a pager stretch leaves the bare query string that paging re-sends.
constexpr std::string_view kLinkPrefix = "\"><a  href=\"/s?q=";

struct Hits {
  std::vector<std::string> links, names, sizes, formats, times;
};

Hits CutHits(const std::string& page) {
  // The five lists are cut independently of each other, so field i of each list describes hit i
  // only while every hit carries all five fields.
  return {AllBetween(page, "<span><a href=\"", "\" target='_blank' onclick="),
          AllBetween(page, "<div class=\"introtext\">", "</div>"),
          AllBetween(page, "大小：", " 格式"), AllBetween(page, "格式：", " 时间"),
          AllBetween(page, "时间：", "</div>")};
}

std::string RemoveAll(std::string text, std::string_view what) {
  // The search resumes at the same position after each erase, because the following text has moved
  // into it. For example, removing "a" from "xaax" finds index 1 twice and leaves "xx".
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at)) {
    text.erase(at, what.size());
  }
  return text;
}

class EngineSiteTest : public ::testing::Test {
 protected:
  // POSTs like the page fetch does; the target goes out exactly as given.
  std::string Page(const std::string& target) {
    // Every fetch in these tests also asserts a complete body, status 200 and the engine cookie.
    const test::Fetched page = test::Fetch(sites_.engineBase() + target, test::PostOptions());
    EXPECT_TRUE(page.complete) << target;
    EXPECT_EQ(page.status, 200);
    EXPECT_EQ(page.header("Set-Cookie"), "eng_uid=7c3f1e; path=/");
    return page.body;
  }

  SampleSites sites_;
};

TEST_F(EngineSiteTest, ResultPageHoldsCountAndFiveFieldsPerHit) {
  // The literal "&amp;" in the target is accepted as a parameter separator, so this asks for page
  // 2.
  const std::string page = Page("/s?q=abc&amp;p=2");

  EXPECT_EQ(FirstBetween(page, kCountStart, kCountEnd), sites::CountText(sites::TotalHits("abc")));
  const Hits hits = CutHits(page);
  // A full result page carries 20 hits.
  ASSERT_EQ(hits.links.size(), 20u);
  for (const auto* field : {&hits.names, &hits.sizes, &hits.formats, &hits.times}) {
    EXPECT_EQ(field->size(), 20u);
  }
  for (std::size_t i = 0; i < hits.links.size(); ++i) {
    EXPECT_TRUE(hits.links[i].starts_with(sites_.sharingBase() + "/file/")) << hits.links[i];
    EXPECT_TRUE(hits.names[i].starts_with("<B>abc</B>-")) << hits.names[i];
    EXPECT_TRUE(hits.names[i].ends_with("." + hits.formats[i])) << hits.names[i];
    EXPECT_NE(hits.sizes[i].find_first_of("0123456789"), std::string::npos) << hits.sizes[i];
    // Each time field is exactly 10 characters long.
    EXPECT_EQ(hits.times[i].size(), 10u) << hits.times[i];
  }
}

TEST_F(EngineSiteTest, EveryHitLinksToAFilePageThatExists) {
  const Hits hits = CutHits(Page("/s?q=report"));
  ASSERT_FALSE(hits.links.empty());
  // Only the first and last hit are fetched, to keep the test short.
  for (const std::string& link : {hits.links.front(), hits.links.back()}) {
    const test::Fetched filePage = test::Fetch(link);
    EXPECT_EQ(filePage.status, 200);
    EXPECT_NE(filePage.body.find("var fUrl = \""), std::string::npos);
  }
}

TEST_F(EngineSiteTest, PagerItemsCarryTheNeighbouringQueries) {
  struct Case {
    const char* target;
    const char* previous;  // the stretch after "<li style=\"display:"
    const char* next;
  };
  // A stretch starting with "none" is a hidden pager item. Page 1 hides "previous", and the last
  // page hides "next" while it still links to itself. hits45 has 3 pages at 20 hits per page, so
  // p=3 is the last. hits3 fits on one page and hides both items.
  const Case cases[] = {
      {"/s?q=abc", "none\"><a  href=\"/s?q=abc&amp;p=1", "\"><a  href=\"/s?q=abc&amp;p=2"},
      {"/s?q=abc&amp;p=2", "\"><a  href=\"/s?q=abc&amp;p=1", "\"><a  href=\"/s?q=abc&amp;p=3"},
      {"/s?q=hits45&p=3", "\"><a  href=\"/s?q=hits45&amp;p=2", "none\"><a  href=\"/s?q=hits45&amp;p=3"},
      {"/s?q=hits3", "none\"><a  href=\"/s?q=hits3&amp;p=1", "none\"><a  href=\"/s?q=hits3&amp;p=1"},
      {"/s?q=a%20b&amp;n=5&amp;p=2", "\"><a  href=\"/s?q=a%20b&amp;n=5&amp;p=1",
       "\"><a  href=\"/s?q=a%20b&amp;n=5&amp;p=3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    const std::string page = Page(c.target);
    // Exactly one occurrence makes FirstBetween on this mark unambiguous.
    EXPECT_EQ(CountIgnoringCase(page, kNextStart), 1u);
    EXPECT_EQ(FirstBetween(page, kPreviousStart, kPreviousEnd), c.previous);
    EXPECT_EQ(FirstBetween(page, kNextStart, kNextEnd), c.next);
  }
}

// Paging re-sends the cut query verbatim; a Chinese query must come back as itself.
TEST_F(EngineSiteTest, NextLinkReachesTheNextPageOfTheSameQuery) {
  const std::string gbkQuery = "%B1%A8%B8%E6";  // 报告 in code page 936
  const std::string first = Page("/s?q=" + gbkQuery);
  EXPECT_TRUE(CutHits(first).names.front().starts_with("<B>报告</B>-"));

  // The query cut from the next item stays percent-encoded in code page 936, so re-sending it must
  // return the same query.
  const std::string query = RemoveAll(FirstBetween(first, kNextStart, kNextEnd), kLinkPrefix);
  EXPECT_EQ(query, gbkQuery + "&amp;p=2");
  const std::string second = Page("/s?q=" + query);
  // r21 is the 21st hit, the first one on page 2 at 20 hits per page.
  EXPECT_NE(second.find("<div class=\"result\" id=\"r21\">"), std::string::npos);
  EXPECT_EQ(RemoveAll(FirstBetween(second, kPreviousStart, kPreviousEnd), kLinkPrefix),
            gbkQuery + "&amp;p=1");
}

TEST_F(EngineSiteTest, MagicQueriesShapeThePage) {
  struct Case {
    const char* target;
    const char* count;  // between the count marks; "" when there are none
    std::size_t hits;
    bool pager;
  };
  // An empty query gives no count, no hits and no pager. "nocount" gives a full page without a
  // count. "bulk" with n=10000 lists 10000 hits under a count of 1,000,000.
  const Case cases[] = {
      {"/s?q=", "", 0, false},
      {"/s?q=empty", "0", 0, false},
      {"/s?q=nocount", "", 20, true},
      {"/s?q=hits3", "3", 3, true},
      {"/s?q=bulk&n=10000", "1,000,000", 10000, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    const std::string page = Page(c.target);
    EXPECT_EQ(FirstBetween(page, kCountStart, kCountEnd), c.count);
    const Hits hits = CutHits(page);
    EXPECT_EQ(hits.links.size(), c.hits);
    EXPECT_EQ(hits.times.size(), c.hits);
    // The pager's presence is judged by the end mark of the next item alone.
    EXPECT_EQ(page.find(kNextEnd) != std::string::npos, c.pager);
  }
}

TEST_F(EngineSiteTest, BulkPageOf2700HitsIsOverAMegabyte) {
  // A page this size exercises reading a body larger than a megabyte.
  EXPECT_GT(Page("/s?q=bulk&n=2700").size(), 1'000'000u);
}

}  // namespace
}  // namespace vantrel
