#include "net/cookie_store.h"

#include <algorithm>
#include <array>
#include <ctime>
#include <mutex>
#include <string_view>
#include <utility>
#include <vector>

#include "net/curl_handles.h"
#include "net/request_url.h"
#include "text/ascii.h"

namespace vantrel {
namespace {

// Set while a thread reads the store for its own sake: such a read changes nothing.
thread_local int quietReads = 0;

class QuietReads {
 public:
  QuietReads() { ++quietReads; }
  ~QuietReads() { --quietReads; }
  QuietReads(const QuietReads&) = delete;
  QuietReads& operator=(const QuietReads&) = delete;
};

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

std::string NetscapeLine(const CookieLine& line, const std::string& name, const std::string& value) {
  return (line.tailmatch ? "." : "") + line.domain + "\t" + (line.tailmatch ? "TRUE" : "FALSE") + "\t" +
         line.path + "\t" + (line.secure ? "TRUE" : "FALSE") + "\t" + std::to_string(line.expires) + "\t" +
         name + "\t" + value;
}

// The seven fields of a Netscape cookie line, or none when it has another number of them.
std::vector<std::string_view> NetscapeFields(std::string_view line) {
  std::vector<std::string_view> fields;
  for (;;) {
    const auto tab = line.find('\t');
    fields.push_back(line.substr(0, tab));
    if (tab == std::string_view::npos) break;
    line.remove_prefix(tab + 1);
  }
  if (fields.size() != 7) fields.clear();
  return fields;
}

}  // namespace


// libcurl's share object with the cookie engine, locked so that download threads and the
// window thread can use it at once. Each release of the cookies tells the store.
class CookieStore::Share {
 public:
  explicit Share(CookieStore& store) : store_(store), share_(curl_share_init()) {
    curl_share_setopt(share_, CURLSHOPT_LOCKFUNC, &Share::Lock);
    curl_share_setopt(share_, CURLSHOPT_UNLOCKFUNC, &Share::Unlock);
    curl_share_setopt(share_, CURLSHOPT_USERDATA, this);
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
  }
  ~Share() { curl_share_cleanup(share_); }
  Share(const Share&) = delete;
  Share& operator=(const Share&) = delete;

  CURLSH* handle() const { return share_; }

 private:
  static void Lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
    static_cast<Share*>(self)->locks_[Index(data)].lock();
  }
  static void Unlock(CURL*, curl_lock_data data, void* self) {
    auto& share = *static_cast<Share*>(self);
    share.locks_[Index(data)].unlock();
    if (data == CURL_LOCK_DATA_COOKIE && quietReads == 0) share.store_.NotifyChange();
  }
  static std::size_t Index(curl_lock_data data) {
    return static_cast<std::size_t>(data) < kLockCount ? static_cast<std::size_t>(data) : 0;
  }

  static constexpr std::size_t kLockCount = CURL_LOCK_DATA_LAST;
  CookieStore& store_;
  CURLSH* share_;
  std::array<std::mutex, kLockCount> locks_;
};

// libcurl's store keeps named cookies only. A cookie without a name ("Set-Cookie: flag")
// is kept here instead, one per domain and path as browsers keep it, and sent as they
// send it: its bare value.
class CookieStore::NamelessCookies {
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

  std::vector<std::string> Lines() {
    const std::lock_guard lock(mutex_);
    std::vector<std::string> lines;
    for (const Entry& entry : cookies_) lines.push_back(NetscapeLine(entry.line, "", entry.value));
    return lines;
  }

 private:
  struct Entry {
    CookieLine line;
    std::string value;
  };
  std::mutex mutex_;
  std::vector<Entry> cookies_;
};

CookieStore::CookieStore() : nameless_(std::make_unique<NamelessCookies>()) {}

CookieStore::~CookieStore() = default;

CookieStore::Share& CookieStore::share() {
  const std::lock_guard lock(shareMutex_);
  if (!share_) {
    // libcurl's global state must outlive the share, which the program's store keeps until
    // static objects end, after main: this set-up is never undone.
    static const bool initialised = (curl_global_init(CURL_GLOBAL_DEFAULT), true);
    (void)initialised;
    share_ = std::make_unique<Share>(*this);
    for (const std::string& line : waitingLines_) AddToShare(*share_, line);
    waitingLines_.clear();
  }
  return *share_;
}

bool CookieStore::AddToShare(Share& share, const std::string& line) {
  const CurlEasy easy(curl_easy_init());
  if (!easy) return false;
  AttachTo(share, easy.get());
  return curl_easy_setopt(easy.get(), CURLOPT_COOKIELIST, line.c_str()) == CURLE_OK;
}

void CookieStore::AttachTo(Share& share, CURL* easy) {
  curl_easy_setopt(easy, CURLOPT_SHARE, share.handle());
  // An empty file name switches the cookie engine on without reading any file.
  curl_easy_setopt(easy, CURLOPT_COOKIEFILE, "");
}

void CookieStore::Attach(CURL* easy) {
  AttachTo(share(), easy);
}

bool CookieStore::Store(const Text& url, const Text& name, const Text& data) {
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
    nameless_->Store(line, value);
    NotifyChange();
    return true;
  }
  const CurlEasy easy(curl_easy_init());
  if (!easy) return false;
  // The share must be attached before the cookie goes in, or it lands in the handle's
  // private jar and dies with it.
  Attach(easy.get());
  return curl_easy_setopt(easy.get(), CURLOPT_COOKIELIST, NetscapeLine(line, name, value).c_str()) == CURLE_OK;
}

Text CookieStore::NamelessCookieLine(CURLU* url) {
  const std::string host = LowerAscii(UrlPart(url, CURLUPART_HOST));
  const bool secure = LowerAscii(UrlPart(url, CURLUPART_SCHEME)) == "https";
  Text line;
  for (const std::string& value : nameless_->For(host, UrlPart(url, CURLUPART_PATH), secure)) {
    line += (line.empty() ? "Cookie: " : "; ") + value;
  }
  return line;
}

std::vector<std::string> CookieStore::CookieLines() {
  const QuietReads quiet;
  std::vector<std::string> lines;
  Share* share = nullptr;
  {
    // Before the first request the named cookies are the lines set aside; libcurl is not
    // loaded for them.
    const std::lock_guard lock(shareMutex_);
    share = share_.get();
    if (!share) lines = waitingLines_;
  }
  const CurlEasy easy(share ? curl_easy_init() : nullptr);
  if (easy) {
    AttachTo(*share, easy.get());
    curl_slist* list = nullptr;
    curl_easy_getinfo(easy.get(), CURLINFO_COOKIELIST, &list);
    for (const curl_slist* item = list; item; item = item->next) lines.emplace_back(item->data);
    curl_slist_free_all(list);
  }
  for (std::string& line : nameless_->Lines()) lines.push_back(std::move(line));
  return lines;
}

bool CookieStore::AddCookieLine(const std::string& line) {
  const std::vector<std::string_view> fields = NetscapeFields(line);
  if (fields.empty() || HoldsAsciiControl(std::string(fields[5]) + std::string(fields[6]))) return false;
  if (!fields[5].empty()) {
    {
      // Kept aside until the first request needs the cookie engine: loading libcurl for
      // the cookies of an earlier run would hold up the program's start.
      const std::lock_guard lock(shareMutex_);
      if (!share_) {
        waitingLines_.push_back(line);
        return true;
      }
    }
    return AddToShare(share(), line);
  }
  CookieLine cookie;
  std::string_view domain = fields[0];
  constexpr std::string_view kHttpOnly = "#HttpOnly_";
  if (domain.starts_with(kHttpOnly)) domain.remove_prefix(kHttpOnly.size());
  if (domain.starts_with('.')) domain.remove_prefix(1);
  cookie.domain = LowerAscii(domain);
  cookie.tailmatch = fields[1] == "TRUE";
  cookie.path = fields[2];
  cookie.secure = fields[3] == "TRUE";
  try {
    cookie.expires = std::stoll(std::string(fields[4]));
  } catch (const std::exception&) {
    return false;
  }
  if (cookie.domain.empty() || !cookie.path.starts_with('/') || fields[6].empty()) return false;
  nameless_->Store(cookie, std::string(fields[6]));
  return true;
}

void CookieStore::SetChangeListener(std::function<void()> changed) {
  const std::lock_guard lock(listenerMutex_);
  listener_ = std::move(changed);
}

void CookieStore::NotifyChange() {
  const std::lock_guard lock(listenerMutex_);
  if (listener_) listener_();
}

CookieStore& ProcessCookieStore() {
  static CookieStore store;
  return store;
}

void AttachCookieStore(CURL* easy) {
  ProcessCookieStore().Attach(easy);
}

bool StoreCookie(const Text& url, const Text& name, const Text& data) {
  return ProcessCookieStore().Store(url, name, data);
}

Text NamelessCookieLine(CURLU* url) {
  return ProcessCookieStore().NamelessCookieLine(url);
}

Text StoredCookies() {
  Text out;
  for (const std::string& line : ProcessCookieStore().CookieLines()) out += line + "\n";
  return out;
}

}  // namespace vantrel
