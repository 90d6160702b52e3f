/*
 * Keeps small values across runs. Keep records each value in a map that KeptValue reads back at
 * once, and queues it for one background thread that writes queued batches into the INI file from
 * OpenSettings. KeptValue prefers what this run kept, so a value not yet on disk still reads back,
 * and only otherwise opens the file. The keeper is a function-local static, made on first use; at
 * static destruction it writes whatever is still pending before its thread is joined.
 */
#include "app/kept_settings.h"

#include <QHash>
#include <QSettings>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "app/desktop/data_folder.h"
#include "app/local_path.h"

namespace vantrel {
namespace {

// Named after the running program: the demo's choices never reach the program's file.
QSettings* OpenSettings() {
  // The caller owns the returned object; QSettings writes its changes when that object is
  // destroyed.
  return new QSettings(FromLocalPath(KeptSettingsFile()), QSettings::IniFormat);
}

class Keeper {
 public:
  Keeper() : thread_([this] { run(); }) {}
  ~Keeper() {
    {
      const std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_one();
    thread_.join();
  }

  void keep(const QString& key, const QVariant& value) {
    {
      const std::lock_guard lock(mutex_);
      pending_.emplace_back(key, value);
      // kept_ holds the latest value of each key for the whole run, so a read never misses one
      // still queued; pending_ keeps every value in order, so a later value of a key is written
      // after an earlier one.
      kept_.insert(key, value);
    }
    wake_.notify_one();
  }

  // What this run kept, which may not be written yet.
  std::optional<QVariant> keptNow(const QString& key) {
    const std::lock_guard lock(mutex_);
    const auto found = kept_.constFind(key);
    if (found == kept_.constEnd()) return std::nullopt;
    return *found;
  }

 private:
  void run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      // Woken with stopping_ set but values still pending, the loop writes them first and returns
      // only once pending_ is empty, so the destructor's join waits for the last batch.
      wake_.wait(lock, [this] { return !pending_.empty() || stopping_; });
      if (pending_.empty()) return;
      std::vector<std::pair<QString, QVariant>> values;
      // The swap takes the whole batch and leaves pending_ empty, so keep() can queue more while
      // the lock is dropped for the disk write.
      values.swap(pending_);
      lock.unlock();
      {
        // The file is opened once per batch.
        const std::unique_ptr<QSettings> settings(OpenSettings());
        for (const auto& [key, value] : values) settings->setValue(key, value);
      }  // written here
      lock.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::vector<std::pair<QString, QVariant>> pending_;
  QHash<QString, QVariant> kept_;
  bool stopping_ = false;
  std::thread thread_;  // last: it starts once everything above is made
};

Keeper& TheKeeper() {
  // Made on first use, with thread-safe initialisation, and destroyed at program exit, which
  // drains the queue and joins the thread.
  static Keeper keeper;
  return keeper;
}

}  // namespace

QVariant KeptValue(const QString& key) {
  if (auto now = TheKeeper().keptNow(key)) return *now;
  const std::unique_ptr<QSettings> settings(OpenSettings());
  return settings->value(key);
}

void Keep(const QString& key, const QVariant& value) {
  TheKeeper().keep(key, value);
}

}  // namespace vantrel
