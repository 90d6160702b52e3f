// The test knobs of the sample sites: the request log and the response delay.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

#include "site_client.h"
#include "sites/sample_sites.h"

namespace vantrel {
namespace {

using namespace std::chrono_literals;

TEST(SampleSitesTest, LogsRequestsAsReceived) {
  SampleSites sites;
  // Both bases use a localhost host name per site plus that site's own port.
  EXPECT_EQ(sites.engineBase(), "http://engine.localhost:" + std::to_string(sites.enginePort()));
  EXPECT_EQ(sites.sharingBase(), "http://pan.localhost:" + std::to_string(sites.sharingPort()));

  // The log must keep the target as received, with its percent escapes and the literal "&amp;"
  // undecoded.
  const std::string target = "/s?q=%B1%A8%B8%E6&amp;p=2";
  test::Fetch(sites.engineBase() + target,
              test::PostOptions({"Cookie: eng_uid=7c3f1e", "Referer: http://x/"}));
  // This second request goes to the other site with GET, so both the site and method columns are
  // checked.
  test::Fetch(sites.sharingBase() + "/file/plain");

  const auto log = sites.requests();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].site, "engine");
  EXPECT_EQ(log[0].method, "POST");
  EXPECT_EQ(log[0].target, target);
  EXPECT_EQ(log[0].cookie, "eng_uid=7c3f1e");
  EXPECT_EQ(log[0].referer, "http://x/");
  EXPECT_EQ(log[1].site, "sharing");
  EXPECT_EQ(log[1].method, "GET");
  EXPECT_EQ(log[1].target, "/file/plain");

  // After clearRequests the log is empty.
  sites.clearRequests();
  EXPECT_TRUE(sites.requests().empty());
}

TEST(SampleSitesTest, DelayHoldsTheResponseBack) {
  SampleSites sites;
  sites.setResponseDelay(300ms);
  const auto start = std::chrono::steady_clock::now();
  const test::Fetched page = test::Fetch(sites.engineBase() + "/s?q=abc");
  // Elapsed time must be at least the configured delay.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms);
  EXPECT_EQ(page.status, 200);
}

// A response held back for an hour must not hold up the sites' shutdown.
TEST(SampleSitesTest, StoppingEndsADelayedResponse) {
  auto sites = std::make_unique<SampleSites>();
  sites->setResponseDelay(std::chrono::hours(1));
  // The fetch blocks for the whole delay, so it runs on its own thread while this thread waits
  // until the request has been logged.
  std::thread client([address = sites->engineBase() + "/s?q=abc"] { test::Fetch(address); });
  while (sites->requests().empty()) std::this_thread::sleep_for(1ms);
  // Destroying the sites while the response is held back must end that response; otherwise join
  // would wait for an hour.
  sites.reset();
  client.join();
}

}  // namespace
}  // namespace vantrel
