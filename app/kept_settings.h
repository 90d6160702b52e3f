#pragma once
// What the windows keep across runs for the user's comfort (the list's size and place, the
// folder last saved to), in the program's kept-settings file (data_folder.h), named after
// the application ("vantrel"; the demo's is "vantrel-demo"). Written on a thread of its
// own: Qt syncs the settings' lock file to the disk, and the window's thread never waits on
// the disk (least of all when the program quits).

#include <QString>
#include <QVariant>

namespace vantrel {

QVariant KeptValue(const QString& key);
// Soon, in the order kept; a later value of the same key wins.
void Keep(const QString& key, const QVariant& value);

}  // namespace vantrel
