#include "app/durable_write.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>

#include <fcntl.h>
#include <unistd.h>

namespace vantrel {

bool ReplaceFileDurably(const QString& path, const QByteArray& content) {
  const QString folder = QFileInfo(path).absolutePath();
  if (!QDir().mkpath(folder)) return false;
  // QSaveFile writes a new file beside the old one, fsyncs it and renames it over.
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size() || !file.commit()) return false;
  // The rename itself lasts only once the folder is synced.
  const int folderFd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folderFd < 0) return false;
  const bool synced = ::fsync(folderFd) == 0;
  ::close(folderFd);
  return synced;
}

}  // namespace vantrel
