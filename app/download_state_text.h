#pragma once
// The words and figures a downloads row shows: its state in Chinese (the reason and the
// countdown of a retry, the reason of a failure), its size, speed, time left, connections.

#include <QString>

#include "app/download_entry.h"

namespace vantrel {

QString FileNameOf(const DownloadEntry& entry);
// 正在连接, 下载中, 等待中, 等待重试 with reason and countdown, 已暂停, 已完成, 失败 with
// reason, 已取消, 文件已不在.
QString StateText(const DownloadEntry& entry);
// "1.2 MB / 3.4 MB", or what is known of it.
QString SizeText(const DownloadEntry& entry);
// Speed, time left and connections while bytes come; empty otherwise.
QString TransferText(const DownloadEntry& entry);
// "0.5 kB/s", "512.0 kB/s", "1.0 MB/s" (never "1,012.2 kB/s").
QString SpeedText(double bytesPerSecond);
// "1:05", "1:02:03".
QString DurationText(double seconds);

}  // namespace vantrel
