#pragma once
// The words and figures a downloads row shows: its state in Chinese (the reason and the
// countdown of a retry, the reason of a failure), its size, speed, time left, connections.

#include <QString>

#include "app/downloads/download_entry.h"

namespace vantrel {

QString FileNameOf(const DownloadEntry& entry);
// 正在连接, 下载中, 等待中, 等待重试 with reason and countdown, 已暂停, 已完成, 失败 with
// reason, 已取消, 文件已不在.
QString StateText(const DownloadEntry& entry);
// "1.2 MiB / 3.4 MiB", or what is known of it; the file's size alone once no bytes count
// towards it (finished, cancelled, its file gone).
QString SizeText(const DownloadEntry& entry);
// Speed, time left and connections while bytes come; empty otherwise. The time left shows
// once the speed is settled, rounded up.
QString TransferText(const DownloadEntry& entry);
// "1:05", "1:02:03".
QString DurationText(double seconds);

}  // namespace vantrel
