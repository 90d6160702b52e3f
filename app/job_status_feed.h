#pragma once
// Feeds the downloads list from a DownloadJob until the download engine pushes its own
// status: it samples the job while it runs (the job offers no push) and pushes a
// DownloadStatus to its owner whenever what it sampled changed, at most ten times a second.
// The only place that samples a job.

#include <QObject>
#include <QTimer>

#include <functional>
#include <memory>

#include "download/download_job.h"
#include "download/download_status.h"

namespace vantrel {

class JobStatusFeed : public QObject {
  Q_OBJECT

 public:
  using Push = std::function<void(DownloadId, const DownloadStatus&)>;

  // `known`: what the list knew of the download before (its breaks, and the bytes held
  // and the size until a try learns them again).
  JobStatusFeed(DownloadId id, DownloadRequest request, std::unique_ptr<FileTransfer> early, const DownloadStatus& known,
                Push push, QObject* parent = nullptr);
  // Stops a run under way, keeping the partial file and its record.
  ~JobStatusFeed() override;

  // Starts a run: goes on from the partial file and its record when there are some.
  void start();
  // Ends a retry's wait at once.
  void retryNow();
  // Ends the run and keeps what it holds: pushes Paused.
  void pause();
  // Ends the run and removes the partial file and its record: pushes Cancelled.
  void cancel();
  bool running() const;

 private:
  void sample();
  DownloadStatus statusOf(const DownloadProgress& progress);

  DownloadId id_;
  Push push_;
  std::unique_ptr<DownloadJob> job_;
  QTimer sampler_;
  DownloadStatus last_;
  bool cancelled_ = false;
  int breaks_ = 0;
  std::uint64_t knownDone_ = 0;
  std::int64_t knownTotal_ = -1;
  // The retry waited for when the last break was counted, and the bytes held when the
  // current try began: no byte yet means it is still connecting.
  int countedRetry_ = 0;
  bool countedFailure_ = false;
  std::uint64_t doneAtTryStart_ = 0;
  bool waitingBefore_ = false;
};

}  // namespace vantrel
