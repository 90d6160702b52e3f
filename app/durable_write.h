#pragma once
// Replaces a file so that a crash or a power cut leaves either the old or the new content,
// never a mix: a new file beside it, synced, renamed over it, and the folder synced.

#include <QByteArray>
#include <QString>

namespace vantrel {

// False when any step failed; the old file then stays as it was.
bool ReplaceFileDurably(const QString& path, const QByteArray& content);

}  // namespace vantrel
