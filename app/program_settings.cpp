/*
 * Reads and writes two user choices in settings.ini inside the data folder given at construction.
 * Each call opens its own QSettings on the file, so nothing is cached between calls.
 */
#include "app/program_settings.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>

namespace vantrel {
namespace {

const QString kGlobalSpeedLimit = QStringLiteral("downloads/speedLimit");
const QString kHoldSleep = QStringLiteral("desktop/holdSleepWhileDownloading");

}  // namespace

ProgramSettings::ProgramSettings(const QString& dataFolder)
    : path_(QDir(dataFolder).filePath(QStringLiteral("settings.ini"))) {}

std::uint64_t ProgramSettings::globalSpeedLimit() const {
  // A missing key reads as 0, which means no limit.
  return QSettings(path_, QSettings::IniFormat).value(kGlobalSpeedLimit, 0).toULongLong();
}

void ProgramSettings::setGlobalSpeedLimit(std::uint64_t bytesPerSecond) {
  // The data folder is made first, so the write has a place to land on a first run.
  QDir().mkpath(QFileInfo(path_).absolutePath());
  QSettings(path_, QSettings::IniFormat).setValue(kGlobalSpeedLimit, QVariant::fromValue<qulonglong>(bytesPerSecond));
}

bool ProgramSettings::holdSleepWhileDownloading() const {
  // A missing key reads as true: sleep is held unless the user turned that off.
  return QSettings(path_, QSettings::IniFormat).value(kHoldSleep, true).toBool();
}

void ProgramSettings::setHoldSleepWhileDownloading(bool hold) {
  QDir().mkpath(QFileInfo(path_).absolutePath());
  QSettings(path_, QSettings::IniFormat).setValue(kHoldSleep, hold);
}

}  // namespace vantrel
