// The sharing site's listings, file pages and downloads. Its pages are code page 936, so
// the delimiters are compared as code page 936 bytes.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <thread>
#include <string>

#include "site_client.h"
#include "sites/sample_files.h"
#include "sites/sample_sites.h"
#include "text/code_page.h"

namespace vantrel {
namespace {

using test::AllBetween;
using test::Fetch;
using test::Fetched;
using test::FirstBetween;

constexpr std::string_view kChineseNameEncoded =
    "%E5%B9%B4%E5%BA%A6%E6%8A%A5%E5%91%8A%EF%BC%88%E7%BB%88%E7%A8%BF%EF%BC%89.doc";

// Every byte is escaped, ASCII included, as two uppercase hex digits: "joe" becomes "%6A%6F%65".
std::string PercentEncodeAll(const std::string& bytes) {
  std::string encoded;
  for (const unsigned char byte : bytes) {
    char buffer[4];
    // Four bytes hold the percent sign, two hex digits and the terminating null.
    std::snprintf(buffer, sizeof buffer, "%%%02X", byte);
    encoded += buffer;
  }
  return encoded;
}

class SharingSiteTest : public ::testing::Test {
 protected:
  Fetched Get(const std::string& target, std::vector<std::string> headers = {}) {
    return Fetch(sites_.sharingBase() + target, test::GetOptions(std::move(headers)));
  }

  SampleSites sites_;
};

TEST_F(SharingSiteTest, ListingPairsEachLinkWithItsName) {
  struct Case {
    const char* user;  // UTF-8; sent as percent-encoded code page 936
    std::size_t files;
  };
  // The user names go out percent-encoded in code page 936. "nobody" has no files, and "many"
  // makes a listing of 2000 rows.
  const Case cases[] = {{"joe", 6}, {"many", 2000}, {"nobody", 0}, {"张三", 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.user);
    const Fetched listing =
        Fetch(sites_.sharingBase() + "/space/list/" + PercentEncodeAll(Utf8ToGbk(c.user)) + "/.page",
              test::PostOptions());
    EXPECT_EQ(listing.status, 200);
    EXPECT_EQ(listing.header("Set-Cookie"), "pan_sid=5e55104; path=/");

    const auto expected = sites::SharedFiles(c.user);
    EXPECT_EQ(expected.size(), c.files);
    // The end delimiter is converted to code page 936 because the body is in that encoding. Links
    // come back relative, as /file/ followed by the file's id.
    const auto links = AllBetween(listing.body, "url=\"", Utf8ToGbk("\">复制外链</a>"));
    const auto names = AllBetween(listing.body, "file.gif\" width=16 />", "</a></td>");
    ASSERT_EQ(links.size(), expected.size());
    ASSERT_EQ(names.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
      EXPECT_EQ(links[i], "/file/" + expected[i].id);
      EXPECT_EQ(names[i], Utf8ToGbk(expected[i].name));
    }
  }
}

TEST_F(SharingSiteTest, FilePageNamesTheDownloadAddressAndSetsTheSession) {
  const Fetched page = Get("/file/chinese");
  EXPECT_EQ(page.header("Set-Cookie"), "pan_sid=5e55104; path=/");
  // The file page names its download address in a script variable, which is cut out here like a
  // client would.
  EXPECT_EQ(FirstBetween(page.body, "var fUrl = \"", "\";"),
            sites_.sharingBase() + "/dl/chinese/" + std::string(kChineseNameEncoded));

  // An unknown id gives a 404 page without any address.
  const Fetched missing = Get("/file/nosuchfile");
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.body.find("var fUrl"), std::string::npos);
}

TEST(SharingSiteAddresses, AnAddressWithALifetimeServesUntilItExpiresAndThenSaysSo) {
  // The third option gives download addresses a lifetime of 800 ms; such addresses carry a t=
  // token.
  SampleSites sites(SampleSitesOptions{0, 0, std::chrono::milliseconds(800)});
  const std::string address = FirstBetween(Fetch(sites.sharingBase() + "/file/plain").body, "var fUrl = \"", "\";");
  ASSERT_NE(address.find("/dl/plain/report-2024.pdf?t="), std::string::npos) << address;
  EXPECT_EQ(Fetch(address).body, SampleSites::fileContent("plain"));
  // A range of a live address is served as ever; without a token nothing is.
  EXPECT_EQ(Fetch(address, test::GetOptions({"Range: bytes=100-"})).status, 206);
  // The same path without a token is refused.
  EXPECT_EQ(Fetch(sites.sharingBase() + "/dl/plain/report-2024.pdf").status, 403);
  // 900 ms outlasts the 800 ms lifetime.
  std::this_thread::sleep_for(std::chrono::milliseconds(900));
  // Checked on every request: an expired address is refused, a range request too (not
  // turned into a 416 of the refusal page).
  for (const auto& headers : {std::vector<std::string>{}, std::vector<std::string>{"Range: bytes=100000-"}}) {
    const Fetched expired = Fetch(address, test::GetOptions(headers));
    EXPECT_EQ(expired.status, 403);
    EXPECT_NE(expired.body.find(Utf8ToGbk("下载链接已失效")), std::string::npos);
  }
  // The page hands out a new one.
  const std::string renewed = FirstBetween(Fetch(sites.sharingBase() + "/file/plain").body, "var fUrl = \"", "\";");
  // A fresh visit to the file page yields a different address, and that address serves again.
  EXPECT_NE(renewed, address);
  EXPECT_EQ(Fetch(renewed).status, 200);
}

TEST_F(SharingSiteTest, DownloadsCarryTheirBytesAndNames) {
  struct Case {
    const char* id;
    std::string disposition;
  };
  // An ASCII name is given as a plain filename. A Chinese name is sent as code page 936 bytes plus
  // a UTF-8 filename* form. A backslash is escaped inside the quoted string. Rooted names and
  // control characters are sent unchanged.
  const Case cases[] = {
      {"plain", "attachment; filename=\"report-2024.pdf\""},
      {"chinese", "attachment; filename=\"" + Utf8ToGbk("年度报告（终稿）.doc") +
                      "\"; filename*=UTF-8''" + std::string(kChineseNameEncoded)},
      {"backslash", "attachment; filename=\"a\\\\b\""},
      {"rooted", "attachment; filename=\"/etc/passwd\""},
      {"control", "attachment; filename=\"bell\x07" "esc\x1b" "soh\x01.txt\""},
      {"100003", "attachment; filename=\"" + Utf8ToGbk("样本文件100003.rar") +
                     "\"; filename*=UTF-8''%E6%A0%B7%E6%9C%AC%E6%96%87%E4%BB%B6100003.rar"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    const std::string content = SampleSites::fileContent(c.id);
    // The path segment after the id is "/x" in every case, and the content still follows the id.
    const Fetched whole = Get(std::string("/dl/") + c.id + "/x");
    EXPECT_EQ(whole.status, 200);
    EXPECT_EQ(whole.header("Content-Disposition"), c.disposition);
    EXPECT_EQ(whole.header("Content-Length"), std::to_string(content.size()));
    EXPECT_EQ(whole.header("Accept-Ranges"), "bytes");
    EXPECT_EQ(whole.body, content);

    const Fetched part = Get(std::string("/dl/") + c.id + "/x", {"Range: bytes=50-"});
    EXPECT_EQ(part.status, 206);
    // A range from byte 50 ends at size minus 1; for example, 1000 bytes give "bytes 50-999/1000".
    EXPECT_EQ(part.header("Content-Range"),
              "bytes 50-" + std::to_string(content.size() - 1) + "/" + std::to_string(content.size()));
    EXPECT_EQ(part.body, content.substr(50));
  }
}

TEST_F(SharingSiteTest, RedirectAndRefreshLeadToTheStoredFile) {
  const Fetched redirect = Get("/dl/redirect/x");
  EXPECT_EQ(redirect.status, 302);
  // The redirect target escapes the space, and the stored copy carries no Content-Disposition
  // header.
  EXPECT_EQ(redirect.header("Location"), sites_.sharingBase() + "/store/redirect/moved%20report.pdf");

  const Fetched stored = Get("/store/redirect/moved%20report.pdf");
  EXPECT_EQ(stored.status, 200);
  EXPECT_FALSE(stored.hasHeader("Content-Disposition"));
  EXPECT_EQ(stored.body, SampleSites::fileContent("redirect"));

  const Fetched refresh = Get("/dl/refresh/x");
  // The refresh file leads on through a meta refresh tag instead of a redirect status.
  EXPECT_NE(refresh.body.find("<meta http-equiv=\"refresh\" content=\"0; url=" +
                              sites_.sharingBase() + "/store/refresh/refreshed.txt\">"),
            std::string::npos);

  const Fetched loop = Get("/dl/loop/again");
  EXPECT_EQ(loop.status, 302);
  // The loop file redirects to its own address, for clients that must detect redirect cycles.
  EXPECT_EQ(loop.header("Location"), sites_.sharingBase() + "/dl/loop/again");
}

TEST_F(SharingSiteTest, CookieFileNeedsTheSessionFromTheListing) {
  // Without the session cookie this file is refused.
  EXPECT_EQ(Get("/dl/cookie/x").status, 403);

  const std::string cookie = Get("/space/list/joe/.page").header("Set-Cookie");
  // Only the name=value part before the first ';' is sent back, dropping the path attribute.
  const Fetched granted = Get("/dl/cookie/x", {"Cookie: " + cookie.substr(0, cookie.find(';'))});
  EXPECT_EQ(granted.status, 200);
  EXPECT_EQ(granted.body, SampleSites::fileContent("cookie"));
}

TEST_F(SharingSiteTest, CutFileBreaksOnceAndResumesWithRange) {
  const std::string content = SampleSites::fileContent("cut");
  // The first response announces the full length but breaks off early, so it is incomplete and
  // holds only a prefix of the content.
  const Fetched cut = Get("/dl/cut/x");
  EXPECT_FALSE(cut.complete);
  EXPECT_EQ(cut.header("Content-Length"), std::to_string(content.size()));
  ASSERT_GT(cut.body.size(), 0u);
  ASSERT_LT(cut.body.size(), content.size());
  EXPECT_EQ(cut.body, content.substr(0, cut.body.size()));

  // Resuming at the received size must supply exactly the missing tail.
  const Fetched rest = Get("/dl/cut/x", {"Range: bytes=" + std::to_string(cut.body.size()) + "-"});
  EXPECT_TRUE(rest.complete);
  EXPECT_EQ(rest.status, 206);
  EXPECT_EQ(cut.body + rest.body, content);

  // The break happens only once: the next whole fetch completes.
  const Fetched again = Get("/dl/cut/x");
  EXPECT_TRUE(again.complete);
  EXPECT_EQ(again.body, content);
}

TEST_F(SharingSiteTest, BigFilesStreamTheirGeneratedBytes) {
  std::uint64_t offset = 0;
  bool same = true;
  // Each streamed chunk is compared with the generated bytes at its offset, so the 100 MB body is
  // never held in memory at once.
  const Fetched whole = Fetch(sites_.sharingBase() + "/dl/big100m/x",
                              test::StreamOptions([&](std::string_view bytes) {
                                // Once a chunk differs, same stays false for the rest of the
                                // stream.
                                same = same && SampleSites::fileContent("big100m", offset, bytes.size()) == bytes;
                                offset += bytes.size();
                              }));
  EXPECT_TRUE(whole.complete);
  EXPECT_TRUE(same);
  EXPECT_EQ(offset, *SampleSites::fileSize("big100m"));

  // The 1 GiB file has 1073741824 bytes, so a range from 1073741000 ends at 1073741823 and carries
  // 824 bytes.
  const Fetched tail = Get("/dl/big1g/x", {"Range: bytes=1073741000-"});
  EXPECT_EQ(tail.status, 206);
  EXPECT_EQ(tail.header("Content-Range"), "bytes 1073741000-1073741823/1073741824");
  EXPECT_EQ(tail.body, SampleSites::fileContent("big1g", 1073741000, 824));
}

}  // namespace
}  // namespace vantrel
