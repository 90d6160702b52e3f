// Runs the sample engine and sharing sites until killed.
//   vantrel-sites [--engine-port N] [--sharing-port N]

#include <cstdlib>
#include <exception>
#include <iostream>
#include <string_view>

#include "sites/sample_sites.h"

// Reads optional port flags into the options, then runs both sites until a stop signal. A flag
// without a value, or any other argument, prints the usage and returns 2. A failure to start, such
// as an unbindable port, prints the error and returns 1. std::atoi turns a non-number into 0,
// which asks for any free port.
int main(int argc, char** argv) {
  vantrel::SampleSitesOptions options;
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    if ((argument == "--engine-port" || argument == "--sharing-port") && i + 1 < argc) {
      const int port = std::atoi(argv[++i]);
      (argument == "--engine-port" ? options.enginePort : options.sharingPort) = port;
    } else {
      std::cerr << "usage: vantrel-sites [--engine-port N] [--sharing-port N]\n";
      return 2;
    }
  }
  try {
    vantrel::RunSampleSitesUntilSignalled(options);
  } catch (const std::exception& error) {
    std::cerr << "vantrel-sites: " << error.what() << "\n";
    return 1;
  }
  return 0;
}
