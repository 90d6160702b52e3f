/*
 * Both paths come from Qt's per-application writable data location, and the cookie file sits
 * directly inside that folder.
 */
#include "app/data_folder.h"

#include <QStandardPaths>

#include "app/local_path.h"

namespace vantrel {

std::filesystem::path UserDataFolder() {
  return LocalPath(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation));
}

std::filesystem::path CookieFile() {
  return UserDataFolder() / "cookies.txt";
}

}  // namespace vantrel
