/*
 * Converts between Qt strings and native byte paths with Qt's file-name encoding, in both
 * directions.
 */
#include "app/local_path.h"

#include <QFile>

namespace vantrel {

std::filesystem::path LocalPath(const QString& path) {
  return std::filesystem::path(QFile::encodeName(path).toStdString());
}

QString FromLocalPath(const std::filesystem::path& path) {
  return QFile::decodeName(QByteArray::fromStdString(path.native()));
}

}  // namespace vantrel
