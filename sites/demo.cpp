// The demo: the real window against the sample sites on loopback, a program of its own
// beside the product (its own data, settings and bus name).

#include <QApplication>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>

#include "app/desktop/data_folder.h"
#include "app/product_start.h"
#include "net/curl_setup.h"
#include "sites/sample_sites.h"

namespace {

// File addresses of the demo's sharing site expire, as a real site's do: a download that
// outlives its address renews it from the file's page.
constexpr std::chrono::seconds kAddressLifetime{30};

// The sample sites on the ports of the last run where those are free, so that the
// downloads list of that run still finds its file pages; on any free ports otherwise.
std::unique_ptr<vantrel::SampleSites> StartSites(const std::filesystem::path& portsFile) {
  vantrel::SampleSitesOptions options;
  options.addressLifetime = kAddressLifetime;
  std::ifstream(portsFile) >> options.enginePort >> options.sharingPort;
  std::unique_ptr<vantrel::SampleSites> sites;
  try {
    sites = std::make_unique<vantrel::SampleSites>(options);
  } catch (const std::runtime_error&) {
    options.enginePort = options.sharingPort = 0;
    sites = std::make_unique<vantrel::SampleSites>(options);
  }
  std::error_code error;
  std::filesystem::create_directories(portsFile.parent_path(), error);
  std::ofstream(portsFile) << sites->enginePort() << " " << sites->sharingPort() << "\n";
  return sites;
}

}  // namespace

int main(int argc, char* argv[]) {
  const vantrel::CurlGlobal curl;
  QApplication application(argc, argv);
  // Made before the program and ended after it: its downloads talk to these sites.
  std::unique_ptr<vantrel::SampleSites> sites;
  // A second start of the demo hands its addresses to the running one and ends before it
  // starts any site.
  vantrel::Product demo = vantrel::StartProgram(
      {QStringLiteral("vantrel-demo"), QStringLiteral(VANTREL_DEMO_APP_ID)},
      [&sites] {
        sites = StartSites(vantrel::UserDataFolder() / "sample-site-ports");
        std::printf("Sample engine site:  %s\nSample sharing site: %s\n", sites->engineBase().c_str(),
                    sites->sharingBase().c_str());
        std::printf("Try a search for anything, or 搜索用户 with joe, many, nobody, special.\n");
        std::fflush(stdout);
        return vantrel::SiteAddresses{sites->engineBase(), sites->sharingBase()};
      },
      application.arguments().mid(1));
  if (demo.handedOver) {
    std::printf(application.arguments().size() > 1
                    ? "The demo runs already: the addresses were handed to it.\n"
                    : "The demo runs already: its window was asked to come forward.\n");
    return 0;
  }
  // As the product ends: the records written, or after a few seconds whatever the disk does.
  return vantrel::EndProduct(demo, application.exec());
}
