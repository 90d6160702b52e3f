#pragma once
// The sample sites run by their own program in a child process: the server's work is not
// counted in the benchmark's CPU time, and it does not compete with the client's threads
// inside one process.

#include <sys/types.h>

#include <string>

namespace vantrel::bench {

class SitesProcess {
 public:
  // Starts the program and waits until it says where the sharing site listens; throws
  // std::runtime_error when it cannot.
  SitesProcess();
  // Ends the program and reaps it.
  ~SitesProcess();
  SitesProcess(const SitesProcess&) = delete;
  SitesProcess& operator=(const SitesProcess&) = delete;

  // The address of a sample file by its id, with the site's numeric address: the tools
  // compared with do not resolve "*.localhost" names themselves.
  std::string fileUrl(const std::string& id, const std::string& name) const {
    return "http://127.0.0.1:" + port_ + "/dl/" + id + "/" + name;
  }

 private:
  pid_t child_ = -1;
  std::string port_;
};

}  // namespace vantrel::bench
