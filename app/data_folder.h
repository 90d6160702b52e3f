#pragma once
// Where the program keeps what outlasts a run, for the libraries below the window, which
// take paths and know nothing of the desktop.

#include <filesystem>

namespace vantrel {

// The user's data folder for this program (~/.local/share/vantrel on Linux); it may not
// exist yet. Call it once the application object exists: the folder is named after it.
std::filesystem::path UserDataFolder();

// The file in that folder that keeps the cookies with an expiry across runs.
std::filesystem::path CookieFile();

}  // namespace vantrel
