#pragma once
// The cookie store: libcurl's cookie engine in a share that every request attached to the
// store uses, plus the cookies without a name, which libcurl cannot hold. The program has
// one, ProcessCookieStore(), shared by the page fetches, the one-call file read and the
// downloads; a CookieKeeper keeps its lasting cookies in a file across runs.

#include <curl/curl.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "text/text.h"

namespace vantrel {

class CookieStore {
 public:
  CookieStore();
  ~CookieStore();
  CookieStore(const CookieStore&) = delete;
  CookieStore& operator=(const CookieStore&) = delete;

  // Connects an easy handle to the store before its transfer starts: the request then
  // carries the stored cookies for its address and the cookies its responses set are kept.
  void Attach(CURL* easy);

  // Stores a cookie for `url` (an "http://" or "https://" address; only its host counts)
  // as a browser takes a Set-Cookie value: `data` is the value, then its attributes
  // ("42; path=/"). An empty name is a cookie without a name ("Set-Cookie: flag"). Returns
  // false when the store refuses it: no host, neither name nor value, a tab or line break
  // inside, or a domain attribute that does not cover the host.
  bool Store(const Text& url, const Text& name, const Text& data);

  // The header line ("Cookie: flag") that carries the stored cookies without a name that
  // match the request address `url`, or the empty text when none does. libcurl sends the
  // named cookies itself but cannot hold nameless ones. As a custom header, the line is
  // never sent on after a redirect to another host.
  Text NamelessCookieLine(CURLU* url);

  // Every stored cookie as a line of the Netscape cookie-file format, without line break:
  // domain (a leading "." when subdomains match too, "#HttpOnly_" before it for an
  // HttpOnly cookie), subdomains TRUE/FALSE, path, secure TRUE/FALSE, expiry in seconds
  // since the epoch (0 for a session cookie), name (empty for a cookie without a name),
  // value.
  std::vector<std::string> CookieLines();

  // Adds a cookie given as such a line; false when the line is not one.
  bool AddCookieLine(const std::string& line);

  // Calls `changed` (or nothing, when it is empty) whenever the cookies may have changed:
  // after each use of libcurl's cookie engine and each cookie without a name stored. It
  // runs on the thread of the transfer and must be quick. CookieLines does not call it.
  void SetChangeListener(std::function<void()> changed);

 private:
  class Share;
  class NamelessCookies;
  // The cookie engine, made on first use with the cookies added before it.
  Share& share();
  static void AttachTo(Share& share, CURL* easy);
  static bool AddToShare(Share& share, const std::string& line);
  void NotifyChange();

  std::mutex shareMutex_;
  std::unique_ptr<Share> share_;
  std::vector<std::string> waitingLines_;  // named cookies added before the engine was made
  std::unique_ptr<NamelessCookies> nameless_;
  std::mutex listenerMutex_;
  std::function<void()> listener_;
};

// The store that every request of the program uses.
CookieStore& ProcessCookieStore();

// The operations on ProcessCookieStore() that the program's requests use.
void AttachCookieStore(CURL* easy);
bool StoreCookie(const Text& url, const Text& name, const Text& data);
Text NamelessCookieLine(CURLU* url);

// Every cookie of ProcessCookieStore(), one Netscape line each, each ending in "\n" (for
// tests and diagnosis).
Text StoredCookies();

}  // namespace vantrel
