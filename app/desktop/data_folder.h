#pragma once
// Where the program keeps what outlasts a run, for the libraries below the window, which
// take paths and know nothing of the desktop. Each is named after the running program (the
// application's name), so that the demo's never mix with the program's.

#include <filesystem>

namespace vantrel {

// The user's data folder for this program: ~/.local/share/vantrel on Linux,
// %LOCALAPPDATA%\Vantrel on Windows. It may not exist yet. Call it once the application
// object exists and is named.
std::filesystem::path UserDataFolder();

// The file in that folder that keeps the cookies with an expiry across runs.
std::filesystem::path CookieFile();

// The file of what the windows keep for the user's comfort: ~/.config/vantrel/vantrel.conf
// on Linux, beside the list in the data folder on Windows (never the registry, so that
// everything of the program's is in one folder).
std::filesystem::path KeptSettingsFile();

}  // namespace vantrel
