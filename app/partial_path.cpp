#include "app/partial_path.h"

#include <QFile>

#include "download/download_engine.h"

namespace vantrel {

QString PartialPathOf(const QString& target) {
  // Converts through Qt's file-name encoding both ways, so the engine sees the same bytes that
  // LocalPath would give.
  const std::filesystem::path partial = PartialPathFor(std::filesystem::path(QFile::encodeName(target).toStdString()));
  return QFile::decodeName(QByteArray::fromStdString(partial.string()));
}

}  // namespace vantrel
