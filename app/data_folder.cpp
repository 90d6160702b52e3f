#include "app/data_folder.h"

#include <QFile>
#include <QStandardPaths>

namespace vantrel {

std::filesystem::path UserDataFolder() {
  return QFile::encodeName(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)).toStdString();
}

std::filesystem::path CookieFile() {
  return UserDataFolder() / "cookies.txt";
}

}  // namespace vantrel
