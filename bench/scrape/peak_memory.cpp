// Peak resident memory of a fresh process that fetches an engine page with FetchPage and
// scrapes it as the search does, as a multiple of the page size. The page is made and
// served by a child process, so none of its bytes count here.
// Usage: peak_memory [MEGABYTES]   (the page size, 100 unless told; fractions allowed)

#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "app/search/page_scrape.h"
#include "bench/report/figure_line.h"
#include "bench/scrape/generated_page.h"
#include "net/curl_http_layer.h"
#include "net/fetch_page.h"
#include "tests/support/raw_http_server.h"

namespace vantrel::bench {
namespace {

constexpr double kTableMegabytes = 100;

// A field of /proc/self/status in kB ("VmHWM", "VmRSS").
long StatusKilobytes(const std::string& field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with(field + ":")) return std::stol(line.substr(field.size() + 1));
  }
  return -1;
}

double Megabytes(double kilobytes) {
  return kilobytes / 1024;
}

// Serves the page until the parent closes its end of `done`; tells the port through `ready`.
[[noreturn]] void ServePage(std::size_t pageBytes, int ready, int done) {
  testing::ScriptedResponse response;
  response.body = GeneratedEnginePage(pageBytes);
  testing::RawHttpServer server(response);
  const int port = server.port();
  if (write(ready, &port, sizeof port) != sizeof port) _exit(1);
  char byte;
  while (read(done, &byte, 1) > 0) {
  }
  _exit(0);
}

}  // namespace
}  // namespace vantrel::bench

int main(int argc, char** argv) {
  using namespace vantrel;
  using namespace vantrel::bench;
  const double requestedMegabytes = argc > 1 ? std::atof(argv[1]) : kTableMegabytes;
  if (requestedMegabytes <= 0) return 1;
  const auto requestedBytes = static_cast<std::size_t>(requestedMegabytes * 1024 * 1024);
  int ready[2], done[2];
  if (pipe(ready) != 0 || pipe(done) != 0) return 1;
  const pid_t server = fork();
  if (server < 0) return 1;
  if (server == 0) {
    close(ready[0]);
    close(done[1]);
    ServePage(requestedBytes, ready[1], done[0]);
  }
  close(ready[1]);
  close(done[0]);
  int port = 0;
  if (read(ready[0], &port, sizeof port) != sizeof port) return 1;

  const long before = StatusKilobytes("VmHWM");
  CurlHttpLayer layer;
  Bytes responseBody;  // the window's ResponseBody
  // As the window does: the fetched bytes become the page text, which the scrape takes over.
  Bytes page = FetchPage(layer, "http://127.0.0.1:" + std::to_string(port) + "/s?q=bulk", responseBody);
  const std::size_t pageBytes = page.size();
  const long afterFetch = StatusKilobytes("VmHWM");
  const EngineResults scraped = ScrapeEnginePage(TextFromBytes(std::move(page)));
  const long afterScrape = StatusKilobytes("VmHWM");

  close(done[1]);
  waitpid(server, nullptr, 0);

  const double pageMegabytes = static_cast<double>(pageBytes) / (1024 * 1024);
  std::printf("peak memory: page %.1f MB, %zu hits; peak before the fetch %.1f MB, after the fetch %.1f MB, "
              "after the scrape %.1f MB\n", pageMegabytes, scraped.links.size(), Megabytes(before),
              Megabytes(afterFetch), Megabytes(afterScrape));
  if (pageBytes < requestedBytes) {
    std::printf("peak memory: the page came short\n");
    return 1;
  }
  // What the fetch and the scrape added to the process, per MB of page: flat when memory
  // grows linearly with the page.
  std::printf("growth\tpeak RSS, fetch + scrape of a %g MB page\t%.1f MB\t%.2f MB added per MB\n",
              requestedMegabytes, Megabytes(afterScrape), Megabytes(afterScrape - before) / pageMegabytes);
  if (requestedMegabytes == kTableMegabytes) {
    PrintFigureLine("5. peak RSS, fetch of a 100 MB page", Megabytes(afterFetch), "MB", "page size", pageMegabytes);
    PrintFigureLine("5. peak RSS, fetch + scrape of a 100 MB page", Megabytes(afterScrape), "MB", "page size",
                    pageMegabytes);
  }
  return 0;
}
