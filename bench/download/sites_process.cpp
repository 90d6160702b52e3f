/*
 * Starts the sample sites program as a child process whose standard output comes back through a
 * pipe, then reads lines until one starts with "sharing site: " and keeps the text after that
 * line's last colon as the port. If no such line arrives, it throws. The destructor sends SIGTERM
 * to the child and waits for it.
 */
#include "bench/download/sites_process.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>

extern char** environ;

namespace vantrel::bench {

SitesProcess::SitesProcess() {
  int pipe[2];
  if (::pipe(pipe) != 0) throw std::runtime_error("pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, pipe[0]);
  char* arguments[] = {const_cast<char*>(VANTREL_SITES_BINARY), nullptr};
  const int spawned = posix_spawn(&child_, VANTREL_SITES_BINARY, &actions, nullptr, arguments, environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe[1]);
  if (spawned != 0) {
    ::close(pipe[0]);
    throw std::runtime_error("cannot start " VANTREL_SITES_BINARY);
  }
  // "engine site:  <address>" then "sharing site: <address>".
  FILE* output = ::fdopen(pipe[0], "r");
  char line[512];
  while (output && std::fgets(line, sizeof line, output)) {
    const std::string text(line);
    static const std::string kSharing = "sharing site: ";
    if (text.rfind(kSharing, 0) == 0) {
      const std::string base = text.substr(0, text.find_last_not_of("\r\n") + 1);
      // A line ending in ":8080\r\n" is trimmed first and gives "8080".
      port_ = base.substr(base.rfind(':') + 1);
      break;
    }
  }
  if (output) std::fclose(output);
  if (port_.empty()) throw std::runtime_error("the sample sites did not start");
}

SitesProcess::~SitesProcess() {
  if (child_ <= 0) return;
  ::kill(child_, SIGTERM);
  int status = 0;
  ::waitpid(child_, &status, 0);
}

}  // namespace vantrel::bench
