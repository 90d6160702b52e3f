#pragma once
// A real web server program (Debian's nginx, Apache or lighttpd) started on 127.0.0.1 with a
// configuration of the test's own in a folder of its own: never the system's service. It
// serves one documents folder, answers /moved with a 302 to /file.bin, and logs every
// request as "path<TAB>Range<TAB>status<TAB>body bytes sent".

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vantrel::testing {

enum class WebServerKind { Nginx, Apache, Lighttpd };

const char* WebServerName(WebServerKind kind);

struct LoggedRequest {
  std::string path;
  std::string range;  // empty when the request had none
  int status = 0;
  std::uint64_t bytes = 0;  // of the body as the server counts what it sent (Apache: with the head)
};

class WebServer {
 public:
  // `nginxDirectives`: more of nginx's server block ("limit_rate 4m; etag off;"); the
  // others ignore it. The server runs once the constructor returns, unless startError()
  // says why not.
  WebServer(WebServerKind kind, const std::filesystem::path& documents, const std::filesystem::path& work,
            std::string nginxDirectives = {});
  ~WebServer();
  WebServer(const WebServer&) = delete;
  WebServer& operator=(const WebServer&) = delete;

  bool running() const { return pid_ > 0; }
  const std::string& startError() const { return startError_; }
  std::string url(const std::string& path) const;
  // Every request answered so far (the servers write a line when the answer has ended).
  std::vector<LoggedRequest> log() const;

 private:
  std::vector<LoggedRequest> readLog() const;
  bool start(int port);
  void stop();

  WebServerKind kind_;
  std::filesystem::path documents_;
  std::filesystem::path work_;
  std::string nginxDirectives_;
  int port_ = 0;
  pid_t pid_ = -1;
  mutable int marks_ = 0;  // requests log() made to find the end of the log
  std::string startError_;
};

}  // namespace vantrel::testing
