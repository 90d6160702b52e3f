#include "app/local_path.h"

namespace vantrel {

std::filesystem::path LocalPath(const QString& path) {
  return std::filesystem::path(path.toStdWString());
}

QString FromLocalPath(const std::filesystem::path& path) {
  return QString::fromStdWString(path.native());
}

}  // namespace vantrel
