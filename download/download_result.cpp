/*
 * Sorts the end codes of a try: connection, stall, busy-server and short-body ends answer true,
 * and every other code answers false.
 */
#include "download/download_result.h"

namespace vantrel {

bool IsWorthRetrying(DownloadCode code) {
  switch (code) {
    case DownloadCode::ConnectFailed:
    case DownloadCode::TimedOut:
    case DownloadCode::ConnectionLost:
    case DownloadCode::Stalled:
    case DownloadCode::ServerBusy:
    case DownloadCode::ShortBody:
      return true;
    default:
      return false;
  }
}

}  // namespace vantrel
