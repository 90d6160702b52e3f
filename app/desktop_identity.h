#pragma once
// How the desktop recognises the running program: the id of its installed desktop entry
// and the icon of every window; and the icon theme its windows draw from.

namespace vantrel {

// Call once, after the application object exists and before the first window is shown.
void ApplyDesktopIdentity();

}  // namespace vantrel
