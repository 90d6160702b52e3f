// The search in both modes against small fixture sites and the sample sites.

#include <gtest/gtest.h>

#include <QApplication>
#include <QtTest/QTest>

#include "fixture_pages.h"
#include "sites/sample_sites.h"
#include "tests/support/raw_http_server.h"
#include "window_driver.h"

namespace vantrel::testing {
namespace {

// Sends an HTML content type and, when `delay` is non-zero, waits that long before the body.
ScriptedResponse Page(const std::string& body, std::chrono::milliseconds delay = {}) {
  ScriptedResponse response;
  response.headers = {"Content-Type: text/html"};
  response.body = body;
  response.delayBeforeBody = delay;
  return response;
}

// The first name uses upper-case tags, the second lower-case tags and an &amp; in its link, and
// the third has no markup.
const std::vector<Hit> kThreeHits = {
    {"http://pan.example/file/1", "<B>report</B>.doc", "1.5 MB", "doc", "2024-05-01"},
    {"http://pan.example/file/2?x=1&amp;y=2", "<b>report</b>.doc", "20 KB", "pdf", "2024-05-02"},
    {"http://pan.example/file/3", "plain.txt", "3 B", "txt", "2024-05-03"},
};

// The empty search must empty the list, show the message with its caption and send no request; the
// one request is from the first search.
TEST(Search, EmptyKeywordEmptiesTheListShowsTheMessageAndFetchesNothing) {
  RawHttpServer engine(Page(EnginePage("3", kThreeHits)));
  WindowDriver driver(engine.Url(), engine.Url());
  driver.Search("abc");
  ASSERT_EQ(driver.Rows().size(), 3u);

  driver.AnswerNextMessage();
  driver.Search("");
  EXPECT_TRUE(driver.Rows().empty());
  ASSERT_EQ(driver.messages().size(), 1u);
  EXPECT_EQ(driver.messages()[0].text, "请输入要查找的内容");
  EXPECT_EQ(driver.messages()[0].caption, "信息：");
  EXPECT_EQ(engine.Requests().size(), 1u);
}

// The window is made active so that focus and key clicks reach the boxes. Enter in 编辑框2 or 编辑框3
// must not search; Return and Enter in 编辑框1 each search once, keep the focus there, and no button
// is a default.
TEST(Search, EnterInTheKeywordBoxSearchesAndNowhereElse) {
  RawHttpServer engine(Page(EnginePage("3", kThreeHits)));
  WindowDriver driver(engine.Url(), engine.Url());
  driver.window().activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&driver.window()));
  driver.TypeKeyword("abc");
  for (const char* other : {"编辑框2", "编辑框3"}) QTest::keyClick(driver.edit(other), Qt::Key_Return);
  EXPECT_TRUE(engine.Requests().empty()) << "Enter elsewhere searches nothing";
  int searches = 0;
  for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Enter}) {
    QLineEdit* keyword = driver.edit("编辑框1");
    keyword->setFocus();
    QTest::keyClick(keyword, key);
    EXPECT_EQ(engine.Requests().size(), static_cast<std::size_t>(++searches)) << key;
    EXPECT_EQ(driver.Rows().size(), 3u) << key;
    EXPECT_EQ(QApplication::focusWidget(), keyword) << "Enter does not move the focus";
  }
  for (const char* name : {"按钮1", "上一页", "下一页"}) EXPECT_FALSE(driver.button(name)->isDefault()) << name;
}

// Cases expect spaces and the code page 936 bytes of Chinese text to be percent-encoded, an
// existing %20 to pass unchanged, and the address box to show the keyword unencoded.
TEST(Search, TheKeywordGoesIntoTheEngineAddressByteForByte) {
  struct Case {
    QString keyword;
    std::string target;  // as it reaches the server
    QString shownAddressTail;
  };
  const Case cases[] = {
      {"abc", "/s?q=abc", "/s?q=abc"},
      {"   ", "/s?q=%20%20%20", "/s?q=   "},
      {"中文", "/s?q=%D6%D0%CE%C4", "/s?q=中文"},
      {"a%20b", "/s?q=a%20b", "/s?q=a%20b"},
  };
  for (const Case& c : cases) {
    RawHttpServer engine(Page(EnginePage("1", {kThreeHits[2]})));
    WindowDriver driver(engine.Url(), engine.Url());
    driver.Search(c.keyword);
    ASSERT_EQ(engine.Requests().size(), 1u) << c.target;
    EXPECT_EQ(RequestTarget(engine.Requests()[0]), c.target);
    EXPECT_EQ(driver.edit("编辑框3")->text(), QString::fromStdString(engine.Url()) + c.shownAddressTail);
  }
}

// Rows follow page order; upper-case <B> tags are stripped from the name, lower-case <b> tags and
// &amp; stay, and the count is shown verbatim between the label texts.
TEST(Search, EngineHitsBecomeRowsInPageOrder) {
  RawHttpServer engine(Page(EnginePage("1,234", kThreeHits)));
  WindowDriver driver(engine.Url(), engine.Url());
  driver.Search("report");
  const auto rows = driver.Rows();
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0], (std::vector<QString>{"http://pan.example/file/1", "report.doc", "1.5 MB", "doc", "2024-05-01"}));
  EXPECT_EQ(rows[1], (std::vector<QString>{"http://pan.example/file/2?x=1&amp;y=2", "<b>report</b>.doc", "20 KB", "pdf", "2024-05-02"}));
  EXPECT_EQ(rows[2][1], "plain.txt");
  EXPECT_EQ(driver.label(), "共搜索到：1,234 条");
}

// A page without hits lists one row of five empty cells; a page without a count leaves the label's
// count empty.
TEST(Search, HitCountLabelAndRowsForPagesWithoutCountsOrHits) {
  struct Case {
    const char* what;
    std::string page;
    QString label;
    std::size_t rows;
  };
  const Case cases[] = {
      {"links without a count", EnginePage("", kThreeHits), "共搜索到： 条", 3},
      {"a count without hits", EnginePage("0", {}), "共搜索到：0 条", 1},
      {"an empty page", "", "共搜索到： 条", 1},
  };
  for (const Case& c : cases) {
    RawHttpServer engine(Page(c.page));
    WindowDriver driver(engine.Url(), engine.Url());
    driver.Search("x");
    EXPECT_EQ(driver.label(), c.label) << c.what;
    ASSERT_EQ(driver.Rows().size(), c.rows) << c.what;
    if (c.rows == 1) {
      EXPECT_EQ(driver.Rows()[0], std::vector<QString>(5)) << c.what;
    }
  }
}

// The fetch from port 1 is expected to fail; the engine address is still shown. In user mode a
// failure lists one row whose link is just the sharing base.
TEST(Search, AFailedFetchListsOneEmptyRowAndStillShowsTheAddress) {
  const std::string refused = "http://127.0.0.1:1";
  WindowDriver driver(refused, refused);
  driver.Search("abc");
  EXPECT_EQ(driver.Rows(), (std::vector<std::vector<QString>>{std::vector<QString>(5)}));
  EXPECT_EQ(driver.edit("编辑框3")->text(), "http://127.0.0.1:1/s?q=abc");
  EXPECT_EQ(driver.label(), "共搜索到： 条");

  driver.SelectUserMode();
  driver.Search("joe");
  EXPECT_EQ(driver.Links(), std::vector<QString>{"http://127.0.0.1:1"});
}

// User rows get the sharing base in front of each link and the name back in UTF-8, with the other
// columns empty; the engine's address and label are left as they were.
TEST(Search, UserListingPrefixesLinksAndLeavesEngineFieldsAlone) {
  RawHttpServer engine(Page(EnginePage("7", {kThreeHits[0]})));
  RawHttpServer sharing(Page(UserListing({{"/file/11", "年度报告.doc"}, {"/file/12", "b.zip"}})));
  WindowDriver driver(engine.Url(), sharing.Url());
  driver.Search("report");
  const QString address = driver.edit("编辑框3")->text();
  const QString label = driver.label();

  driver.SelectUserMode();
  driver.Search("joe");
  ASSERT_EQ(sharing.Requests().size(), 1u);
  EXPECT_EQ(RequestTarget(sharing.Requests()[0]), "/space/list/joe/.page");
  const QString base = QString::fromStdString(sharing.Url());
  EXPECT_EQ(driver.Rows(), (std::vector<std::vector<QString>>{
                               {base + "/file/11", "年度报告.doc", "", "", ""},
                               {base + "/file/12", "b.zip", "", "", ""}}));
  EXPECT_EQ(driver.edit("编辑框3")->text(), address);
  EXPECT_EQ(driver.label(), label);
}

// A listing with no files gives one row holding only the sharing base.
TEST(Search, SampleSharingSiteListingsWithManyFilesAndWithNone) {
  SampleSites sites;
  WindowDriver driver(sites.engineBase(), sites.sharingBase());
  driver.SelectUserMode();
  driver.Search("many");
  EXPECT_EQ(driver.Rows().size(), 2000u);
  for (const QString& link : driver.Links()) ASSERT_TRUE(link.startsWith(QString::fromStdString(sites.sharingBase()) + "/"));

  driver.Search("nobody");
  EXPECT_EQ(driver.Rows(), (std::vector<std::vector<QString>>{
                               {QString::fromStdString(sites.sharingBase()), "", "", "", ""}}));
}

// Every column is filled, no upper-case tag is left in a name, and the label holds a real count.
TEST(Search, SampleEngineSiteFillsEveryColumn) {
  SampleSites sites;
  WindowDriver driver(sites.engineBase(), sites.sharingBase());
  driver.Search("report");
  const auto rows = driver.Rows();
  ASSERT_GT(rows.size(), 1u);
  for (const auto& row : rows) {
    EXPECT_TRUE(row[0].startsWith(QString::fromStdString(sites.sharingBase()))) << row[0].toStdString();
    for (int column = 1; column < 5; ++column) EXPECT_FALSE(row[column].isEmpty());
    EXPECT_FALSE(row[1].contains("<B>"));
  }
  EXPECT_TRUE(driver.label().startsWith("共搜索到："));
  EXPECT_NE(driver.label(), "共搜索到： 条");
}

// Several user actions arrive while a slow engine page loads.
TEST(SearchReentrancy, RadioSwitchedDuringTheEngineFetchListsEngineThenUserRows) {
  RawHttpServer engine(Page(EnginePage("2", {kThreeHits[0], kThreeHits[2]}), std::chrono::milliseconds(400)));
  RawHttpServer sharing(Page(UserListing({{"/file/9", "u.txt"}})));
  WindowDriver driver(engine.Url(), sharing.Url());
  WindowDriver::During(100, [&] { driver.SelectUserMode(); });
  driver.Search("report");
  const auto rows = driver.Rows();
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0][1], "report.doc");
  EXPECT_EQ(rows[1][1], "plain.txt");
  EXPECT_EQ(rows[2][0], QString::fromStdString(sharing.Url()) + "/file/9");
}

// The nested search empties the list and lists its own page; the outer one appends afterwards and
// writes its own address last.
TEST(SearchReentrancy, ASecondSearchDuringASlowFetchRunsInsideTheFirst) {
  RawHttpServer engine([](const std::string& request) {
    const bool first = RequestTarget(request) == "/s?q=first";
    return Page(EnginePage("1", {first ? kThreeHits[0] : kThreeHits[2]}),
                std::chrono::milliseconds(first ? 500 : 0));
  });
  WindowDriver driver(engine.Url(), engine.Url());
  WindowDriver::During(100, [&] { driver.Search("second"); });
  driver.Search("first");
  // The nested click emptied the list and listed its page; the outer one appended after it.
  const auto rows = driver.Rows();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0][1], "plain.txt");
  EXPECT_EQ(rows[1][1], "report.doc");
  EXPECT_EQ(driver.edit("编辑框3")->text(), QString::fromStdString(engine.Url()) + "/s?q=first");
}

// Closing at 100 ms ends the 20 s fetch early, before any row or the address is written.
TEST(SearchReentrancy, ClosingTheWindowDuringAFetchEndsTheSearchUntouched) {
  RawHttpServer engine(Page(EnginePage("1", kThreeHits), std::chrono::seconds(20)));
  WindowDriver driver(engine.Url(), engine.Url());
  WindowDriver::During(100, [&] { driver.window().close(); });
  const auto started = std::chrono::steady_clock::now();
  driver.Search("abc");
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10)) << "did not wait for the page";
  EXPECT_FALSE(driver.window().isVisible());
  EXPECT_TRUE(driver.Rows().empty());
  EXPECT_TRUE(driver.edit("编辑框3")->text().isEmpty());
}

}  // namespace
}  // namespace vantrel::testing
