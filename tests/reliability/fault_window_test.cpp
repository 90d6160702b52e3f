// Broken servers and broken pages through the real window: for each, the window lives on,
// lists what the failure paths give (a search, the next page, a download), and the next
// search against a good page works.

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QRadioButton>

#include <chrono>
#include <functional>
#include <optional>

#include "app/downloads/download_view.h"
#include "fault_pages.h"
#include "print_qstring.h"
#include "sites/sample_sites.h"
#include "tests/app/window_driver.h"

namespace vantrel::testing {
namespace {

TransferOptions ShortTimeouts() {
  return {std::chrono::seconds(2), std::chrono::seconds(2)};
}

// What one search against the fault lists. Unset parts are not checked beyond the
// invariants every result must keep.
struct Expected {
  std::optional<Rows> rows;  // in user mode column 0 without the sharing site's base address
  std::optional<std::vector<QString>> links;  // column 0 alone, likewise
  std::optional<QString> label;               // mode 搜索全部 only
};

struct Fault {
  ScriptedResponse engine;
  ScriptedResponse sharing;
  Expected engineResult;
  Expected userResult;
  // A cookie the fault's responses set, which the next request must carry.
  std::optional<std::string> cookie;
};

const QString kNoCountLabel = "共搜索到： 条";
const Expected kEmptyEngineResult{Rows{std::vector<QString>(5)}, {}, kNoCountLabel};
const Expected kEmptyUserResult{Rows{UserRow("", "")}, {}, {}};

Fault ResetMidBody() {
  // Cut inside the second hit's link and the second file's link: the first one is whole.
  ScriptedResponse engine = Respond(EnginePage("3", kHits));
  engine.resetAfter = engine.body.find(kHits[1].link) + 10;
  ScriptedResponse sharing = Respond(UserListing(kFiles));
  sharing.resetAfter = sharing.body.find("url=\"/file/12") + 8;
  return {engine, sharing, {Rows{RowOf(kHits[0])}, {}, "共搜索到：3 条"}, {Rows{UserRow("/file/11", "年度报告.doc")}, {}, {}}, {}};
}

Fault Silent() {
  ScriptedResponse silent;
  silent.silent = true;
  return {silent, silent, kEmptyEngineResult, kEmptyUserResult, {}};
}

Fault RandomBody() {
  return {Respond(RandomBytes(64 * 1024, 20240501)), Respond(RandomBytes(64 * 1024, 20240502)), {}, {}, {}};
}

Fault NulInsideThePage() {
  // The text ends at the NUL: only what stands before it is listed.
  std::string engine = EnginePage("3", kHits);
  engine.insert(engine.find("<li><span><a href=\"" + kHits[1].link), 1, '\0');
  std::string sharing = UserListing(kFiles);
  sharing.insert(sharing.find("<tr><td><a href=\"/file/12"), 1, '\0');
  return {Respond(engine), Respond(sharing), {Rows{RowOf(kHits[0])}, {}, "共搜索到：3 条"},
          {Rows{UserRow("/file/11", "年度报告.doc")}, {}, {}}, {}};
}

Fault InvalidUtf8() {
  // Broken sequences inside the names, right against the delimiters; what replaces them
  // is the converter's, but no delimiter may be lost.
  std::vector<Hit> hits = kHits;
  hits[0].name = "bad\xFF\xFEname";
  hits[1].name = "cut\xE4\xB8";
  hits[2].name = "\xC0\xAFoverlong";
  // In the listing, bytes that are no code page 936 character.
  const std::string sharing = Replaced(UserListing(kFiles), "b.zip", "b\x80\xFF\xC1.zip");
  std::vector<QString> links;
  for (const Hit& hit : kHits) links.push_back(QString::fromStdString(hit.link));
  return {Respond(EnginePage("3", hits)), Respond(sharing), {{}, links, "共搜索到：3 条"},
          {{}, std::vector<QString>{"/file/11", "/file/12"}, {}}, {}};
}

Fault StartsWithoutEnds() {
  std::string engine = EnginePage("3", kHits);
  for (const auto& [from, to] : std::vector<std::pair<std::string, std::string>>{
           {"\" target='_blank' onclick=", "\" onclick="},
           {"</div>", "</dv>"},
           {"</strong>", "</strng>"},
           {" 格式：", "格式："},
           {" 时间：", "时间："}}) {
    engine = Replaced(engine, from, to);
  }
  std::string sharing = Replaced(UserListing(kFiles), "\">复制外链</a>", "\">复制</a>", true);
  sharing = Replaced(sharing, "</a></td>", "</a></tr>");
  return {Respond(engine), Respond(sharing), kEmptyEngineResult, kEmptyUserResult, {}};
}

Fault EndsWithoutStarts() {
  std::string engine = EnginePage("3", kHits);
  for (const auto& [from, to] : std::vector<std::pair<std::string, std::string>>{
           {"<span><a href=\"", "<span><a hre=\""},
           {"<div class=\"introtext\">", "<div class=\"intro\">"},
           {"大小：", "大小 "},
           {"格式：", "格式 "},
           {"时间：", "时间 "},
           {"获得约 <strong>", "<strong>"}}) {
    engine = Replaced(engine, from, to);
  }
  std::string sharing = Replaced(UserListing(kFiles), "url=\"", "uri=\"");
  sharing = Replaced(sharing, "file.gif\" width=16 />", "file.png\" width=16 />");
  return {Respond(engine), Respond(sharing), kEmptyEngineResult, kEmptyUserResult, {}};
}

Fault NestedDelimiters() {
  // Each value runs from the first start text to the first end text after it; a start
  // text inside belongs to the value.
  const std::string engine =
      "<html><body><p>获得约 <strong>获得约 <strong>9</strong> 条</strong></p>\n"
      "<li><span><a href=\"<span><a href=\"http://pan.example/file/1\" target='_blank' onclick=\"go(this)\">open</a></span>\n"
      "<div class=\"introtext\">outer<div class=\"introtext\">inner</div>tail</div>\n"
      "<div class=\"meta\">大小：大小：1 KB 格式 格式：txt 时间：2024-01-01</div></li>\n" +
      EngineHit(kHits[1]) + "</body></html>\n";
  const std::string sharing = Utf8ToGbk(
      "<table><tr><td><a href=\"/file/11\"><img src=\"/img/file.gif\" width=16 /><img src=\"/img/file.gif\" "
      "width=16 />a.doc</a></td><td><a href=\"javascript:;\" url=\"url=\"/file/11\">复制外链</a></td></tr></table>");
  const Rows engineRows = {
      {"<span><a href=\"http://pan.example/file/1", "outer<div class=\"introtext\">inner", "大小：1 KB", "txt", "2024-01-01"},
      RowOf(kHits[1])};
  return {Respond(engine), Respond(sharing), {engineRows, {}, "共搜索到：获得约 <strong>9 条"},
          {Rows{UserRow("url=\"/file/11", "<img src=\"/img/file.gif\" width=16 />a.doc")}, {}, {}}, {}};
}

Fault FiftyMegabytePage() {
  // Hits before and after 50 MB of text: the whole page is read and scraped.
  const std::string filler = Filler(50 * 1024 * 1024);
  const std::string engine = "<html><body><p>获得约 <strong>4</strong></p>\n" + EngineHit(kHits[0]) +
                             EngineHit(kHits[1]) + filler + EngineHit(kHits[2]) + "</body></html>\n";
  const std::string sharing = UserListing({kFiles[0]}) + filler + UserListing({kFiles[1]});
  return {Respond(engine), Respond(sharing), {Rows{RowOf(kHits[0]), RowOf(kHits[1]), RowOf(kHits[2])}, {}, "共搜索到：4 条"},
          {Rows{UserRow("/file/11", "年度报告.doc"), UserRow("/file/12", "b.zip")}, {}, {}}, {}};
}

Fault HeaderBlockOf64Kilobytes() {
  std::vector<std::string> headers = {"Content-Type: text/html", "Set-Cookie: bighead=1; path=/"};
  for (int i = 0; i < 64; ++i) headers.push_back("X-Filler-" + std::to_string(i) + ": " + std::string(1000, 'h'));
  ScriptedResponse engine = Respond(EnginePage("3", kHits));
  engine.headers = headers;
  ScriptedResponse sharing = Respond(UserListing(kFiles));
  sharing.headers = headers;
  Rows engineRows;
  for (const Hit& hit : kHits) engineRows.push_back(RowOf(hit));
  return {engine, sharing, {engineRows, {}, "共搜索到：3 条"},
          {Rows{UserRow("/file/11", "年度报告.doc"), UserRow("/file/12", "b.zip")}, {}, {}}, "bighead=1"};
}

struct FaultCase {
  const char* name;
  Fault (*make)();
};

void PrintTo(const FaultCase& fault, std::ostream* out) {
  *out << fault.name;
}

const FaultCase kFaults[] = {
    {"ResetMidBody", ResetMidBody},
    {"Silent", Silent},
    {"RandomBody", RandomBody},
    {"NulInsideThePage", NulInsideThePage},
    {"InvalidUtf8", InvalidUtf8},
    {"StartsWithoutEnds", StartsWithoutEnds},
    {"EndsWithoutStarts", EndsWithoutStarts},
    {"NestedDelimiters", NestedDelimiters},
    {"FiftyMegabytePage", FiftyMegabytePage},
    {"HeaderBlockOf64Kilobytes", HeaderBlockOf64Kilobytes},
};

// What every engine search must leave, whatever the page.
void ExpectEngineResult(const WindowDriver& driver, const Expected& expected, const QString& address) {
  EXPECT_FALSE(driver.Rows().empty());
  EXPECT_EQ(driver.edit("编辑框3")->text(), address);
  EXPECT_TRUE(driver.label().startsWith("共搜索到：") && driver.label().endsWith(" 条")) << driver.label();
  if (expected.rows) {
    EXPECT_EQ(driver.Rows(), *expected.rows);
  }
  if (expected.links) {
    EXPECT_EQ(driver.Links(), *expected.links);
  }
  if (expected.label) {
    EXPECT_EQ(driver.label(), *expected.label);
  }
}

// What every user search must leave: rows of two cells under the sharing site's address,
// and the engine's address and hit count untouched.
void ExpectUserResult(const WindowDriver& driver, const Expected& expected, const QString& sharingBase,
                      const QString& engineAddress, const QString& label) {
  const Rows rows = driver.Rows();
  EXPECT_FALSE(rows.empty());
  for (const auto& row : rows) {
    EXPECT_TRUE(row[0].startsWith(sharingBase)) << row[0];
    EXPECT_EQ(row[2] + row[3] + row[4], "");
  }
  EXPECT_EQ(driver.edit("编辑框3")->text(), engineAddress);
  EXPECT_EQ(driver.label(), label);
  if (expected.rows) {
    Rows want = *expected.rows;
    for (auto& row : want) row[0] = sharingBase + row[0];
    EXPECT_EQ(rows, want);
  }
  if (expected.links) {
    std::vector<QString> want = *expected.links;
    for (QString& link : want) link = sharingBase + link;
    EXPECT_EQ(driver.Links(), want);
  }
}

class FaultThroughTheWindow : public ::testing::TestWithParam<FaultCase> {};

TEST_P(FaultThroughTheWindow, ResultOfTheFailurePathsThenANormalSearch) {
  const Fault fault = GetParam().make();
  // One server plays both sites: the keyword "good" gets sound pages, anything else the fault.
  RawHttpServer server([&fault](const std::string& request) {
    const std::string target = RequestTarget(request);
    if (target == "/s?q=good") return Respond(EnginePage("3", kHits));
    if (target == "/space/list/good/.page") return Respond(UserListing(kFiles));
    return target.starts_with("/space/list/") ? fault.sharing : fault.engine;
  });
  const QString base = QString::fromStdString(server.Url());
  WindowDriver driver(server.Url(), server.Url(), ShortTimeouts());

  driver.Search("fault");
  ExpectEngineResult(driver, fault.engineResult, base + "/s?q=fault");

  // The refetched page has no pager link either: the empty query is searched.
  driver.Click("下一页");
  ExpectEngineResult(driver, fault.engineResult, base + "/s?q=");
  EXPECT_TRUE(driver.button("上一页")->isEnabled());

  driver.Search("good");
  Rows goodRows;
  for (const Hit& hit : kHits) goodRows.push_back(RowOf(hit));
  EXPECT_EQ(driver.Rows(), goodRows);
  EXPECT_EQ(driver.label(), "共搜索到：3 条");
  if (fault.cookie) {
    EXPECT_NE(HeaderValue(server.Requests().back(), "Cookie").value_or("").find(*fault.cookie), std::string::npos);
  }

  driver.SelectUserMode();
  driver.Search("fault");
  ExpectUserResult(driver, fault.userResult, base, base + "/s?q=good", "共搜索到：3 条");

  // The first row's page is the fault as well: no file address, the view goes nowhere.
  driver.window().downloadView()->setSaveDialog([](const QString&) { return QString(); });
  driver.list()->setCurrentItem(driver.list()->topLevelItem(0));
  driver.window().menuBar()->actions().at(0)->menu()->actions().at(0)->trigger();
  EXPECT_EQ(driver.edit("编辑框2")->text(), driver.Links().front());
  EXPECT_EQ(driver.window().pageText(), "");

  driver.Search("good");
  EXPECT_EQ(driver.Rows(), (Rows{UserRow(base + "/file/11", "年度报告.doc"), UserRow(base + "/file/12", "b.zip")}));
  EXPECT_TRUE(driver.window().isVisible());
}

INSTANTIATE_TEST_SUITE_P(Faults, FaultThroughTheWindow, ::testing::ValuesIn(kFaults),
                         [](const ::testing::TestParamInfo<FaultCase>& info) { return std::string(info.param.name); });

TEST(FaultThroughTheWindowSites, ConnectionRefusedUntilTheSitesComeUp) {
  const int enginePort = UnusedPort();
  const int sharingPort = UnusedPort();
  const std::string engineBase = "http://engine.localhost:" + std::to_string(enginePort);
  const std::string sharingBase = "http://pan.localhost:" + std::to_string(sharingPort);
  WindowDriver driver(engineBase, sharingBase, ShortTimeouts());

  driver.Search("fault");
  ExpectEngineResult(driver, kEmptyEngineResult, QString::fromStdString(engineBase) + "/s?q=fault");
  driver.Click("下一页");
  ExpectEngineResult(driver, kEmptyEngineResult, QString::fromStdString(engineBase) + "/s?q=");
  driver.SelectUserMode();
  driver.Search("joe");
  ExpectUserResult(driver, kEmptyUserResult, QString::fromStdString(sharingBase),
                   QString::fromStdString(engineBase) + "/s?q=", kNoCountLabel);
  driver.window().downloadView()->setSaveDialog([](const QString&) { return QString(); });
  driver.list()->setCurrentItem(driver.list()->topLevelItem(0));
  driver.window().menuBar()->actions().at(0)->menu()->actions().at(0)->trigger();
  EXPECT_EQ(driver.window().pageText(), "");

  SampleSites sites({enginePort, sharingPort});
  driver.Search("joe");
  EXPECT_GT(driver.Rows().size(), 1u);
  for (const QString& link : driver.Links()) EXPECT_TRUE(link.startsWith(QString::fromStdString(sharingBase) + "/file/"));
  driver.radio("单选框1")->setChecked(true);
  driver.Search("hits3");
  EXPECT_EQ(driver.Rows().size(), 3u);
  EXPECT_EQ(driver.label(), "共搜索到：3 条");
}

// Every row whole: a file page of the sharing site and a name, size, format and time.
void ExpectCompleteEngineRows(const WindowDriver& driver, const std::string& sharingBase, std::size_t count) {
  const Rows rows = driver.Rows();
  ASSERT_EQ(rows.size(), count);
  for (const auto& row : rows) {
    ASSERT_TRUE(row[0].startsWith(QString::fromStdString(sharingBase) + "/file/")) << row[0];
    ASSERT_TRUE(row[1].contains("bulk")) << row[1];
    ASSERT_FALSE(row[2].isEmpty() || row[3].isEmpty() || row[4].isEmpty()) << row[0];
  }
}

TEST(FaultThroughTheWindowSites, TenThousandHitsThenTheNextPageThenANormalSearch) {
  SampleSites sites;
  WindowDriver driver(sites.engineBase(), sites.sharingBase(), ShortTimeouts());
  driver.Search("bulk&n=10000");
  ExpectCompleteEngineRows(driver, sites.sharingBase(), 10000);
  EXPECT_EQ(driver.label(), "共搜索到：1,000,000 条");

  driver.Click("下一页");
  ExpectCompleteEngineRows(driver, sites.sharingBase(), 10000);
  EXPECT_TRUE(driver.edit("编辑框3")->text().endsWith("p=2")) << driver.edit("编辑框3")->text();
  EXPECT_NE(driver.Links().front(), QString());

  driver.Search("hits3");
  EXPECT_EQ(driver.Rows().size(), 3u);
  EXPECT_EQ(driver.label(), "共搜索到：3 条");
}

}  // namespace
}  // namespace vantrel::testing
