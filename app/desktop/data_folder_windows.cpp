#include "app/desktop/data_folder.h"

#include <QCoreApplication>
#include <QStandardPaths>

#include "app/local_path.h"

namespace vantrel {

std::filesystem::path UserDataFolder() {
  // %LOCALAPPDATA%: the list and the partial records are of this machine, not to roam.
  // The folder is named as Windows shows programs: "Vantrel".
  QString name = QCoreApplication::applicationName();
  if (!name.isEmpty()) name[0] = name[0].toUpper();
  return LocalPath(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)) / LocalPath(name);
}

std::filesystem::path CookieFile() {
  return UserDataFolder() / "cookies.txt";
}

std::filesystem::path KeptSettingsFile() {
  return UserDataFolder() / "kept.ini";
}

}  // namespace vantrel
