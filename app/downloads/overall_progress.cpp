/*
 * Sums every active download into one figure. The fraction counts only downloads of known size,
 * and speed is added over all of them.
 */
#include "app/downloads/overall_progress.h"

#include <algorithm>

#include "app/downloads/byte_figure.h"

namespace vantrel {

OverallProgress OverallProgressOf(const DownloadListModel& model) {
  OverallProgress progress;
  double done = 0;
  double total = 0;
  for (const DownloadEntry& entry : model.entries()) {
    if (!IsActive(entry.status.state)) continue;
    ++progress.running;
    progress.bytesFlow |= entry.status.state == DownloadState::Transferring;
    progress.bytesPerSecond += entry.status.bytesPerSecond;
    // A download of unknown size (total 0 or less) still counts as running and adds its speed, but
    // stays out of the fraction; with none known, fraction stays -1.
    if (entry.status.total > 0) {
      total += static_cast<double>(entry.status.total);
      // Clamped so the fraction never passes 1: done 120 of total 100 counts as 100.
      done += std::min(static_cast<double>(entry.status.done), static_cast<double>(entry.status.total));
    }
  }
  if (total > 0) progress.fraction = done / total;
  return progress;
}

QString OverallProgressText(const OverallProgress& progress) {
  if (progress.running == 0) return QStringLiteral("没有正在进行的下载");
  QString text = QStringLiteral("下载中 %1 个").arg(progress.running);
  // Truncated, not rounded: 0.999 shows as 99%.
  if (progress.fraction >= 0) text += QStringLiteral("，%1%").arg(static_cast<int>(progress.fraction * 100));
  if (progress.bytesPerSecond > 0) text += QStringLiteral("，") + SpeedFigure(progress.bytesPerSecond);
  return text;
}

}  // namespace vantrel
