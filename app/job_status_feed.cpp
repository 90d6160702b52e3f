#include "app/job_status_feed.h"

#include <QMetaObject>

namespace vantrel {
namespace {

constexpr int kSampleIntervalMs = 100;

bool SameStatus(const DownloadStatus& a, const DownloadStatus& b) {
  return a.state == b.state && a.done == b.done && a.total == b.total && a.bytesPerSecond == b.bytesPerSecond &&
         a.resumedFrom == b.resumedFrom && a.connections == b.connections && a.retry == b.retry &&
         a.retryIn / 1000 == b.retryIn / 1000 && a.breaks == b.breaks && a.startsOver == b.startsOver &&
         a.result.has_value() == b.result.has_value() && (!a.result || a.result->code == b.result->code);
}

}  // namespace

JobStatusFeed::JobStatusFeed(DownloadId id, DownloadRequest request, std::unique_ptr<FileTransfer> early,
                             const DownloadStatus& known, Push push, QObject* parent)
    : QObject(parent),
      id_(id),
      push_(std::move(push)),
      breaks_(known.breaks),
      knownDone_(known.done),
      knownTotal_(known.total) {
  job_ = std::make_unique<DownloadJob>(
      std::move(request),
      [this](const DownloadResult&) { QMetaObject::invokeMethod(this, [this] { sample(); }, Qt::QueuedConnection); },
      std::move(early));
  sampler_.setInterval(kSampleIntervalMs);
  connect(&sampler_, &QTimer::timeout, this, &JobStatusFeed::sample);
}

JobStatusFeed::~JobStatusFeed() = default;  // the job stops and waits for its thread

bool JobStatusFeed::running() const {
  return job_->running();
}

void JobStatusFeed::start() {
  if (job_->running()) return;
  cancelled_ = false;
  countedRetry_ = 0;
  countedFailure_ = false;
  waitingBefore_ = false;
  doneAtTryStart_ = job_->progress().done;
  job_->start();
  sampler_.start();
  sample();
}

void JobStatusFeed::retryNow() {
  job_->retryNow();
}

void JobStatusFeed::pause() {
  if (!job_->running()) return;
  job_->stop();
  job_->wait();
  sample();
}

void JobStatusFeed::cancel() {
  cancelled_ = true;
  job_->cancel();
  job_->wait();
  job_->cancel();  // after the run: removes what a run that was ending left behind
  sampler_.stop();
  DownloadStatus status = last_;
  status.state = DownloadState::Cancelled;
  status.done = 0;
  knownDone_ = 0;
  status.bytesPerSecond = 0;
  status.connections = 0;
  status.result = DownloadResult{DownloadCode::Cancelled, {}, 0};
  last_ = status;
  push_(id_, status);
}

void JobStatusFeed::sample() {
  if (cancelled_) return;
  const bool running = job_->running();
  const DownloadProgress progress = job_->progress();
  if (!running) sampler_.stop();
  const DownloadStatus status = statusOf(progress);
  if (SameStatus(status, last_)) return;
  last_ = status;
  push_(id_, status);
}

DownloadStatus JobStatusFeed::statusOf(const DownloadProgress& progress) {
  DownloadStatus status;
  status.done = progress.done;
  status.total = progress.total;
  status.resumedFrom = progress.resumedFrom;
  // A run that has not reached the server yet knows nothing of the file: the bytes held
  // and the size stay as the list knew them.
  if (progress.total < 0 && progress.done == 0) {
    status.done = knownDone_;
    status.total = knownTotal_;
  } else {
    knownDone_ = progress.done;
    knownTotal_ = progress.total;
  }
  const bool running = job_->running();
  if (!running && progress.result) {
    const DownloadResult& result = *progress.result;
    status.result = result;
    switch (result.code) {
      case DownloadCode::Saved:
        status.state = DownloadState::Finished;
        break;
      case DownloadCode::Stopped:
        status.state = DownloadState::Paused;
        status.result.reset();
        break;
      case DownloadCode::Cancelled:
        status.state = DownloadState::Cancelled;
        break;
      default:
        status.state = DownloadState::Failed;
        // The bytes are gone with their partial file: the next run begins the file again.
        status.startsOver = result.code == DownloadCode::PartialFileDeleted;
        // The try that gave up broke off too, unless the job refused to start at all.
        if (!countedFailure_ && IsWorthRetrying(result.code)) ++breaks_;
        countedFailure_ = true;
        break;
    }
    status.breaks = breaks_;
    return status;
  }
  if (progress.phase == DownloadPhase::WaitingToRetry) {
    // A new wait is a new break, even when the job counts its tries afresh after new bytes.
    if (!waitingBefore_ || progress.retry != countedRetry_) {
      countedRetry_ = progress.retry;
      ++breaks_;
    }
    waitingBefore_ = true;
    status.state = DownloadState::WaitingToRetry;
    status.retry = progress.retry;
    status.maxRetries = progress.maxRetries;
    status.retryIn = progress.retryIn;
    status.result = progress.lastFailure;
  } else {
    if (waitingBefore_) {
      waitingBefore_ = false;
      doneAtTryStart_ = progress.done;
    }
    // No byte of this try yet: still asking.
    const bool connecting = progress.done == doneAtTryStart_ && progress.bytesPerSecond == 0;
    status.state = connecting ? DownloadState::Connecting : DownloadState::Transferring;
    status.bytesPerSecond = progress.bytesPerSecond;
    status.connections = 1;
    status.retry = progress.retry;
  }
  status.breaks = breaks_;
  return status;
}

}  // namespace vantrel
