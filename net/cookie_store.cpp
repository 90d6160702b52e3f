#include "net/cookie_store.h"

#include <algorithm>
#include <array>
#include <ctime>
#include <mutex>
#include <string_view>
#include <vector>

#include "net/curl_handles.h"
#include "net/request_url.h"
#include "text/ascii.h"

namespace vantrel {
namespace {

// libcurl's share object with the cookie engine, locked so that download threads and the
// window thread can use it at once.
class CookieShare {
 public:
  CookieShare() : share_(curl_share_init()) {
    curl_share_setopt(share_, CURLSHOPT_LOCKFUNC, &CookieShare::Lock);
    curl_share_setopt(share_, CURLSHOPT_UNLOCKFUNC, &CookieShare::Unlock);
    curl_share_setopt(share_, CURLSHOPT_USERDATA, this);
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
  }
  ~CookieShare() { curl_share_cleanup(share_); }
  CookieShare(const CookieShare&) = delete;
  CookieShare& operator=(const CookieShare&) = delete;

  CURLSH* handle() const { return share_; }

 private:
  static void Lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
    static_cast<CookieShare*>(self)->locks_[Index(data)].lock();
  }
  static void Unlock(CURL*, curl_lock_data data, void* self) {
    static_cast<CookieShare*>(self)->locks_[Index(data)].unlock();
  }
  static std::size_t Index(curl_lock_data data) {
    return static_cast<std::size_t>(data) < kLockCount ? static_cast<std::size_t>(data) : 0;
  }

  static constexpr std::size_t kLockCount = CURL_LOCK_DATA_LAST;
  CURLSH* share_;
  std::array<std::mutex, kLockCount> locks_;
};

CookieShare& Share() {
  // curl_global_init must precede the first share; curl_easy_init does it on demand, but
  // the share needs it explicitly, and only once.
  static const bool initialised = (curl_global_init(CURL_GLOBAL_DEFAULT), true);
  (void)initialised;
  static CookieShare share;
  return share;
}

std::string HostOf(std::string_view url) {
  const auto scheme = url.find("://");
  if (scheme == std::string_view::npos) return {};
  url.remove_prefix(scheme + 3);
  return LowerAscii(url.substr(0, url.find_first_of(":/?#")));
}

struct CookieLine {
  std::string domain;
  bool tailmatch = false;
  std::string path = "/";
  bool secure = false;
  long long expires = 0;  // 0: a session cookie
};

// Reads the attributes that follow the value; false when they make the cookie unacceptable.
bool ReadAttributes(std::string_view attributes, const std::string& host, CookieLine& line) {
  while (!attributes.empty()) {
    const auto semicolon = attributes.find(';');
    const std::string_view attribute = TrimBlanks(attributes.substr(0, semicolon));
    attributes = semicolon == std::string_view::npos ? std::string_view{} : attributes.substr(semicolon + 1);
    const auto equals = attribute.find('=');
    const std::string key = LowerAscii(TrimBlanks(attribute.substr(0, equals)));
    const std::string value(equals == std::string_view::npos ? std::string_view{} : TrimBlanks(attribute.substr(equals + 1)));
    if (key == "path" && !value.empty() && value.front() == '/') {
      line.path = value;
    } else if (key == "domain" && !value.empty()) {
      std::string domain = LowerAscii(value.front() == '.' ? value.substr(1) : value);
      const bool covers = host == domain ||
                          (host.size() > domain.size() && host.ends_with("." + domain));
      if (!covers) return false;
      line.domain = domain;
      line.tailmatch = true;
    } else if (key == "expires" && line.expires == 0) {
      const time_t when = curl_getdate(value.c_str(), nullptr);
      if (when != -1) line.expires = when > 0 ? when : 1;
    } else if (key == "max-age") {
      try {
        const long long seconds = std::stoll(value);
        line.expires = seconds > 0 ? static_cast<long long>(std::time(nullptr)) + seconds : 1;
      } catch (const std::exception&) {
        // An unreadable Max-Age is ignored, as browsers do.
      }
    } else if (key == "secure") {
      line.secure = true;
    }
  }
  return true;
}

bool Expired(const CookieLine& line) {
  return line.expires != 0 && line.expires <= static_cast<long long>(std::time(nullptr));
}

bool DomainMatches(const CookieLine& line, const std::string& host) {
  return host == line.domain ||
         (line.tailmatch && host.size() > line.domain.size() && host.ends_with("." + line.domain));
}

bool PathMatches(const std::string& cookiePath, const std::string& requestPath) {
  return requestPath.starts_with(cookiePath) &&
         (requestPath.size() == cookiePath.size() || cookiePath.ends_with('/') ||
          requestPath[cookiePath.size()] == '/');
}

// libcurl's store keeps named cookies only. A cookie without a name ("Set-Cookie: flag")
// is kept here instead, one per domain and path as browsers keep it, and sent as they
// send it: its bare value.
class NamelessCookies {
 public:
  void Store(const CookieLine& line, const std::string& value) {
    const std::lock_guard lock(mutex_);
    std::erase_if(cookies_, [&](const Entry& entry) {
      return entry.line.domain == line.domain && entry.line.tailmatch == line.tailmatch &&
             entry.line.path == line.path;
    });
    if (!Expired(line)) cookies_.push_back({line, value});
  }

  std::vector<std::string> For(const std::string& host, const std::string& path, bool secure) {
    const std::lock_guard lock(mutex_);
    std::erase_if(cookies_, [](const Entry& entry) { return Expired(entry.line); });
    std::vector<std::string> values;
    for (const Entry& entry : cookies_) {
      if (DomainMatches(entry.line, host) && PathMatches(entry.line.path, path) &&
          (secure || !entry.line.secure)) {
        values.push_back(entry.value);
      }
    }
    return values;
  }

 private:
  struct Entry {
    CookieLine line;
    std::string value;
  };
  std::mutex mutex_;
  std::vector<Entry> cookies_;
};

NamelessCookies& Nameless() {
  static NamelessCookies cookies;
  return cookies;
}

}  // namespace

void AttachCookieStore(CURL* easy) {
  curl_easy_setopt(easy, CURLOPT_SHARE, Share().handle());
  // An empty file name switches the cookie engine on without reading any file.
  curl_easy_setopt(easy, CURLOPT_COOKIEFILE, "");
}

bool StoreCookie(const Text& url, const Text& name, const Text& data) {
  const std::string host = HostOf(url);
  if (host.empty() || (name + data).find_first_of("\t\r\n") != std::string::npos) return false;
  const auto semicolon = data.find(';');
  const std::string value(TrimBlanks(std::string_view(data).substr(0, semicolon)));
  CookieLine line;
  line.domain = host;
  if (semicolon != std::string::npos &&
      !ReadAttributes(std::string_view(data).substr(semicolon + 1), host, line)) {
    return false;
  }
  if (name.empty()) {
    if (value.empty() || HoldsAsciiControl(value)) return false;
    Nameless().Store(line, value);
    return true;
  }
  const std::string netscape = (line.tailmatch ? "." : "") + line.domain + "\t" +
                               (line.tailmatch ? "TRUE" : "FALSE") + "\t" + line.path + "\t" +
                               (line.secure ? "TRUE" : "FALSE") + "\t" +
                               std::to_string(line.expires) + "\t" + name + "\t" + value;
  const CurlEasy easy(curl_easy_init());
  if (!easy) return false;
  // The share must be attached before the cookie goes in, or it lands in the handle's
  // private jar and dies with it.
  AttachCookieStore(easy.get());
  return curl_easy_setopt(easy.get(), CURLOPT_COOKIELIST, netscape.c_str()) == CURLE_OK;
}

Text NamelessCookieLine(CURLU* url) {
  const std::string host = LowerAscii(UrlPart(url, CURLUPART_HOST));
  const bool secure = LowerAscii(UrlPart(url, CURLUPART_SCHEME)) == "https";
  Text line;
  for (const std::string& value : Nameless().For(host, UrlPart(url, CURLUPART_PATH), secure)) {
    line += (line.empty() ? "Cookie: " : "; ") + value;
  }
  return line;
}

Text StoredCookies() {
  const CurlEasy easy(curl_easy_init());
  if (!easy) return {};
  AttachCookieStore(easy.get());
  curl_slist* list = nullptr;
  curl_easy_getinfo(easy.get(), CURLINFO_COOKIELIST, &list);
  Text out;
  for (const curl_slist* item = list; item; item = item->next) {
    out += item->data;
    out += '\n';
  }
  curl_slist_free_all(list);
  return out;
}

}  // namespace vantrel
