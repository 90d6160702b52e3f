// libcurl is loaded on its first use, not by the program loader. With the libraries it
// pulls in (TLS, Kerberos, LDAP, SSH, ...) it cost the start-up about 11 ms before main
// ran; now the window is up before any request is made.
//
// Each libcurl function the program calls is defined here and forwards to the loaded
// library. The three that take their value through "..." pass it on with the type that
// libcurl reads for the option.
#define CURL_DISABLE_TYPECHECK  // the type-checking macros would rename the definitions below
#include <curl/curl.h>

#include "net/curl_setup.h"
#include "net/shared_library.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace {

std::atomic<bool> loaded{false};

struct CurlApi {
  decltype(&::curl_global_init) global_init;
  decltype(&::curl_global_cleanup) global_cleanup;
  decltype(&::curl_free) free;
  decltype(&::curl_getdate) getdate;
  decltype(&::curl_slist_append) slist_append;
  decltype(&::curl_slist_free_all) slist_free_all;
  decltype(&::curl_easy_init) easy_init;
  decltype(&::curl_easy_setopt) easy_setopt;
  decltype(&::curl_easy_getinfo) easy_getinfo;
  decltype(&::curl_easy_perform) easy_perform;
  decltype(&::curl_easy_pause) easy_pause;
  decltype(&::curl_easy_cleanup) easy_cleanup;
  decltype(&::curl_easy_strerror) easy_strerror;
  decltype(&::curl_url) url;
  decltype(&::curl_url_get) url_get;
  decltype(&::curl_url_set) url_set;
  decltype(&::curl_url_cleanup) url_cleanup;
  decltype(&::curl_share_init) share_init;
  decltype(&::curl_share_setopt) share_setopt;
  decltype(&::curl_share_cleanup) share_cleanup;
  decltype(&::curl_multi_init) multi_init;
  decltype(&::curl_multi_add_handle) multi_add_handle;
  decltype(&::curl_multi_remove_handle) multi_remove_handle;
  decltype(&::curl_multi_perform) multi_perform;
  decltype(&::curl_multi_poll) multi_poll;
  decltype(&::curl_multi_wakeup) multi_wakeup;
  decltype(&::curl_multi_info_read) multi_info_read;
  decltype(&::curl_multi_cleanup) multi_cleanup;
};

[[noreturn]] void Missing(const char* what) {
  // As the program loader would refuse to start the program without it.
  std::fprintf(stderr, "vantrel: cannot load %s: %s\n", what, vantrel::SharedLibrary::Error().c_str());
  std::abort();
}

template <typename Function>
void Resolve(const vantrel::SharedLibrary& library, const char* name, Function& function) {
  function = reinterpret_cast<Function>(library.function(name));
  if (!function) Missing(name);
}

CurlApi Load() {
  const std::optional<vantrel::SharedLibrary> found = vantrel::SharedLibrary::Load(vantrel::kCurlLibraryFile);
  if (!found) Missing(vantrel::kCurlLibraryFile);
  const vantrel::SharedLibrary& library = *found;
  CurlApi api{};
  Resolve(library, "curl_global_init", api.global_init);
  Resolve(library, "curl_global_cleanup", api.global_cleanup);
  Resolve(library, "curl_free", api.free);
  Resolve(library, "curl_getdate", api.getdate);
  Resolve(library, "curl_slist_append", api.slist_append);
  Resolve(library, "curl_slist_free_all", api.slist_free_all);
  Resolve(library, "curl_easy_init", api.easy_init);
  Resolve(library, "curl_easy_setopt", api.easy_setopt);
  Resolve(library, "curl_easy_getinfo", api.easy_getinfo);
  Resolve(library, "curl_easy_perform", api.easy_perform);
  Resolve(library, "curl_easy_pause", api.easy_pause);
  Resolve(library, "curl_easy_cleanup", api.easy_cleanup);
  Resolve(library, "curl_easy_strerror", api.easy_strerror);
  Resolve(library, "curl_url", api.url);
  Resolve(library, "curl_url_get", api.url_get);
  Resolve(library, "curl_url_set", api.url_set);
  Resolve(library, "curl_url_cleanup", api.url_cleanup);
  Resolve(library, "curl_share_init", api.share_init);
  Resolve(library, "curl_share_setopt", api.share_setopt);
  Resolve(library, "curl_share_cleanup", api.share_cleanup);
  Resolve(library, "curl_multi_init", api.multi_init);
  Resolve(library, "curl_multi_add_handle", api.multi_add_handle);
  Resolve(library, "curl_multi_remove_handle", api.multi_remove_handle);
  Resolve(library, "curl_multi_perform", api.multi_perform);
  Resolve(library, "curl_multi_poll", api.multi_poll);
  Resolve(library, "curl_multi_wakeup", api.multi_wakeup);
  Resolve(library, "curl_multi_info_read", api.multi_info_read);
  Resolve(library, "curl_multi_cleanup", api.multi_cleanup);
  // Once, before any handle is made, as libcurl asks; CurlGlobal undoes it.
  api.global_init(CURL_GLOBAL_DEFAULT);
  loaded = true;
  return api;  // the library stays loaded for the life of the process
}

// Loaded once; a caller that comes while another thread loads waits for it.
const CurlApi& Curl() {
  static const CurlApi api = Load();
  return api;
}

// The value of a setopt-style call, read as libcurl reads it for `option`: by the range the
// option's number lies in.
template <typename Call>
auto WithOptionValue(long option, va_list values, Call call) {
  if (option < CURLOPTTYPE_OBJECTPOINT) return call(va_arg(values, long));
  if (option < CURLOPTTYPE_FUNCTIONPOINT) return call(va_arg(values, void*));
  if (option < CURLOPTTYPE_OFF_T) return call(va_arg(values, void (*)()));
  if (option < CURLOPTTYPE_BLOB) return call(va_arg(values, curl_off_t));
  return call(va_arg(values, curl_blob*));
}

}  // namespace

bool vantrel::CurlLoaded() {
  return loaded;
}

// The option enums come through int, as in libcurl's own definitions of these functions;
// clang cannot know that of an enum and warns.
#if defined(__clang__)
#pragma clang diagnostic ignored "-Wvarargs"
#endif

extern "C" {

CURLcode curl_global_init(long flags) { return Curl().global_init(flags); }
void curl_global_cleanup() { Curl().global_cleanup(); }
void curl_free(void* p) { Curl().free(p); }
time_t curl_getdate(const char* p, const time_t* unused) { return Curl().getdate(p, unused); }
curl_slist* curl_slist_append(curl_slist* list, const char* data) { return Curl().slist_append(list, data); }
void curl_slist_free_all(curl_slist* list) { Curl().slist_free_all(list); }

CURL* curl_easy_init() { return Curl().easy_init(); }

CURLcode curl_easy_setopt(CURL* curl, CURLoption option, ...) {
  va_list values;
  va_start(values, option);
  const CURLcode code =
      WithOptionValue(option, values, [&](auto value) { return Curl().easy_setopt(curl, option, value); });
  va_end(values);
  return code;
}

CURLcode curl_easy_getinfo(CURL* curl, CURLINFO info, ...) {
  va_list values;
  va_start(values, info);
  void* where = va_arg(values, void*);  // every piece of information is written through a pointer
  va_end(values);
  return Curl().easy_getinfo(curl, info, where);
}

CURLcode curl_easy_perform(CURL* curl) { return Curl().easy_perform(curl); }
CURLcode curl_easy_pause(CURL* handle, int bitmask) { return Curl().easy_pause(handle, bitmask); }
void curl_easy_cleanup(CURL* curl) { Curl().easy_cleanup(curl); }
const char* curl_easy_strerror(CURLcode code) { return Curl().easy_strerror(code); }

CURLU* curl_url() { return Curl().url(); }
CURLUcode curl_url_get(CURLU* handle, CURLUPart what, char** part, unsigned int flags) {
  return Curl().url_get(handle, what, part, flags);
}
CURLUcode curl_url_set(CURLU* handle, CURLUPart what, const char* part, unsigned int flags) {
  return Curl().url_set(handle, what, part, flags);
}
void curl_url_cleanup(CURLU* handle) { Curl().url_cleanup(handle); }

CURLSH* curl_share_init() { return Curl().share_init(); }

CURLSHcode curl_share_setopt(CURLSH* share, CURLSHoption option, ...) {
  va_list values;
  va_start(values, option);
  CURLSHcode code = CURLSHE_BAD_OPTION;
  switch (option) {
    case CURLSHOPT_SHARE:
    case CURLSHOPT_UNSHARE:
      code = Curl().share_setopt(share, option, va_arg(values, int));
      break;
    case CURLSHOPT_LOCKFUNC:
    case CURLSHOPT_UNLOCKFUNC:
      code = Curl().share_setopt(share, option, va_arg(values, void (*)()));
      break;
    default:
      code = Curl().share_setopt(share, option, va_arg(values, void*));
  }
  va_end(values);
  return code;
}

CURLSHcode curl_share_cleanup(CURLSH* share) { return Curl().share_cleanup(share); }

CURLM* curl_multi_init() { return Curl().multi_init(); }
CURLMcode curl_multi_add_handle(CURLM* multi, CURL* easy) { return Curl().multi_add_handle(multi, easy); }
CURLMcode curl_multi_remove_handle(CURLM* multi, CURL* easy) { return Curl().multi_remove_handle(multi, easy); }
CURLMcode curl_multi_perform(CURLM* multi, int* running) { return Curl().multi_perform(multi, running); }
CURLMcode curl_multi_poll(CURLM* multi, curl_waitfd extra[], unsigned int extraCount, int timeoutMs, int* ready) {
  return Curl().multi_poll(multi, extra, extraCount, timeoutMs, ready);
}
CURLMcode curl_multi_wakeup(CURLM* multi) { return Curl().multi_wakeup(multi); }
CURLMsg* curl_multi_info_read(CURLM* multi, int* left) { return Curl().multi_info_read(multi, left); }
CURLMcode curl_multi_cleanup(CURLM* multi) { return Curl().multi_cleanup(multi); }

}  // extern "C"
