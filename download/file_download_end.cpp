// The end of a download: the checkpoints every end waits for, the whole file's last steps,
// pause, cancel and failure.
#include "download/file_download.h"

#include <memory>

#include "download/file_end.h"

namespace vantrel {

void FileDownload::beginCheckpoint() {
  if (checkpoints_.inFlight() || !checkpoints_.recording() || !file_.isOpen()) return;
  for (auto& piece : pieces_) {
    if (piece->flush(file_)) {
      // The disk refuses bytes: the record counts what went in, here, and the download ends.
      end(DownloadState::Failed, checkpoint().value_or(DownloadResult{DownloadCode::WriteFailed, partialPath().string()}));
      return;
    }
  }
  checkpoints_.beginOnDisk(pieces_.written(), held());
}

void FileDownload::checkpointNow() {
  if (!transferring() || finishing_) return;
  if (auto failed = checkpoint()) end(DownloadState::Failed, *failed);
}

std::optional<DownloadResult> FileDownload::checkpoint() {
  if (auto failed = checkpoints_.settle()) return failed;
  if (!checkpoints_.recording() || !file_.isOpen()) return std::nullopt;
  // A write that fails still leaves what went in before it: the record says that much.
  std::optional<DownloadResult> failed;
  for (auto& piece : pieces_) {
    if (auto failedWrite = piece->flush(file_); failedWrite && !failed) failed = failedWrite;
  }
  return checkpoints_.syncHere(pieces_.written(), held(), std::move(failed));
}

void FileDownload::complete() {
  renewal_.stop();
  std::optional<DownloadResult> failed = checkpoint();
  if (!failed && known().totalLength) failed = file_.cutTo(*known().totalLength);
  if (failed) {
    end(DownloadState::Failed, *failed);
    return;
  }
  // The whole file's sync may take seconds on a slow disk: it runs on the disk thread,
  // so that the other downloads' bytes and commands go on meanwhile. The file goes with
  // it, lock and all; this download waits, still transferring, for what comes back.
  finishing_ = true;
  folderWatch_ = {};
  auto file = std::make_shared<PartialFile>(std::move(file_));
  auto outcome = std::make_shared<Completion>();
  context_.offLoop([file, outcome, target = target_] { *outcome = CompleteFile(*file, target); },
                   [this, outcome] { completed(*outcome); });
}

void FileDownload::completed(const Completion& outcome) {
  finishing_ = false;
  if (outcome.failed) {
    end(DownloadState::Failed, *outcome.failed);
    return;
  }
  if (outcome.unsynced) {
    checkpoints_.stop();
    status_.result = DownloadResult{DownloadCode::WriteFailed, outcome.unsynced->path.string(),
                                    outcome.unsynced->systemError};
    setState(DownloadState::Failed);
    return;
  }
  status_.result = DownloadResult{};
  status_.retry = 0;
  setState(DownloadState::Finished);
}

void FileDownload::end(DownloadState state, DownloadResult result) {
  renewal_.stop();
  status_.renewingAddress = false;
  while (!pieces_.empty()) removePiece(pieces_.back());
  if (early_) {
    if (!early_->ended) context_.disconnect(*early_->connection);
    early_.reset();
  }
  if (file_.isOpen()) {
    if (state == DownloadState::Cancelled) {
      checkpoints_.drop();
    } else if (auto failed = checkpoint(); failed && state == DownloadState::Paused) {
      state = DownloadState::Failed;
      result = *failed;
    }
    // A cancelled download leaves nothing behind, and one that holds no byte has nothing
    // to resume.
    if (LeaveFile(file_, state != DownloadState::Cancelled && checkpoints_.confirmed().size() > 0)) {
      checkpoints_.lose();
      status_.startsOver = true;
    }
  }
  folderWatch_ = {};
  checkpoints_.stop();
  status_.result = std::move(result);
  status_.retry = 0;
  setState(state);
}

void FileDownload::pause() {
  // A file whose last steps run is whole: it finishes.
  if (finishing_ || (!transferring() && status_.state != DownloadState::Queued)) return;
  end(DownloadState::Paused, {DownloadCode::Stopped, ""});
}

void FileDownload::cancel() {
  if (finishing_) return;
  switch (status_.state) {
    case DownloadState::Finished:
    case DownloadState::Cancelled:
      return;
    case DownloadState::Connecting:
    case DownloadState::Transferring:
    case DownloadState::WaitingToRetry:
      end(DownloadState::Cancelled, {DownloadCode::Cancelled, ""});
      return;
    default:
      if (early_) {
        if (!early_->ended) context_.disconnect(*early_->connection);
        early_.reset();
      }
      RemovePartialFile(partialPath());
      status_.result = DownloadResult{DownloadCode::Cancelled, ""};
      setState(DownloadState::Cancelled);
  }
}

void FileDownload::folderChanged(const WatchedFolders::Changes& changes) {
  // A partial file deleted under a transfer ends it, also one that has nothing to write or
  // waits to retry; the path and the open file tell whether it is gone.
  if (!transferring() || finishing_ || !folderWatch_.touchedBy(changes)) return;
  if (auto gone = file_.checkPresent()) end(DownloadState::Failed, *gone);
}

}  // namespace vantrel
