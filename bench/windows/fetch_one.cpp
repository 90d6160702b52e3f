// The download engine alone, as a program: one file over one connection, as the curl tool
// fetches it, so that the two can be measured the same way from outside (wall time and
// CPU seconds of the process). Run by scripts/bench-windows.sh under Wine.
//
//   vantrel-fetch-one URL FILE     exit status 0 when FILE was saved whole

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <optional>

#include "download/download_engine.h"
#include "download/utf8_path.h"
#include "net/curl_setup.h"

namespace {

using vantrel::DownloadState;

bool IsEnd(DownloadState state) {
  return state == DownloadState::Finished || state == DownloadState::Failed || state == DownloadState::Cancelled;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: vantrel-fetch-one URL FILE\n");
    return 2;
  }
  const vantrel::CurlGlobal curl;
  std::mutex mutex;
  std::condition_variable changed;
  std::optional<DownloadState> ended;
  vantrel::TransferOptions options;
  options.connectionsPerFile = 1;
  {
    vantrel::DownloadEngine engine(options, [&](vantrel::DownloadId, const vantrel::DownloadStatus& status) {
      if (!IsEnd(status.state)) return;
      std::lock_guard lock(mutex);
      ended = status.state;
      changed.notify_all();
    });
    engine.download(vantrel::Text(argv[1]), vantrel::PathFromUtf8(argv[2]));
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return ended.has_value(); });
  }
  return ended == DownloadState::Finished ? 0 : 1;
}
