/*
 * These are the freedesktop paths, taken from Qt's standard locations: the data folder and the
 * cookie file sit in the per-application data location, and the settings sit under the generic
 * config folder.
 */
#include "app/desktop/data_folder.h"

#include <QCoreApplication>
#include <QStandardPaths>

#include "app/local_path.h"

namespace vantrel {

std::filesystem::path UserDataFolder() {
  return LocalPath(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation));
}

std::filesystem::path CookieFile() {
  return UserDataFolder() / "cookies.txt";
}

std::filesystem::path KeptSettingsFile() {
  // An application named "vantrel" gives <config>/vantrel/vantrel.conf, so both the folder and the
  // file follow the application's name.
  const QString name = QCoreApplication::applicationName();
  return LocalPath(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)) / LocalPath(name) /
         LocalPath(name + QStringLiteral(".conf"));
}

}  // namespace vantrel
