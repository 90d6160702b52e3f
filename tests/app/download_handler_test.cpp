// "普通下载": from the selected row to the address the download view is sent to.

#include <gtest/gtest.h>

#include <QApplication>
#include <QContextMenuEvent>
#include <QMenu>
#include <QMenuBar>
#include <QTimer>

#include "app/downloads/download_view.h"
#include "fixture_pages.h"
#include "tests/support/raw_http_server.h"
#include "window_driver.h"

namespace vantrel::testing {
namespace {

// A sharing site whose user "u" lists one file whose page is `filePage`.
struct SharingSite {
  // The server answers every target that starts with /space/list/ with a listing of one link,
  // /file/1, and any other target with `filePage`, so a search for a user gives one row and the
  // download handler's fetch of that row gets the page under test.
  explicit SharingSite(std::string filePage)
      : server([page = std::move(filePage)](const std::string& request) {
          ScriptedResponse response;
          response.body = RequestTarget(request).starts_with("/space/list/")
                              ? UserListing({{"/file/1", "a.doc"}})
                              : page;
          return response;
        }) {}
  // Counts only the recorded requests whose target is exactly /file/1; each comparison adds 0 or
  // 1, so listing requests never count.
  std::size_t FilePageRequests() const {
    std::size_t count = 0;
    for (const auto& request : server.Requests()) count += RequestTarget(request) == "/file/1";
    return count;
  }
  RawHttpServer server;
};

// Triggers the first action of the first menu-bar menu, which these tests treat as the download
// item; trigger runs the handler before it returns.
void ChooseDownloadFromMenuBar(WindowDriver& driver) {
  driver.window().menuBar()->actions().at(0)->menu()->actions().at(0)->trigger();
}

// The zero-delay timer is queued before the event is sent, so it fires from the event loop that
// runs while the popup is open; if no popup is active by then, it does nothing.
void ChooseDownloadFromPopup(WindowDriver& driver) {
  QTimer::singleShot(0, [] {
    if (auto* popup = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
      // The item is taken before the close, and the popup is closed before the trigger, so the
      // handler runs with no popup left open.
      QAction* item = popup->actions().at(0);
      popup->close();
      item->trigger();
    }
  });
  QWidget* viewport = driver.list()->viewport();
  // The point (5, 5) is in viewport coordinates; the global position is mapped from the same point
  // so the two agree.
  QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(5, 5), viewport->mapToGlobal(QPoint(5, 5)));
  QApplication::sendEvent(viewport, &event);
}

// The cases expect the address to be cut from the first `var fUrl = "…";` match, in any letter
// case; other spacing, single quotes or a NUL byte earlier in the page give an empty address. Base
// "nowhere" is only text inside the pages.
TEST(DownloadHandler, FileAddressCutFromTheScriptLine) {
  const std::string nowhere = "http://127.0.0.1:1";
  struct Case {
    const char* what;
    std::string page;
    std::string address;
  };
  const Case cases[] = {
      {"one line", "<script>\nvar fUrl = \"" + nowhere + "/dl/1/a.doc?k=9&t=1\";\n</script>", nowhere + "/dl/1/a.doc?k=9&t=1"},
      {"two lines: the first counts", "var fUrl = \"" + nowhere + "/first\";\nvar fUrl = \"" + nowhere + "/second\";",
       nowhere + "/first"},
      {"upper case", "VAR FURL = \"" + nowhere + "/upper\";", nowhere + "/upper"},
      {"no spaces around =", "var fUrl=\"" + nowhere + "/x\";", ""},
      {"single quotes", "var fUrl = '" + nowhere + "/x';", ""},
      {"NUL before the line", std::string("<p>\0</p>", 8) + "var fUrl = \"" + nowhere + "/x\";", ""},
      {"UTF-8 page, ASCII address", "<title>文件</title>var fUrl = \"" + nowhere + "/ascii\";", nowhere + "/ascii"},
  };
  // Each case gets a fresh site and window, so request counts and the page text start at zero.
  for (const Case& c : cases) {
    SharingSite sharing(c.page);
    WindowDriver driver(sharing.server.Url(), sharing.server.Url());
    driver.SelectUserMode();
    driver.Search("u");
    // Row 0 is the only row, listed from the single /file/1 link.
    driver.list()->topLevelItem(0)->setSelected(true);
    ChooseDownloadFromMenuBar(driver);
    // 编辑框2 receives the sharing base plus the row's link; then the file page is fetched exactly
    // once, and the cut address (or "") goes to the page text.
    EXPECT_EQ(driver.edit("编辑框2")->text(), QString::fromStdString(sharing.server.Url() + "/file/1")) << c.what;
    EXPECT_EQ(sharing.FilePageRequests(), 1u) << c.what;
    EXPECT_EQ(driver.window().pageText(), c.address) << c.what;
  }
}

// A listing is not re-encoded, so a link may hold bytes that are not code page 936. The
// address read back from 编辑框2 is still the cell's exact bytes.
TEST(DownloadHandler, TheAddressKeepsBytesThatAreNotCodePage936) {
  // The placeholder is replaced after UserListing has converted to code page 936, so the raw bytes
  // reach the page unconverted; the loop replaces both copies, in href and in url.
  std::string listing = UserListing({{"/file/@@", "a.doc"}});
  for (auto at = listing.find("@@"); at != std::string::npos; at = listing.find("@@")) {
    listing.replace(at, 2, "\xFF\x81\x20x");
  }
  RawHttpServer sharing([&listing](const std::string& request) {
    ScriptedResponse response;
    response.body = RequestTarget(request).starts_with("/space/list/") ? listing : "var fUrl = \"http://127.0.0.1:1/f\";";
    return response;
  });
  WindowDriver driver(sharing.Url(), sharing.Url());
  driver.SelectUserMode();
  driver.Search("u");
  driver.list()->topLevelItem(0)->setSelected(true);
  ChooseDownloadFromMenuBar(driver);
  // The two requests are the listing and then the file page; the second target shows each raw byte
  // of the link percent-encoded, with x left as is.
  ASSERT_EQ(sharing.Requests().size(), 2u);
  EXPECT_EQ(RequestTarget(sharing.Requests()[1]), "/file/%FF%81%20x");
  EXPECT_EQ(driver.window().pageText(), "http://127.0.0.1:1/f");
}

TEST(DownloadHandler, MenuBarAndPopupRunTheSameHandler) {
  SharingSite sharing("var fUrl = \"http://127.0.0.1:1/f\";");
  WindowDriver driver(sharing.server.Url(), sharing.server.Url());
  driver.SelectUserMode();
  driver.Search("u");
  driver.list()->topLevelItem(0)->setSelected(true);
  // The popup path must fetch the file page once and produce the same address as the menu bar
  // path.
  ChooseDownloadFromPopup(driver);
  EXPECT_EQ(sharing.FilePageRequests(), 1u);
  EXPECT_EQ(driver.window().pageText(), "http://127.0.0.1:1/f");
  // A second choice fetches the page again; the first result is not reused.
  ChooseDownloadFromMenuBar(driver);
  EXPECT_EQ(sharing.FilePageRequests(), 2u);
}

// Without a selected row, the handler empties 编辑框2 (set to "old" first, so the clearing shows) and
// the page text, and requests nothing.
TEST(DownloadHandler, NoSelectedRowEmptiesTheAddressAndMakesNoRequest) {
  SharingSite sharing("var fUrl = \"http://127.0.0.1:1/f\";");
  WindowDriver driver(sharing.server.Url(), sharing.server.Url());
  driver.SelectUserMode();
  driver.Search("u");
  driver.edit("编辑框2")->setText("old");
  ChooseDownloadFromMenuBar(driver);
  EXPECT_TRUE(driver.edit("编辑框2")->text().isEmpty());
  EXPECT_TRUE(driver.window().pageText().empty());

  // A new search empties the list, and the selection with it.
  driver.list()->topLevelItem(0)->setSelected(true);
  // The empty search shows the message box, which blocks; it must be answered before Search
  // returns.
  driver.AnswerNextMessage();
  driver.Search("");
  ChooseDownloadFromPopup(driver);
  EXPECT_TRUE(driver.edit("编辑框2")->text().isEmpty());
  EXPECT_EQ(sharing.FilePageRequests(), 0u);
}

// The file page waits 20 s before its body and the stall limit is 60 s, so only the close
// scheduled at 200 ms can end the read in under 10 s.
TEST(DownloadHandler, ClosingTheWindowDuringTheFilePageReadEndsTheHandler) {
  RawHttpServer sharing([](const std::string& request) {
    ScriptedResponse response;
    const bool listing = RequestTarget(request).starts_with("/space/list/");
    response.body = listing ? UserListing({{"/file/1", "a.doc"}}) : "var fUrl = \"http://127.0.0.1:1/f\";";
    if (!listing) response.delayBeforeBody = std::chrono::seconds(20);
    return response;
  });
  // A stall limit far beyond the test's patience: only the close can end the read early.
  TransferOptions patient = WindowDriver::ShortTimeouts();
  patient.stallTimeout = std::chrono::seconds(60);
  WindowDriver driver(sharing.Url(), sharing.Url(), patient);
  driver.SelectUserMode();
  driver.Search("u");
  driver.list()->topLevelItem(0)->setSelected(true);
  // The close runs from the event loop while the file page read is under way.
  WindowDriver::During(200, [&] { driver.window().close(); });
  const auto started = std::chrono::steady_clock::now();
  ChooseDownloadFromMenuBar(driver);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10)) << "did not wait for the page";
  EXPECT_FALSE(driver.window().isVisible());
}

}  // namespace
}  // namespace vantrel::testing
