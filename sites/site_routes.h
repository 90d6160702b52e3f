#pragma once
// What each site answers, given a request whose target is read raw.

#include <atomic>
#include <chrono>
#include <string>

#include <httplib.h>

#include "sites/flaky_line.h"

namespace vantrel::sites {

inline constexpr const char* kEngineCookie = "eng_uid=7c3f1e; path=/";
inline constexpr const char* kSessionCookie = "pan_sid=5e55104; path=/";

struct SiteContext {
  std::string sharingBase;
  std::chrono::milliseconds addressLifetime{0};  // 0: file addresses never expire
  const std::atomic<bool>* stopping = nullptr;  // streams end when it turns true
  std::atomic<bool> cutServed{false};           // the "cut" file has been cut once
  FlakyLine flakyLine;                          // the "flaky" file's line
};

// Fill `response` for the request; false when the site has no such address.
bool ServeEngine(const httplib::Request& request, httplib::Response& response,
                 const SiteContext& context);
bool ServeSharing(const httplib::Request& request, httplib::Response& response,
                  SiteContext& context);

}  // namespace vantrel::sites
