#pragma once
// How the desktop recognises the running program: the id of its desktop entry (which the
// dock progress and the notifications name too) and the icon of every window; and the icon
// theme its windows draw from.

#include <QString>

namespace vantrel {

// Call once, after the application object exists and before the first window is shown.
void ApplyDesktopIdentity(const QString& appId);

}  // namespace vantrel
