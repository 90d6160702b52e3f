#pragma once
// The user's choices that outlast a run: an INI file in the program's data folder, beside
// the downloads list.

#include <QString>

#include <cstdint>

namespace vantrel {

class ProgramSettings {
 public:
  explicit ProgramSettings(const QString& dataFolder);

  // Bytes per second for all downloads together; 0: none.
  std::uint64_t globalSpeedLimit() const;
  void setGlobalSpeedLimit(std::uint64_t bytesPerSecond);
  // Whether the desktop is asked to hold off sleep while bytes flow.
  bool holdSleepWhileDownloading() const;
  void setHoldSleepWhileDownloading(bool hold);

 private:
  QString path_;
};

}  // namespace vantrel
