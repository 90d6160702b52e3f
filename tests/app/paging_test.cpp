// The previous-page and next-page buttons.

#include <gtest/gtest.h>

#include "fixture_pages.h"
#include "sites/sample_sites.h"
#include "tests/support/raw_http_server.h"
#include "window_driver.h"

namespace vantrel::testing {
namespace {

// Two spaces, two CR LF pairs and four tabs: the QueryCutFromThePager cases expect the next query
// to be cut only when exactly this separator precedes the next item, and an empty query otherwise.
const std::string kSeparator = "  \r\n\r\n\t\t\t\t";

// The display value sits right after "display:", and the link starts with two spaces; cases below
// show that both change what is cut.
std::string PreviousItem(const std::string& display, const std::string& query) {
  return "<li style=\"display:" + display + "\"><a  href=\"/s?q=" + query + "\">上一页</a></li>";
}
// The page-1 item and `separator` come before the next item, as in the engine's pager.
std::string NextItem(const std::string& query, const std::string& separator = kSeparator) {
  return "<li><a href=\"/s?q=x&amp;p=1\">1</a></li>" + separator +
         "<li style=\"display:\"><a  href=\"/s?q=" + query + "\">下一页</a></li>";
}

// An engine that answers every query with the same page: one hit and `pager`.
struct PagedEngine {
  // Any request, whatever its target, gets a page with a count of 5, one hit and `pager`, so only
  // the request targets show what a click did.
  explicit PagedEngine(const std::string& pager)
      : server([pager](const std::string&) {
          ScriptedResponse response;
          response.body = EnginePage("5", {{"http://pan.example/file/1", "a.doc", "1 KB", "doc", "2024"}}, pager);
          return response;
        }) {}
  std::vector<std::string> Targets() const {
    std::vector<std::string> targets;
    for (const auto& request : server.Requests()) targets.push_back(RequestTarget(request));
    return targets;
  }
  RawHttpServer server;
};

// An empty keyword makes next show the message and leaves previous disabled; after a search, next
// enables previous, and a later search keeps it enabled.
TEST(Paging, NextEnablesPreviousForGoodOnlyWhenAKeywordIsTyped) {
  PagedEngine engine(PreviousItem("", "abc") + NextItem("abc&amp;p=2"));
  WindowDriver driver(engine.server.Url(), engine.server.Url());
  EXPECT_FALSE(driver.button("上一页")->isEnabled());

  driver.AnswerNextMessage();
  driver.Click("下一页");
  EXPECT_EQ(driver.messages().size(), 1u);
  EXPECT_FALSE(driver.button("上一页")->isEnabled());

  driver.Search("abc");
  driver.Click("下一页");
  EXPECT_TRUE(driver.button("上一页")->isEnabled());
  driver.Search("new");
  driver.Click("上一页");
  EXPECT_TRUE(driver.button("上一页")->isEnabled());
}

// Expected targets: the search, the shown page fetched again by the click, then the cut query; the
// single row shows the list was replaced, not appended.
TEST(Paging, NextWithAnEmptyKeywordShowsTheMessageAndLoadsTheNextPageAllTheSame) {
  PagedEngine engine(PreviousItem("none", "abc") + NextItem("abc&amp;p=2"));
  WindowDriver driver(engine.server.Url(), engine.server.Url());
  driver.Search("abc");
  driver.TypeKeyword("");
  driver.AnswerNextMessage();
  driver.Click("下一页");
  ASSERT_EQ(driver.messages().size(), 1u);
  EXPECT_EQ(driver.messages()[0].text, "请输入要查找的内容");
  EXPECT_EQ(engine.Targets(), (std::vector<std::string>{"/s?q=abc", "/s?q=abc", "/s?q=abc&amp;p=2"}));
  EXPECT_EQ(driver.Rows().size(), 1u);
  EXPECT_FALSE(driver.button("上一页")->isEnabled());
}

// With nothing shown yet, the click loads the empty query /s?q=; the typed keyword is not used.
TEST(Paging, NextBeforeAnySearchLoadsTheEnginesEmptyQuery) {
  PagedEngine engine(NextItem("abc&amp;p=2"));
  WindowDriver driver(engine.server.Url(), engine.server.Url());
  driver.TypeKeyword("abc");
  driver.Click("下一页");
  EXPECT_EQ(engine.Targets(), std::vector<std::string>{"/s?q="});
  EXPECT_EQ(driver.edit("编辑框3")->text(), QString::fromStdString(engine.server.Url()) + "/s?q=");
}

// What the query cut from a pager becomes, seen in the address that the click loads.
TEST(Paging, QueryCutFromThePager) {
  struct Case {
    const char* what;
    const char* button;
    std::string pager;
    std::string target;  // the request the click ends with
  };
  const Case cases[] = {
      {"next link kept unchanged", "下一页", PreviousItem("", "abc") + NextItem("abc&amp;p=2"), "/s?q=abc&amp;p=2"},
      {"one CR LF before the next item", "下一页", NextItem("abc&amp;p=2", "  \r\n\t\t\t\t"), "/s?q="},
      {"three tabs before the next item", "下一页", NextItem("abc&amp;p=2", "  \r\n\r\n\t\t\t"), "/s?q="},
      {"none after display:", "上一页", PreviousItem("none", "abc&amp;p=0") + NextItem("abc&amp;p=2"), "/s?q=noneabc&amp;p=0"},
      {"one-space link prefix stays", "上一页", "<li style=\"display:\"><a href=\"/s?q=abc\">上一页</a></li>",
       "/s?q=\"><a%20href=\"/s?q=abc"},
      {"two previous items: first start, first end after it", "上一页",
       PreviousItem("", "one") + PreviousItem("", "two"), "/s?q=one"},
      {"previous item on a page without pager", "上一页", "", "/s?q="},
  };
  // Each case searches "abc" first, so the shown page is /s?q=abc before the click.
  for (const Case& c : cases) {
    PagedEngine engine(c.pager);
    WindowDriver driver(engine.server.Url(), engine.server.Url());
    driver.Search("abc");
    // As after an earlier next-page click.
    driver.button("上一页")->setEnabled(true);
    driver.Click(c.button);
    const auto targets = engine.Targets();
    // Three requests: the search, the refetch of the shown page, and the cut query.
    ASSERT_EQ(targets.size(), 3u) << c.what;
    EXPECT_EQ(targets[1], "/s?q=abc") << c.what << ": the page shown is fetched again";
    EXPECT_EQ(targets[2], c.target) << c.what;
  }
}

// The address box has no length limit of its own: a long query cut from the pager comes
// back from it whole, so the next click fetches the page that was shown.
TEST(Paging, LongKeywordsAndQueriesGoThroughTheBoxesUncut) {
  // 40 000 characters each, far longer than a typical address.
  const std::string longQuery(40'000, 'q');
  PagedEngine engine(NextItem(longQuery));
  WindowDriver driver(engine.server.Url(), engine.server.Url());
  const std::string keyword(40'000, 'k');
  driver.Search(QString::fromStdString(keyword));
  driver.Click("下一页");
  driver.Click("下一页");
  // Second next click: the shown 40 000-character address is fetched again whole, and then the
  // query cut from it.
  EXPECT_EQ(engine.Targets(), (std::vector<std::string>{"/s?q=" + keyword, "/s?q=" + keyword, "/s?q=" + longQuery,
                                                        "/s?q=" + longQuery, "/s?q=" + longQuery}));
  // The keyword box also keeps all 40 000 characters.
  EXPECT_EQ(driver.edit("编辑框1")->text().size(), 40'000);
}

// In user mode the cut query "joe" is the user name in the listing address, while the engine
// address box keeps /s?q=abc.
TEST(Paging, InUserModeTheCutQueryNamesAUser) {
  PagedEngine engine(PreviousItem("", "abc") + NextItem("joe"));
  ScriptedResponse listing;
  listing.body = UserListing({{"/file/1", "j.txt"}});
  RawHttpServer sharing(listing);
  WindowDriver driver(engine.server.Url(), sharing.Url());
  driver.Search("abc");
  driver.SelectUserMode();
  driver.Click("下一页");
  ASSERT_EQ(sharing.Requests().size(), 1u);
  EXPECT_EQ(RequestTarget(sharing.Requests()[0]), "/space/list/joe/.page");
  EXPECT_EQ(driver.Rows().size(), 1u);
  EXPECT_EQ(driver.edit("编辑框3")->text(), QString::fromStdString(engine.server.Url()) + "/s?q=abc");
}

// Search, next, next, previous through the sample engine: each list is the page served.
TEST(Paging, WalkThroughTheSampleEngine) {
  // The sample sites serve distinct pages, so rows can be compared page by page.
  SampleSites sites;
  WindowDriver driver(sites.engineBase(), sites.sharingBase());
  driver.Search("report");
  const auto first = driver.Rows();
  driver.Click("下一页");
  const QString secondAddress = driver.edit("编辑框3")->text();
  const auto second = driver.Rows();
  driver.Click("下一页");
  const auto third = driver.Rows();
  // Previous after two next clicks must show the second page's rows and address again.
  driver.Click("上一页");
  EXPECT_EQ(driver.Rows(), second);
  EXPECT_EQ(driver.edit("编辑框3")->text(), secondAddress);
  EXPECT_NE(first, second);
  EXPECT_NE(second, third);
  EXPECT_GT(second.size(), 1u);
  EXPECT_TRUE(driver.button("上一页")->isEnabled());
}

}  // namespace
}  // namespace vantrel::testing
