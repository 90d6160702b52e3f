#include "sites/sample_sites.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <iostream>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <httplib.h>

#include "sites/own_port.h"
#include "sites/sample_files.h"
#include "sites/site_routes.h"
#include "sites/stop_request.h"

namespace vantrel {
namespace {

constexpr const char* kLoopback = "127.0.0.1";

bool IsConnectionDetail(const std::string& name) {
  // httplib files the peer's and its own address among the request headers.
  return name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" ||
         name == "LOCAL_PORT";
}

// Copies what tests compare. The header list keeps httplib's own order and leaves out the
// connection details, so an entry never depends on the ephemeral client port.
RecordedRequest Record(const char* site, const httplib::Request& request) {
  RecordedRequest record;
  record.site = site;
  record.method = request.method;
  record.target = request.target;
  record.cookie = request.get_header_value("Cookie");
  record.referer = request.get_header_value("Referer");
  record.range = request.get_header_value("Range");
  for (const auto& [name, value] : request.headers) {
    if (!IsConnectionDetail(name)) record.headers.emplace_back(name, value);
  }
  return record;
}

}  // namespace

// Held behind a unique_ptr so its address stays fixed: the handlers capture this State and its
// servers by reference.
struct SampleSites::State {
  httplib::Server engine;
  httplib::Server sharing;
  int enginePort = 0;
  int sharingPort = 0;
  std::atomic<bool> stopping{false};
  sites::SiteContext context;

  mutable std::mutex mutex;
  std::condition_variable wake;
  std::chrono::milliseconds delay{0};
  std::vector<RecordedRequest> log;

  std::thread engineThread;
  std::thread sharingThread;

  // Stopping is raised under the mutex, so a handler between its predicate check and its wait
  // cannot miss the notify. Delayed handlers then answer 503 before the servers stop. Both threads
  // are joined while the servers still exist, because destroying a joinable std::thread terminates
  // the program.
  ~State() {
    {
      std::lock_guard lock(mutex);
      stopping = true;
    }
    wake.notify_all();
    engine.stop();
    sharing.stop();
    if (engineThread.joinable()) engineThread.join();
    if (sharingThread.joinable()) sharingThread.join();
  }

  // Every request passes here first: it is logged, delayed, then answered from the raw
  // target (httplib's own routing would decode the path before we see it).
  template <typename Serve>
  void route(httplib::Server& server, const char* site, Serve serve) {
    // One request per connection, so stop() never waits for an idle keep-alive connection.
    server.set_keep_alive_max_count(1);
    server.set_pre_routing_handler([this, site, serve](const httplib::Request& request,
                                                       httplib::Response& response) {
      {
        std::unique_lock lock(mutex);
        log.push_back(Record(site, request));
        // Releases the mutex while waiting, so other requests can log meanwhile. With a zero delay
        // it only checks the predicate and returns.
        wake.wait_for(lock, delay, [this] { return stopping.load(); });
      }
      // Read after the lock is dropped; once stopping is set, every request still in flight gets a
      // bare 503 instead of a page.
      if (stopping) {
        response.status = 503;
      } else if (!serve(request, response)) {
        response.status = 404;
        response.set_content("<html><body>404 Not Found</body></html>", "text/html");
      }
      // Handled makes httplib skip its own routing, so only the serve functions ever answer.
      return httplib::Server::HandlerResponse::Handled;
    });
  }

  // Returns the bound port, or -1 on failure. Port 0 lets the system choose a free one.
  static int bind(httplib::Server& server, int port) {
    // httplib's default adds SO_REUSEPORT, which would let a second instance share a
    // fixed port silently; a taken port must fail instead.
    server.set_socket_options(OwnPortOnly);
    if (port == 0) return server.bind_to_any_port(kLoopback);
    return server.bind_to_port(kLoopback, port) ? port : -1;
  }

  // listen_after_bind blocks until stop(). The polling loop keeps the constructor from returning
  // before the server accepts connections.
  static std::thread start(httplib::Server& server) {
    std::thread thread([&server] { server.listen_after_bind(); });
    while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return thread;
  }
};

// Routes are installed before binding, and the context is complete before either thread starts.
// Handlers read the context without the mutex, so it must not change afterwards.
SampleSites::SampleSites(SampleSitesOptions options) : state_(std::make_unique<State>()) {
  State& state = *state_;
  state.context.stopping = &state.stopping;
  state.route(state.engine, "engine", [&state](const httplib::Request& request,
                                               httplib::Response& response) {
    return sites::ServeEngine(request, response, state.context);
  });
  state.route(state.sharing, "sharing", [&state](const httplib::Request& request,
                                                 httplib::Response& response) {
    return sites::ServeSharing(request, response, state.context);
  });

  state.enginePort = State::bind(state.engine, options.enginePort);
  state.sharingPort = State::bind(state.sharing, options.sharingPort);
  // Needs the bound sharing port, so it can only be computed after bind.
  state.context.sharingBase = sharingBase();
  state.context.addressLifetime = options.addressLifetime;
  // A bound server is started even when the other failed: only a running server can be
  // stopped, and stopping is what releases its socket.
  if (state.enginePort >= 0) state.engineThread = State::start(state.engine);
  if (state.sharingPort >= 0) state.sharingThread = State::start(state.sharing);
  // Throwing here still destroys the already-built state_, whose destructor stops and joins
  // whichever thread did start.
  if (state.enginePort < 0) throw std::runtime_error("cannot bind the engine site's port");
  if (state.sharingPort < 0) throw std::runtime_error("cannot bind the sharing site's port");
}

SampleSites::~SampleSites() = default;

std::string SampleSites::engineBase() const {
  return "http://engine.localhost:" + std::to_string(state_->enginePort);
}

std::string SampleSites::sharingBase() const {
  return "http://pan.localhost:" + std::to_string(state_->sharingPort);
}

int SampleSites::enginePort() const {
  return state_->enginePort;
}

int SampleSites::sharingPort() const {
  return state_->sharingPort;
}

// A handler already waiting keeps the deadline it computed when its wait began. Only later
// requests see the new delay.
void SampleSites::setResponseDelay(std::chrono::milliseconds delay) {
  std::lock_guard lock(state_->mutex);
  state_->delay = delay;
}

// Returns a copy taken under the lock, so callers never share the live log.
std::vector<RecordedRequest> SampleSites::requests() const {
  std::lock_guard lock(state_->mutex);
  return state_->log;
}

void SampleSites::clearRequests() {
  std::lock_guard lock(state_->mutex);
  state_->log.clear();
}

std::optional<std::uint64_t> SampleSites::fileSize(std::string_view id) {
  const auto file = sites::FindSampleFile(id);
  if (!file) return std::nullopt;
  return file->size;
}

// An unknown id counts as size 0, so any offset yields "". Example: size 100, offset 90, length 50
// gives the 10 bytes 90 to 99.
std::string SampleSites::fileContent(std::string_view id, std::uint64_t offset,
                                     std::size_t length) {
  const std::uint64_t size = fileSize(id).value_or(0);
  if (offset >= size) return {};
  std::string bytes(std::min<std::uint64_t>(length, size - offset), '\0');
  sites::FillFileContent(id, offset, bytes.data(), bytes.size());
  return bytes;
}

std::string SampleSites::fileContent(std::string_view id) {
  return fileContent(id, 0, fileSize(id).value_or(0));
}

// StopRequest comes first so the server threads inherit its blocked signals. At scope end the
// sites are destroyed before it.
void RunSampleSitesUntilSignalled(SampleSitesOptions options) {
  StopRequest stop;
  SampleSites sites(options);
  std::cout << "engine site:  " << sites.engineBase() << "\n"
            << "sharing site: " << sites.sharingBase() << std::endl;
  stop.wait();
}

}  // namespace vantrel
