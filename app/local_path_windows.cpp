#include "app/local_path.h"

#include <QDir>

namespace vantrel {

std::filesystem::path LocalPath(const QString& path) {
  return std::filesystem::path(path.toStdWString());
}

// In Qt's form, with "/": the windows show, compare and keep paths that way, and a path
// joined by the file system library has a "\" in it.
QString FromLocalPath(const std::filesystem::path& path) {
  return QDir::fromNativeSeparators(QString::fromStdWString(path.native()));
}

}  // namespace vantrel
