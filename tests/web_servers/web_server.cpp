/*
 * Starts a real nginx, Apache or lighttpd process on a loopback port to serve a documents folder
 * for tests, and reads back what it logged. The constructor writes a config into the work folder,
 * forks and execs the server in a process group of its own, and polls until the port accepts
 * connections or the child exits, trying up to three unused ports. If every attempt fails,
 * startError_ holds the error and output logs. Every config logs one tab-separated line per
 * request (path, Range header, status, bytes), which readLog parses; log() first requests a
 * numbered mark path so that it can wait until the log has caught up. stop() ends the master and
 * kills its whole group, after which url() gives an empty string.
 */
#include "tests/web_servers/web_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

#include "tests/support/raw_http_server.h"

namespace vantrel::testing {
namespace {

using namespace std::chrono_literals;

// Separates the four access-log fields in every server's log format; readLog splits on it and
// keeps only lines with exactly four fields.
constexpr char kTab = '\t';

// Binary mode writes the config byte for byte; if the file cannot be opened, nothing is written
// and no error is raised.
void WriteText(const std::filesystem::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// A socket connected to the port on 127.0.0.1, or -1.
int ConnectTo(int port) {
  // SOCK_CLOEXEC keeps this descriptor out of any server child forked while it is open.
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return fd;
  ::close(fd);
  return -1;
}

// The readiness probe in start: a completed TCP connect means the server is listening.
bool Accepts(int port) {
  const int fd = ConnectTo(port);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

// Asks `path` of the server and reads the answer to its end.
void Ask(int port, const std::string& path) {
  const int fd = ConnectTo(port);
  if (fd < 0) return;
  // HTTP/1.0 without keep-alive, so the server closes the connection after its answer and the recv
  // loop below ends.
  const std::string request = "GET " + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
  // MSG_NOSIGNAL turns a connection the server already closed into an error return rather than a
  // SIGPIPE that would kill the test process.
  if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
    char buffer[4096];
    // The body is discarded; reading to end-of-stream means the server has finished answering
    // before log() starts polling.
    while (::recv(fd, buffer, sizeof buffer, 0) > 0) {
    }
  }
  ::close(fd);
}

// A server started by root hands its workers to an ordinary account, which must be able
// to read the documents and write nothing else.
std::string WorkerAccount() {
  // When not run as root, this is empty, so Apache gets no User line and the constructor widens no
  // permissions.
  if (::geteuid() != 0) return {};
  return ::getpwnam("www-data") ? "www-data" : "nobody";
}

void OpenForWorkers(const std::filesystem::path& folder) {
  // Adds group and others search permission on each folder from `folder` upward so that workers
  // can reach it, stopping at the temporary directory or the root; errors are ignored.
  for (std::filesystem::path at = folder; at.has_relative_path() && at != at.root_path(); at = at.parent_path()) {
    std::error_code error;
    std::filesystem::permissions(at, std::filesystem::perms::others_exec | std::filesystem::perms::group_exec,
                                 std::filesystem::perm_options::add, error);
    if (at == std::filesystem::temp_directory_path()) break;
  }
  std::error_code error;
  // Read permission goes only to the folder and its direct entries, not to the contents of
  // subfolders.
  std::filesystem::permissions(folder, std::filesystem::perms::others_read, std::filesystem::perm_options::add, error);
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    std::filesystem::permissions(entry.path(), std::filesystem::perms::others_read, std::filesystem::perm_options::add,
                                 error);
  }
}

// nginx stays in the foreground (daemon off) with one worker, and every path it writes is under
// the work folder.
std::string NginxConfig(const std::filesystem::path& work, const std::filesystem::path& documents, int port,
                        const std::string& directives) {
  const std::string w = work.string();
  std::ostringstream config;
  config << "daemon off;\nworker_processes 1;\npid " << w << "/server.pid;\nerror_log " << w << "/error.log;\n";
  // Under root, nginx workers keep running as root instead of switching account.
  if (::geteuid() == 0) config << "user root;\n";
  config << "events { worker_connections 128; }\nhttp {\n"
         << "  log_format plain '$uri" << kTab << "$http_range" << kTab << "$status" << kTab << "$body_bytes_sent';\n"
         << "  access_log " << w << "/access.log plain;\n"
         << "  client_body_temp_path " << w << "/body;\n"
         << "  default_type application/octet-stream;\n  sendfile on;\n"
         << "  server {\n    listen 127.0.0.1:" << port << ";\n    root " << documents.string() << ";\n"
         << "    location = /moved { return 302 /file.bin; }\n";
  // Extra directives go inside the server block, after the /moved redirect.
  if (!directives.empty()) config << "    " << directives << "\n";
  config << "  }\n}\n";
  return config.str();
}

std::string ApacheConfig(const std::filesystem::path& work, const std::filesystem::path& documents, int port) {
  const std::string w = work.string();
  const std::string modules = "/usr/lib/apache2/modules/";
  std::ostringstream config;
  config << "ServerRoot " << w << "\nPidFile " << w << "/server.pid\nErrorLog " << w << "/error.log\n"
         << "DefaultRuntimeDir " << w << "\nMutex file:" << w << " default\nServerName 127.0.0.1\n"
         << "Listen 127.0.0.1:" << port << "\n";
  // mpm_event supplies the process model, authz_core the Require line and alias the Redirect line.
  for (const char* module : {"mpm_event", "authz_core", "alias"}) {
    config << "LoadModule " << module << "_module " << modules << "mod_" << module << ".so\n";
  }
  const std::string account = WorkerAccount();
  if (!account.empty()) config << "User " << account << "\nGroup " << account << "\n";
  // %O: what went out on the connection (head included); %B counts a body cut short whole.
  config << "LogFormat \"%U" << kTab << "%{Range}i" << kTab << "%>s" << kTab << "%O\" plain\n"
         << "CustomLog " << w << "/access.log plain\n"
         << "EnableSendfile On\nDocumentRoot " << documents.string() << "\n"
         << "<Directory " << documents.string() << ">\n  Require all granted\n</Directory>\n"
         << "Redirect 302 /moved /file.bin\n";
  return config.str();
}

std::string LighttpdConfig(const std::filesystem::path& work, const std::filesystem::path& documents, int port) {
  const std::string w = work.string();
  std::ostringstream config;
  // Here the fourth field is %b, the body bytes, while nginx logs $body_bytes_sent and Apache %O.
  config << "server.document-root = \"" << documents.string() << "\"\n"
         << "server.bind = \"127.0.0.1\"\nserver.port = " << port << "\n"
         << "server.errorlog = \"" << w << "/error.log\"\n"
         << "server.modules = (\"mod_accesslog\", \"mod_redirect\")\n"
         << "accesslog.filename = \"" << w << "/access.log\"\n"
         << "accesslog.format = \"%U" << kTab << "%{Range}i" << kTab << "%>s" << kTab << "%b\"\n"
         << "url.redirect = (\"^/moved$\" => \"/file.bin\")\nurl.redirect-code = 302\n"
         << "mimetype.assign = (\".bin\" => \"application/octet-stream\")\n";
  return config.str();
}

}  // namespace

const char* WebServerName(WebServerKind kind) {
  switch (kind) {
    case WebServerKind::Nginx:
      return "nginx";
    case WebServerKind::Apache:
      return "apache2";
    case WebServerKind::Lighttpd:
      return "lighttpd";
  }
  // Reached only for a value that is none of the three enumerators.
  return "";
}

WebServer::WebServer(WebServerKind kind, const std::filesystem::path& documents, const std::filesystem::path& work,
                     std::string nginxDirectives)
    : kind_(kind), documents_(documents), work_(work), nginxDirectives_(std::move(nginxDirectives)) {
  // The work folder must exist before start writes configs and logs into it.
  std::filesystem::create_directories(work_);
  if (!WorkerAccount().empty()) OpenForWorkers(documents_);
  // A port found free may be taken by another test before the server binds it: try again.
  for (int attempt = 0; attempt < 3 && pid_ < 0; ++attempt) {
    // A successful start returns at once, leaving startError_ empty.
    if (start(UnusedPort())) return;
  }
  // Reads a whole file; a missing file gives an empty string.
  const auto text = [](const std::filesystem::path& path) {
    std::ifstream file(path);
    return std::string(std::istreambuf_iterator<char>(file), {});
  };
  // Reached only after every attempt failed.
  startError_ = std::string(WebServerName(kind_)) + " did not start:\n" + text(work_ / "error.log") + text(work_ / "output.log");
}

WebServer::~WebServer() {
  stop();
}

bool WebServer::start(int port) {
  // Set before forking so that the readiness poll, url and log all use the port of this attempt.
  port_ = port;
  const std::string w = work_.string();
  std::vector<std::string> arguments;
  switch (kind_) {
    case WebServerKind::Nginx:
      WriteText(work_ / "nginx.conf", NginxConfig(work_, documents_, port, nginxDirectives_));
      arguments = {"/usr/sbin/nginx", "-p", w + "/", "-e", w + "/error.log", "-c", w + "/nginx.conf"};
      break;
    case WebServerKind::Apache:
      WriteText(work_ / "apache2.conf", ApacheConfig(work_, documents_, port));
      arguments = {"/usr/sbin/apache2", "-d", w, "-f", w + "/apache2.conf", "-DFOREGROUND"};
      break;
    case WebServerKind::Lighttpd:
      WriteText(work_ / "lighttpd.conf", LighttpdConfig(work_, documents_, port));
      arguments = {"/usr/sbin/lighttpd", "-D", "-f", w + "/lighttpd.conf"};
      break;
  }
  const std::string output = (work_ / "output.log").string();
  const pid_t pid = ::fork();
  if (pid == 0) {
    // Its own process group, so that its workers end with it.
    ::setpgid(0, 0);
    // Appending keeps what each failed attempt printed, for startError_.
    const int fd = ::open(output.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd >= 0) {
      ::dup2(fd, 1);
      ::dup2(fd, 2);
    }
    std::vector<char*> argv;
    // The pointers refer to the buffers in `arguments`, which stay alive in the child until execv
    // replaces it.
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  // fork failed, so no child exists and pid_ is left unchanged.
  if (pid < 0) return false;
  pid_ = pid;
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    // The child has already exited (bad config, port taken, or exit 127 from a failed execv); it
    // is reaped here and pid_ reset so that the constructor tries another port.
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return false;
    }
    // Polls every 20 ms until the 10-second deadline.
    if (Accepts(port_)) return true;
    std::this_thread::sleep_for(20ms);
  }
  // Still not accepting after 10 s: stop kills the child and resets pid_.
  stop();
  return false;
}

void WebServer::stop() {
  // No server is running, which also makes a stop after a failed start, or a second stop, do
  // nothing.
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  // The master gets 5 s to exit after SIGTERM, checked every 10 ms; after that its whole group
  // gets SIGKILL and is reaped with a blocking wait.
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  int status = 0;
  while (::waitpid(pid_, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(-pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
      break;
    }
    std::this_thread::sleep_for(10ms);
  }
  // Workers that outlived their master.
  ::kill(-pid_, SIGKILL);
  // Marks the server as stopped, so url() is empty and log() reads without waiting.
  pid_ = -1;
}

std::string WebServer::url(const std::string& path) const {
  return pid_ > 0 ? "http://127.0.0.1:" + std::to_string(port_) + path : std::string();
}

std::vector<LoggedRequest> WebServer::log() const {
  // lighttpd writes its log about once a second: a request for a mark of this call's own,
  // once it is in the log, shows that every earlier request is too.
  const std::string mark = "/log-mark-" + std::to_string(++marks_);
  std::vector<LoggedRequest> requests;
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  // Each call asks for a new number, so it waits for its own mark and not for one left by an
  // earlier call.
  if (pid_ > 0) Ask(port_, mark);
  while (pid_ > 0 && std::chrono::steady_clock::now() < deadline) {
    requests = readLog();
    if (std::any_of(requests.begin(), requests.end(), [&](const LoggedRequest& request) { return request.path == mark; })) {
      break;
    }
    std::this_thread::sleep_for(20ms);
  }
  // A final read after the deadline or a stopped server still returns whatever has been logged,
  // even if the mark never appeared.
  requests = readLog();
  // Drops every mark, this call's and earlier calls', so callers see only their own requests.
  std::erase_if(requests, [](const LoggedRequest& request) { return request.path.starts_with("/log-mark-"); });
  return requests;
}

std::vector<LoggedRequest> WebServer::readLog() const {
  std::vector<LoggedRequest> requests;
  std::ifstream file(work_ / "access.log");
  std::string line;
  while (std::getline(file, line)) {
    std::vector<std::string> fields;
    std::istringstream split(line);
    for (std::string field; std::getline(split, field, kTab);) fields.push_back(field);
    // A line being written at that moment may have fewer fields; it is skipped and counted on a
    // later read.
    if (fields.size() != 4) continue;
    LoggedRequest request;
    request.path = fields[0];
    // The servers log "-" when the Range header was absent, and that becomes an empty range.
    request.range = fields[1] == "-" ? std::string() : fields[1];
    request.status = std::atoi(fields[2].c_str());
    // A "-" byte count becomes 0; any other field that is not numeric makes stoull throw.
    request.bytes = fields[3] == "-" ? 0 : std::stoull(fields[3]);
    requests.push_back(request);
  }
  return requests;
}

}  // namespace vantrel::testing
