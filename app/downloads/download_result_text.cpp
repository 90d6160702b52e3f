/*
 * Turns a download's result code, and a failed write of the downloads list, into one Chinese
 * sentence each. DownloadResultText switches on the code and, for the codes that carry extra
 * facts, splices in the result's detail string (an HTTP status, what was being written, a length
 * or two byte counts) or its system error number. SaveProblemText joins the failing path with a
 * reason. Both share the errno wording and the disk-full check kept in the unnamed namespace.
 */
#include "app/downloads/download_result_text.h"

#include <cerrno>
#include <string>

#include "app/downloads/byte_figure.h"
#include "app/local_path.h"

namespace vantrel {
namespace {

// The detail is spliced in verbatim, whatever the code put there, so its meaning depends on the
// case that uses it.
QString Detail(const DownloadResult& result) {
  return QString::fromStdString(result.detail);
}

// The common reasons a file operation fails, in words; others by their number.
QString SystemErrorText(int error) {
  // Several errno values share one sentence: EACCES and EPERM both read as missing write
  // permission, and EEXIST, EISDIR and ENOTDIR all read as the path being taken by a same-named
  // file or folder. Any unlisted value keeps its number, e.g. 123 becomes 系统错误 123.
  switch (error) {
    case ENOENT:
      return QStringLiteral("文件夹已不存在");
    case EACCES:
    case EPERM:
      return QStringLiteral("没有写入权限");
    case EROFS:
      return QStringLiteral("磁盘是只读的");
    case EIO:
      return QStringLiteral("磁盘读写出错");
    case EEXIST:
    case EISDIR:
    case ENOTDIR:
      return QStringLiteral("路径被同名的文件或文件夹占用");
    default:
      return QStringLiteral("系统错误 %1").arg(error);
  }
}

// A full disk, or a full quota where the system has quotas.
bool IsDiskFull(int systemError) {
#ifdef EDQUOT
  // EDQUOT is not defined on every system, so this check is compiled only where it exists;
  // elsewhere only ENOSPC counts as full.
  if (systemError == EDQUOT) return true;
#endif
  return systemError == ENOSPC;
}

// The detail holds two byte counts separated by a space, the need first and what is available
// second: "1048576 524288" puts ByteFigure(1048576) as the need and ByteFigure(524288) as what is
// free. With no space the sentence carries no figures.
QString NotEnoughSpaceText(const std::string& detail) {
  const auto space = detail.find(' ');
  if (space == std::string::npos) return QStringLiteral("磁盘空间不足");
  return QStringLiteral("磁盘空间不足：需要 %1，只有 %2 可用")
      .arg(ByteFigure(std::stod(detail.substr(0, space))), ByteFigure(std::stod(detail.substr(space + 1))));
}

}  // namespace

QString SaveProblemText(const DurableError& error) {
  const QString path = FromLocalPath(error.path);
  // A full disk or quota is checked before the errno table, so ENOSPC and EDQUOT get their own
  // wording and never reach the numbered default.
  const QString reason = IsDiskFull(error.systemError) ? QStringLiteral("磁盘已满") : SystemErrorText(error.systemError);
  return QStringLiteral("无法保存下载列表（%1：%2），稍后会自动重试").arg(path, reason);
}

QString DownloadResultText(const DownloadResult& result) {
  // Every case returns, so the fallback sentence after the switch is reached only for a code value
  // that no case names.
  switch (result.code) {
    case DownloadCode::Saved:
      return QStringLiteral("下载完成");
    case DownloadCode::Cancelled:
      return QStringLiteral("已取消");
    case DownloadCode::Stopped:
      return QStringLiteral("下载已暂停，已收到的部分保留，下次下载同一文件时继续");
    case DownloadCode::AlreadyRunning:
      return QStringLiteral("这个文件正在另一个窗口中下载");
    case DownloadCode::NotWebAddress:
      return QStringLiteral("网站把下载转到了一个不是网页地址的地方，已拒绝");
    case DownloadCode::TooManyRedirects:
      return QStringLiteral("网站的跳转太多，可能陷入了循环");
    case DownloadCode::ConnectFailed:
      return QStringLiteral("无法连接到网站");
    case DownloadCode::TimedOut:
      return QStringLiteral("连接网站超时");
    case DownloadCode::ConnectionLost:
      return QStringLiteral("连接中断");
    case DownloadCode::Stalled:
      return QStringLiteral("网站长时间没有发来数据");
    case DownloadCode::CertificateNotTrusted:
      return QStringLiteral("网站的安全证书不受信任，已停止下载");
    case DownloadCode::ServerBusy:
      // ServerBusy and HttpStatus both carry the HTTP status as their detail; the wording differs
      // only in whether the refusal sounds temporary.
      return QStringLiteral("网站暂时无法提供文件（HTTP %1）").arg(Detail(result));
    case DownloadCode::HttpStatus:
      return QStringLiteral("网站拒绝提供文件（HTTP %1）").arg(Detail(result));
    case DownloadCode::WrongRange:
      return QStringLiteral("网站续传时发来的不是所要的那一段，已拒绝");
    case DownloadCode::ShortBody:
      return QStringLiteral("文件还没传完连接就断开了");
    case DownloadCode::LengthMismatch:
      return QStringLiteral("网站发来的数据比它声明的长度多，文件不可信，未保存");
    case DownloadCode::FileChanged:
      return QStringLiteral("网站上的文件在下载过程中变了，没有把两个版本拼在一起");
    case DownloadCode::NotEnoughSpace:
      return NotEnoughSpaceText(result.detail);
    case DownloadCode::DiskFull:
      return QStringLiteral("磁盘已满，无法写入 %1").arg(Detail(result));
    case DownloadCode::WriteFailed:
      // WriteFailed carries both what could not be written, in the detail, and the errno
      // explaining why.
      return QStringLiteral("无法写入 %1：%2").arg(Detail(result), SystemErrorText(result.systemError));
    case DownloadCode::PartialFileDeleted:
      return QStringLiteral("下载中的临时文件被删除");
    case DownloadCode::LengthChanged:
      return QStringLiteral("网站上的文件长度变了（现为 %1 字节），已从头重新下载").arg(Detail(result));
    case DownloadCode::SetupFailed:
      return QStringLiteral("无法开始下载");
    case DownloadCode::NotAFile:
      return QStringLiteral("下载地址打开的是网页，不是文件");
    case DownloadCode::AddressExpired:
      // AddressExpired may come without a status; an empty detail drops the bracketed HTTP part
      // instead of showing an empty number.
      if (result.detail.empty()) return QStringLiteral("文件页面上的下载地址一再失效");
      return QStringLiteral("文件页面上的下载地址一再失效（HTTP %1）").arg(Detail(result));
    case DownloadCode::PageUnreachable:
      // The same rule as the case above: the HTTP part appears only when the detail holds a
      // status.
      if (result.detail.empty()) return QStringLiteral("文件页面无法打开，无法重新获取下载地址");
      return QStringLiteral("文件页面无法打开（HTTP %1），无法重新获取下载地址").arg(Detail(result));
    case DownloadCode::NoAddressOnPage:
      return QStringLiteral("文件页面上找不到下载地址");
  }
  return QStringLiteral("下载失败");
}

}  // namespace vantrel
