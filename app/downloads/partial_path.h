#pragma once
// The partial file of a download's target as the window names it: the engine's own rule
// (PartialPathFor), so that the window looks where the engine writes.

#include <QString>

namespace vantrel {

QString PartialPathOf(const QString& target);

}  // namespace vantrel
