// The cookies with an expiry, kept in a file across runs.

#include <gtest/gtest.h>

#ifdef _WIN32
#include <winsock2.h>  // before windows.h, as the test servers' library needs it
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>
#else
#include <sys/stat.h>
#endif

#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <string>
#include <vector>

#include "download/cookie_keeper.h"
#include "download/download_engine.h"
#include "net/cookie_store.h"
#include "net/curl_handles.h"
#include "tests/download/test_files.h"
#include "tests/support/raw_http_server.h"
#include "tests/support/scratch_folder.h"
#include "tests/support/under_wine.h"
#include "tests/support/wait_for.h"

namespace vantrel {
namespace {

using testing::RawHttpServer;
using testing::ReadFile;
using testing::ScratchFolder;
using testing::ScriptedResponse;
using testing::WaitFor;

ScriptedResponse Setting(std::vector<std::string> cookies) {
  ScriptedResponse response;
  for (std::string& cookie : cookies) response.headers.push_back("Set-Cookie: " + std::move(cookie));
  response.body = "page";
  return response;
}

// One request to `url` through `store`, as every request of the program makes it.
void Get(CookieStore& store, const std::string& url) {
  const CurlEasy easy(curl_easy_init());
  store.Attach(easy.get());
  curl_easy_setopt(easy.get(), CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy.get(), CURLOPT_WRITEFUNCTION, +[](char*, std::size_t, std::size_t n, void*) { return n; });
  ASSERT_EQ(curl_easy_perform(easy.get()), CURLE_OK) << url;
}

void Write(const std::filesystem::path& file, const std::string& contents) {
  std::ofstream(file, std::ios::binary) << contents;
}

// Who may use the file: its mode ("0600"); on Windows the users its access list lets in,
// the running one written "ME" ("ME": that user alone). SYSTEM, Windows itself, is left
// out: Wine names it on every file, as it makes the list up from the file's mode.
#ifdef _WIN32
std::string Rights(const std::filesystem::path& file) {
  PACL list = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (::GetNamedSecurityInfoW(file.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &list,
                              nullptr, &descriptor) != ERROR_SUCCESS) {
    return "unreadable";
  }
  char* text = nullptr;
  ::ConvertSecurityDescriptorToStringSecurityDescriptorA(descriptor, SDDL_REVISION_1, DACL_SECURITY_INFORMATION, &text,
                                                         nullptr);
  const std::string sddl = text ? text : "";
  ::LocalFree(text);
  ::LocalFree(descriptor);
  HANDLE token = nullptr;
  ::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token);
  char user[256];
  DWORD size = sizeof user;
  ::GetTokenInformation(token, TokenUser, user, size, &size);
  ::CloseHandle(token);
  char* sid = nullptr;
  ::ConvertSidToStringSidA(reinterpret_cast<TOKEN_USER*>(user)->User.Sid, &sid);
  const std::string me = sid ? sid : "?";
  ::LocalFree(sid);
  // Each entry "(A;flags;rights;;;trustee)" that allows.
  std::string who;
  for (std::size_t at = 0; (at = sddl.find("(A;", at)) != std::string::npos; ++at) {
    const std::size_t end = sddl.find(')', at);
    std::string trustee = sddl.substr(sddl.rfind(';', end) + 1, end - sddl.rfind(';', end) - 1);
    if (trustee == "SY") continue;
    if (trustee == me) trustee = "ME";
    who += (who.empty() ? "" : " ") + trustee;
  }
  return who;
}
constexpr const char* kOwnerOnlyRights = "ME";

void MakeWide(const std::filesystem::path& file) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  ASSERT_TRUE(::ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:(A;;FA;;;WD)", SDDL_REVISION_1, &descriptor,
                                                                     nullptr));
  PACL list = nullptr;
  BOOL present = FALSE;
  BOOL defaulted = FALSE;
  ::GetSecurityDescriptorDacl(descriptor, &present, &list, &defaulted);
  std::wstring name = file.wstring();
  EXPECT_EQ(::SetNamedSecurityInfoW(name.data(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, list,
                                    nullptr),
            static_cast<DWORD>(ERROR_SUCCESS));
  ::LocalFree(descriptor);
  EXPECT_NE(Rights(file).find("WD"), std::string::npos) << "everyone may: " << Rights(file);
}
#else
std::string Rights(const std::filesystem::path& file) {
  struct stat status {};
  if (::stat(file.c_str(), &status) != 0) return "unreadable";
  char mode[8];
  std::snprintf(mode, sizeof mode, "%04o", status.st_mode & 07777);
  return mode;
}
constexpr const char* kOwnerOnlyRights = "0600";

void MakeWide(const std::filesystem::path& file) {
  std::filesystem::permissions(file, std::filesystem::perms(0644));
}
#endif

std::string Seconds(long long fromNow) {
  return std::to_string(static_cast<long long>(std::time(nullptr)) + fromNow);
}

// The first run gets cookies from a site; the second, with a store of its own that shares
// the file, sends the lasting ones back and forgets the session ones.
TEST(CookieKeeper, ARestartSendsTheLastingCookiesAndForgetsSessionOnes) {
  ScratchFolder folder("cookie-restart");
  const auto file = folder / "data" / "cookies.txt";
  RawHttpServer setter(Setting({"kept=1; Max-Age=3600; Path=/", "session=2; Path=/",
                                "dated=3; Expires=Wed, 01 Jan 2110 00:00:00 GMT", "gone=4; Max-Age=0"}));
  {
    CookieStore first;
    const CookieKeeper keeper(first, file);
    Get(first, setter.Url() + "/login");
    ASSERT_TRUE(first.Store(setter.Url(), "", "flag; max-age=3600"));
    ASSERT_TRUE(first.Store(setter.Url(), "", "brief; path=/file"));
  }

  RawHttpServer site(Setting({}));
  CookieStore second;
  const CookieKeeper keeper(second, file);
  Get(second, site.Url() + "/file");
  ASSERT_EQ(site.Requests().size(), 1u);
  const auto sent = testing::HeaderValue(site.Requests()[0], "Cookie");
  ASSERT_TRUE(sent.has_value());
  EXPECT_TRUE(*sent == "kept=1; dated=3" || *sent == "dated=3; kept=1") << *sent;

  const CurlUrl url(curl_url());
  curl_url_set(url.get(), CURLUPART_URL, (site.Url() + "/file").c_str(), 0);
  EXPECT_EQ(second.NamelessCookieLine(url.get()), "Cookie: flag");
}

// After a restart the program's own store, loaded from the file the last run left, gives a
// download the site's cookie.
TEST(CookieKeeper, ADownloadAfterARestartSendsTheKeptCookie) {
  ScratchFolder folder("cookie-download");
  const auto file = folder / "cookies.txt";
  {
    CookieStore lastRun;
    const CookieKeeper keeper(lastRun, file);
    ASSERT_TRUE(lastRun.Store("http://resume.localhost", "ticket", "open-sesame; Max-Age=3600; path=/"));
  }
  RawHttpServer site(Setting({}));
  const CookieKeeper keeper(ProcessCookieStore(), file);
  DownloadEngine engine({}, {});
  const LookupId lookup = engine.lookUp(site.Url("resume.localhost") + "/dl/file.bin");
  ASSERT_TRUE(site.WaitForRequests(1, std::chrono::seconds(10)));
  engine.drop(lookup);
  EXPECT_EQ(testing::HeaderValue(site.Requests()[0], "Cookie"), "ticket=open-sesame");
}

TEST(CookieKeeper, LoadsOnlyTheCookiesThatHaveNotExpired) {
  ScratchFolder folder("cookie-expiry");
  const auto file = folder / "cookies.txt";
  Write(file, "# Netscape HTTP Cookie File\n"
              "shop.localhost\tFALSE\t/\tFALSE\t" + Seconds(3600) + "\tlater\t1\n"
              "#HttpOnly_.shop.localhost\tTRUE\t/\tFALSE\t" + Seconds(3600) + "\thidden\t2\r\n"
              "shop.localhost\tFALSE\t/\tFALSE\t" + Seconds(-10) + "\tpast\t3\n"
              "shop.localhost\tFALSE\t/\tFALSE\t0\tsession\t4\n"
              "shop.localhost\tFALSE\t/\tFALSE\t" + Seconds(3600) + "\t\tbare\n"
              "shop.localhost\tFALSE\t/\tFALSE\t" + Seconds(-10) + "\t\told-bare\n"
              "shop.localhost\tFALSE\t/\tFALSE\tsoon\tnumberless\t5\n"
              "not a cookie line\n");
  CookieStore store;
  const CookieKeeper keeper(store, file);
  std::string names;
  for (const std::string& line : store.CookieLines()) names += line.substr(line.rfind('\t') + 1) + " ";
  EXPECT_EQ(names, "1 2 bare ") << "in the order libcurl keeps them";
}

TEST(CookieKeeper, TheFileIsForItsUserOnly) {
  ScratchFolder folder("cookie-mode");
  const auto fresh = folder / "fresh.txt";
  const auto wide = folder / "wide.txt";
  Write(wide, "shop.localhost\tFALSE\t/\tFALSE\t" + Seconds(3600) + "\told\t1\n");
  MakeWide(wide);
  RawHttpServer setter(Setting({"new=2; Max-Age=3600"}));
  for (const auto& file : {fresh, wide}) {
    CookieStore store;
    {
      const CookieKeeper keeper(store, file);
      // Wine makes a file's access list up from its mode, and a list set on a file that
      // exists keeps its read bits there: the narrowing on reading shows on Windows itself.
      if (file == wide && !testing::UnderWine()) {
        EXPECT_EQ(Rights(file), kOwnerOnlyRights) << "as soon as it is read";
      }
      Get(store, setter.Url());
    }
    EXPECT_EQ(Rights(file), kOwnerOnlyRights) << file;
    EXPECT_NE(ReadFile(file).find("\tnew\t2\n"), std::string::npos) << ReadFile(file);
  }
  EXPECT_EQ(folder.entries(), "fresh.txt|wide.txt") << "no new file left behind";
}

// A change is written shortly after it happens, not only when the program ends, so that a
// crash does not lose the cookie of a download.
TEST(CookieKeeper, WritesAChangeWithoutWaitingForTheEnd) {
  ScratchFolder folder("cookie-soon");
  const auto file = folder / "cookies.txt";
  RawHttpServer setter(Setting({"soon=1; Max-Age=3600"}));
  CookieStore store;
  const CookieKeeper keeper(store, file);
  Get(store, setter.Url());
  EXPECT_TRUE(WaitFor([&] { return ReadFile(file).find("\tsoon\t1\n") != std::string::npos; }, std::chrono::seconds(10)));
  EXPECT_FALSE(keeper.lastError().has_value());
}

TEST(CookieKeeper, AFolderThatCannotBeMadeIsReportedAndNothingIsLost) {
  ScratchFolder folder("cookie-blocked");
  Write(folder / "blocker", "a file where the folder should be");
  const auto file = folder / "blocker" / "cookies.txt";
  RawHttpServer setter(Setting({"kept=1; Max-Age=3600"}));
  CookieStore store;
  const CookieKeeper keeper(store, file);
  Get(store, setter.Url());
  ASSERT_TRUE(WaitFor([&] { return keeper.lastError().has_value(); }, std::chrono::seconds(10)));
  EXPECT_EQ(keeper.lastError()->step, DurableStep::Create);
  EXPECT_EQ(store.CookieLines().size(), 1u);
}

}  // namespace
}  // namespace vantrel
