#pragma once
// Every download of this run and of earlier ones: the list model, the download engine that
// feeds it, what the user does to them, and the list kept in the user's data folder. Each
// thing the engine pushes reaches the list as one queued event on the window's thread.

#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <map>
#include <memory>
#include <optional>

#include "app/download_list_model.h"
#include "download/download_engine.h"

namespace vantrel {

class DownloadList : public QObject {
  Q_OBJECT

 public:
  // `dataFolder`: where the list is kept; read on first use. Starts the engine.
  explicit DownloadList(QString dataFolder, TransferOptions options = {}, QObject* parent = nullptr);
  // Stops what still runs (keeping its partial file) and writes the list.
  ~DownloadList() override;

  DownloadListModel* model();
  QString filePath() const;
  // Where a damaged or newer-format list was moved at load; empty when none was.
  QString setAside();

  // Options for the requests made from now on (retries included).
  void setTransferOptions(const TransferOptions& options);
  void setRetryOptions(const RetryOptions& options);

  // The engine that fetches: the view looks addresses up through it; their answers come
  // as lookupAnswered. Made on first use, so that a list read at start loads no network
  // library before the window has painted.
  DownloadEngine& engine();

  // Starts a download unless the list already holds one for `target` that is under way,
  // paused, failed or done: then returns that one and starts nothing. `started` tells which.
  // `lookup`: the first request of the address, whose bytes the download takes over (it is
  // dropped when nothing starts).
  DownloadId add(const QByteArray& url, const QString& page, const QString& target,
                 std::optional<LookupId> lookup = std::nullopt, bool* started = nullptr);

  void pause(DownloadId id);
  // Goes on from the partial file and its record (paused, failed), skips a retry's wait, or
  // starts again (cancelled, or its file is gone).
  void resume(DownloadId id);
  void cancel(DownloadId id);
  // Takes it off the list; its file and partial file stay.
  void remove(DownloadId id);
  void resumeAll();
  void pauseAll();
  // Bytes per second (0: none): for all downloads together, kept in the settings; and for
  // one download, kept with it in the list.
  std::uint64_t globalSpeedLimit() const;
  void setGlobalSpeedLimit(std::uint64_t bytesPerSecond);
  void setSpeedLimit(DownloadId id, std::uint64_t bytesPerSecond);
  // Whether the machine is kept from sleeping while bytes flow (a setting; on by default).
  bool holdsSleep() const;
  void setHoldsSleep(bool hold);
  void clearFinished();

  // The machine is about to sleep: every running download writes its record now.
  void prepareForSleep();
  // The machine woke: every waiting try starts at once.
  void wake();

  // The downloads under way (retry waits included), by file name.
  QStringList runningNames();
  int runningCount() { return runningNames().size(); }
  // The program quits: every running download pauses, and the list is written now.
  void pauseAllForQuit();
  bool hasUnfinished();

 signals:
  void globalSpeedLimitChanged(std::uint64_t bytesPerSecond);
  void holdsSleepChanged(bool hold);
  // A download reached Finished, Failed, Cancelled or Paused.
  void ended(DownloadId id, const QString& target, DownloadState state);
  // The engine answered a lookup (on the window's thread).
  void lookupAnswered(LookupId id, const LookupAnswer& answer);

 private:
  void ensureLoaded();
  void push(DownloadId engineId, const DownloadStatus& status);
  // Starts a download in the engine for the entry (a new one, or one brought back from an
  // earlier run): the engine goes on from the partial file when it can.
  void startInEngine(const DownloadEntry& entry, std::optional<LookupId> lookup = std::nullopt);
  // Forgets the engine's download of the entry, if any.
  void forget(DownloadId id);
  std::optional<DownloadId> engineIdOf(DownloadId id) const;
  void saveSoon();
  void saveNow();

  const QString dataFolder_;
  bool loaded_ = false;
  QString setAside_;
  DownloadListModel model_;
  TransferOptions options_;
  // The list keeps its ids across runs; the engine numbers its downloads afresh each run.
  // `breaksBefore`: the breaks the list knew when the engine's download began.
  struct Running {
    DownloadId listId = 0;
    int breaksBefore = 0;
  };
  std::map<DownloadId, Running> byEngineId_;
  std::map<DownloadId, DownloadId> engineIds_;  // list id -> engine id
  mutable std::optional<std::uint64_t> globalSpeedLimit_;  // the setting, read once
  QTimer saveTimer_;
  bool dirty_ = false;  // changed since last written
  std::unique_ptr<DownloadEngine> engine_;  // last: stops before what it reports to goes away
};

}  // namespace vantrel
