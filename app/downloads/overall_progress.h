#pragma once
// What all downloads together are doing, as the desktop shows it outside the window (the
// dock, the status icon) and as the sleep inhibitor needs it.

#include <QString>

#include "app/downloads/download_list_model.h"

namespace vantrel {

struct OverallProgress {
  int running = 0;         // under way, waiting to retry included
  bool bytesFlow = false;  // some download is receiving
  double fraction = -1;    // of the running downloads whose size is known; -1: none is
  double bytesPerSecond = 0;
};

OverallProgress OverallProgressOf(const DownloadListModel& model);

// "下载中 2 个，42%，1.2 MiB/s", or "没有正在进行的下载".
QString OverallProgressText(const OverallProgress& progress);

}  // namespace vantrel
