#pragma once
// Every download of this run and of earlier ones: the list model, the download engine that
// feeds it, what the user does to them, and the list kept in the user's data folder. Each
// thing the engine pushes reaches the list as one queued event on the window's thread.

#include <QObject>
#include <QString>
#include <QStringList>

#include <chrono>
#include <memory>
#include <optional>
#include <unordered_map>

#include "app/downloads/download_list_model.h"
#include "app/downloads/download_list_writer.h"
#include "download/download_engine.h"

namespace vantrel {

class DownloadList : public QObject {
  Q_OBJECT

 public:
  // `dataFolder`: where the list is kept; read on first use. Starts the engine.
  explicit DownloadList(QString dataFolder, TransferOptions options = {}, QObject* parent = nullptr);
  // Stops what still runs (keeping its partial file) and writes the list, unless the
  // program's quit did so already.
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

  // Starts a download, unless the list already holds one for `target`: then returns that
  // one. A paused or failed one, or one waiting to retry, goes on at once from `url`; one
  // under way only says so; a finished one is fetched again when the user chose to
  // `replace` its file (or the file is gone), and otherwise says that it is there.
  // `started` tells whether anything starts. `lookup`: the first request of the address,
  // whose bytes the download takes over (it is dropped when nothing starts).
  DownloadId add(const QByteArray& url, const QString& page, const QString& target,
                 std::optional<LookupId> lookup = std::nullopt, bool replace = false, bool* started = nullptr);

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

  // The machine is about to sleep: every running download writes its record now, and
  // `written` runs on the window's thread once they are written.
  void prepareForSleep(std::function<void()> written);
  // The machine woke: every waiting try starts at once.
  void wake();

  // The downloads under way (retry waits included), by file path.
  QStringList runningNames();
  int runningCount() { return model_.tally().running; }
  // The program quits: every running download is told to pause, and the call returns at
  // once; finish() waits for what that writes.
  void pauseAllForQuit();
  // Waits until the paused downloads have written their records and the list is written
  // with their last state, or until `deadline`; true when all of it is on disk.
  bool finish(std::chrono::steady_clock::time_point deadline);
  bool hasUnfinished();

  // The state the download reaches once the engine has done what it was last told (暂停,
  // 继续), which its row may not show yet: what the next action decides on.
  DownloadState stateAhead(DownloadId id) const;
  // Why the list could not be written, in the user's words; empty once a write succeeds.
  QString saveProblem() const { return saveProblem_; }

 signals:
  // saveProblem() changed.
  void saveProblemChanged(const QString& problem);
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
  void saveTried(const std::optional<DurableError>& error);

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
  std::unordered_map<DownloadId, Running> byEngineId_;
  std::unordered_map<DownloadId, DownloadId> engineIds_;  // list id -> engine id
  // list id -> the state the engine was last told to reach, until a push agrees.
  std::unordered_map<DownloadId, DownloadState> ahead_;
  bool savePosted_ = false;  // a write is due at the next turn of the loop
  bool quitting_ = false;
  bool finished_ = false;
  QString saveProblem_;
  std::unique_ptr<DownloadListWriter> writer_;  // made with the loaded list
  mutable std::optional<std::uint64_t> globalSpeedLimit_;  // the setting, read once
  std::unique_ptr<DownloadEngine> engine_;  // last: stops before what it reports to goes away
};

}  // namespace vantrel
