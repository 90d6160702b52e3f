// The busy cursor over the window while a page or a file page loads from a slow site.

#include <gtest/gtest.h>

#include <QMenuBar>
#include <atomic>
#include <QTimer>
#include <functional>

#include "fixture_pages.h"
#include "tests/support/raw_http_server.h"
#include "window_driver.h"

namespace vantrel::testing {
namespace {

// The load lasts long enough for the check at kWhileLoadingMs on a busy machine.
constexpr std::chrono::milliseconds kSlow{1000};
constexpr int kWhileLoadingMs = 150;

// Engine pages with one hit and a pager, user listings and file pages, held back while
// `slow` is set.
struct SlowSite {
  std::atomic<bool> slow{true};
  RawHttpServer server{[this](const std::string& request) {
    ScriptedResponse response;
    const std::string target = RequestTarget(request);
    if (target.starts_with("/space/list/")) {
      response.body = UserListing({{"/file/1", "a.doc"}});
    } else if (target.starts_with("/file/")) {
      response.body = "var fUrl = \"\";";
    } else {
      response.body = EnginePage("1", {{"http://pan.example/file/1", "a.doc", "1 KB", "doc", "2024"}},
                                 "<li style=\"display:\"><a  href=\"/s?q=a&amp;p=2\">上一页</a></li>"
                                 "<li style=\"display:\"><a  href=\"/s?q=a&amp;p=2\">下一页</a></li>");
    }
    if (slow) response.delayBeforeBody = kSlow;
    return response;
  }};
};

// The cursor a user sees over a plain control of the window (the search button) and over
// the list.
std::pair<Qt::CursorShape, Qt::CursorShape> ShownCursors(const WindowDriver& driver) {
  return {driver.button("按钮1")->cursor().shape(), driver.list()->viewport()->cursor().shape()};
}

// Runs `action` while the window's next page loads; never once the window is gone.
void During(WindowDriver& driver, std::function<void()> action) {
  QTimer::singleShot(kWhileLoadingMs, &driver.window(), std::move(action));
}

const std::pair kBusy{Qt::BusyCursor, Qt::BusyCursor};
const std::pair kNormal{Qt::ArrowCursor, Qt::ArrowCursor};

TEST(BusyCursor, ShowsWhileEachKindOfPageLoadsAndGoesAfterwards) {
  struct Case {
    const char* what;
    std::function<void(WindowDriver&)> prepare;
    std::function<void(WindowDriver&)> act;
  };
  const Case cases[] = {
      {"search all", [](WindowDriver&) {}, [](WindowDriver& d) { d.Search("a"); }},
      {"search user", [](WindowDriver& d) { d.SelectUserMode(); }, [](WindowDriver& d) { d.Search("u"); }},
      {"next page", [](WindowDriver& d) { d.Search("a"); }, [](WindowDriver& d) { d.Click("下一页"); }},
      {"previous page",
       [](WindowDriver& d) {
         d.Search("a");
         d.Click("下一页");
       },
       [](WindowDriver& d) { d.Click("上一页"); }},
      {"file page of 普通下载",
       [](WindowDriver& d) {
         d.SelectUserMode();
         d.Search("u");
         d.list()->topLevelItem(0)->setSelected(true);
       },
       [](WindowDriver& d) { d.window().menuBar()->actions().at(0)->menu()->actions().at(0)->trigger(); }},
  };
  for (const Case& c : cases) {
    SlowSite site;
    WindowDriver driver(site.server.Url(), site.server.Url());
    site.slow = false;
    c.prepare(driver);
    site.slow = true;
    const std::size_t requestsBefore = site.server.Requests().size();
    std::pair<Qt::CursorShape, Qt::CursorShape> whileLoading = kNormal;
    During(driver, [&] { whileLoading = ShownCursors(driver); });
    c.act(driver);
    EXPECT_GT(site.server.Requests().size(), requestsBefore) << c.what;
    EXPECT_EQ(whileLoading, kBusy) << c.what;
    EXPECT_EQ(ShownCursors(driver), kNormal) << c.what;
  }
}

// A click handled while a search waits keeps the cursor busy until the search is done too.
TEST(BusyCursor, StaysBusyUntilTheOuterSearchEndsAfterANestedClick) {
  SlowSite site;
  WindowDriver driver(site.server.Url(), site.server.Url());
  std::pair<Qt::CursorShape, Qt::CursorShape> afterNestedClick = kNormal;
  During(driver, [&] {
    driver.Click("按钮1");
    afterNestedClick = ShownCursors(driver);
  });
  driver.Search("a");
  EXPECT_EQ(site.server.Requests().size(), 2u);
  EXPECT_EQ(afterNestedClick, kBusy);
  EXPECT_EQ(ShownCursors(driver), kNormal);
}

// Closing the window mid-load ends the search early; the cursor is restored all the same.
TEST(BusyCursor, IsRestoredWhenTheWindowClosesWhileAPageLoads) {
  SlowSite site;
  WindowDriver driver(site.server.Url(), site.server.Url());
  During(driver, [&] { driver.window().close(); });
  driver.Search("a");
  EXPECT_TRUE(driver.Rows().empty());
  EXPECT_EQ(ShownCursors(driver), kNormal);
}

}  // namespace
}  // namespace vantrel::testing
