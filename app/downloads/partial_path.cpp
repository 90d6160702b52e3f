/*
 * Asks the engine's PartialPathFor, converting to LocalPath and back.
 */
#include "app/downloads/partial_path.h"

#include "app/local_path.h"
#include "download/download_engine.h"

namespace vantrel {

QString PartialPathOf(const QString& target) {
  return FromLocalPath(PartialPathFor(LocalPath(target)));
}

}  // namespace vantrel
