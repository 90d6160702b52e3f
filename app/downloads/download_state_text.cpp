/*
 * Builds the words of a downloads row from its entry. StatusText picks one sentence per state,
 * taking the reason of a restart, failure or retry from DownloadResultText, and StateText adds the
 * entry's note after it. SizeText and TransferText give the figures shown beside the state, and
 * DurationText formats the time left as m:ss or h:mm:ss.
 */
#include "app/downloads/download_state_text.h"

#include <QFileInfo>

#include <algorithm>
#include <cmath>

#include "app/downloads/byte_figure.h"
#include "app/downloads/download_result_text.h"

namespace vantrel {

QString FileNameOf(const DownloadEntry& entry) {
  return QFileInfo(entry.target).fileName();
}

namespace {

QString StatusText(const DownloadEntry& entry) {
  const DownloadStatus& status = entry.status;
  // Checked before the state, so a file gone from disk reads the same whatever its last state was.
  if (entry.missing) return QStringLiteral("文件已不在");
  switch (status.state) {
    case DownloadState::Queued:
      return QStringLiteral("等待中");
    case DownloadState::Connecting:
      if (status.renewingAddress) return QStringLiteral("下载地址已失效，正在从文件页面重新获取…");
      return QStringLiteral("正在连接");
    case DownloadState::Transferring:
      // Only one bracket is ever shown: a restart reason wins over starting over, and starting
      // over wins over a resume offset.
      if (status.restarted) return QStringLiteral("下载中（%1）").arg(DownloadResultText(*status.restarted));
      if (status.startsOver) return QStringLiteral("下载中（网站上的文件已更换或不支持续传，从头重新下载）");
      if (status.resumedFrom > 0) {
        return QStringLiteral("下载中（从 %1 处继续）").arg(ByteFigure(static_cast<double>(status.resumedFrom)));
      }
      return QStringLiteral("下载中");
    case DownloadState::WaitingToRetry: {
      // Milliseconds are rounded up to whole seconds: 1 ms left still shows 1 and 1500 ms shows 2,
      // so the countdown shows 0 only when no time remains.
      const qint64 seconds = (status.retryIn.count() + 999) / 1000;
      QString text = QStringLiteral("等待重试");
      if (status.result) text += QStringLiteral("：") + DownloadResultText(*status.result);
      return text + QStringLiteral("。第 %1 次中断，%2 秒后重试").arg(status.breaks).arg(seconds);
    }
    case DownloadState::Paused:
      return QStringLiteral("已暂停");
    case DownloadState::Finished:
      // The same order of precedence as while transferring: the restart reason first, then the
      // interruption count, then the resume offset.
      if (status.restarted) return QStringLiteral("已完成（%1）").arg(DownloadResultText(*status.restarted));
      if (status.breaks > 0) return QStringLiteral("已完成（中断 %1 次后续传完成）").arg(status.breaks);
      if (status.resumedFrom > 0) {
        return QStringLiteral("已完成（从 %1 处续传）").arg(ByteFigure(static_cast<double>(status.resumedFrom)));
      }
      return QStringLiteral("已完成");
    case DownloadState::Failed: {
      QString text = status.result ? QStringLiteral("失败：") + DownloadResultText(*status.result) : QStringLiteral("失败");
      // A failed download that would start over says so, so the user knows that continuing loses
      // the bytes already received.
      if (status.startsOver) text += QStringLiteral("（继续会从头重新下载）");
      return text;
    }
    case DownloadState::Cancelled:
      return QStringLiteral("已取消");
  }
  // Reached only for a state value that no case names.
  return {};
}

}  // namespace

QString StateText(const DownloadEntry& entry) {
  const QString text = StatusText(entry);
  // The note follows the state after a full stop and is left out when empty.
  return entry.note.isEmpty() ? text : text + QStringLiteral("。") + entry.note;
}

QString SizeText(const DownloadEntry& entry) {
  const DownloadStatus& status = entry.status;
  const QString done = ByteFigure(static_cast<double>(status.done));
  // A negative total means unknown: done alone is shown, or nothing before any byte arrives.
  if (status.total < 0) return status.done > 0 ? done : QString();
  const QString total = ByteFigure(static_cast<double>(status.total));
  // Only the file's size where no bytes count towards it any more: a whole file, a
  // cancelled one, one whose file or partial file has gone.
  if (status.state == DownloadState::Finished || status.state == DownloadState::Cancelled || entry.missing) {
    return total;
  }
  // E.g. a running download shows done and total as "1.2 MiB / 3.4 MiB".
  return done + QStringLiteral(" / ") + total;
}

QString TransferText(const DownloadEntry& entry) {
  const DownloadStatus& status = entry.status;
  if (status.state != DownloadState::Transferring) return {};
  QString text = SpeedFigure(status.bytesPerSecond);
  if (status.total > 0 && status.bytesPerSecond > 0 && status.speedSettled) {
    const auto total = static_cast<std::uint64_t>(status.total);
    // done is capped at total, so extra bytes leave zero and no time is shown. Example: 3,000,000
    // of 5,000,000 bytes at 400,000 bytes a second leaves 2,000,000 / 400,000 = 5 seconds, shown
    // as 0:05.
    const double left = static_cast<double>(total - std::min(status.done, total));
    // Rounded up: never 0:00 while a byte is still to come.
    if (left > 0) text += QStringLiteral("，剩余 ") + DurationText(std::ceil(left / status.bytesPerSecond));
  }
  if (status.connections > 0) text += QStringLiteral("，%1 个连接").arg(status.connections);
  return text;
}

QString DurationText(double seconds) {
  // Rounded to the nearest second: 64.6 becomes 65, shown as 1:05. Minutes are padded to two
  // digits only when hours are shown, so 3723 becomes 1:02:03.
  const qint64 total = static_cast<qint64>(seconds + 0.5);
  const qint64 hours = total / 3600;
  const QString minutesAndSeconds = QStringLiteral("%1:%2")
                                        .arg(total / 60 % 60, hours > 0 ? 2 : 1, 10, QLatin1Char('0'))
                                        .arg(total % 60, 2, 10, QLatin1Char('0'));
  return hours > 0 ? QStringLiteral("%1:%2").arg(hours).arg(minutesAndSeconds) : minutesAndSeconds;
}

}  // namespace vantrel
