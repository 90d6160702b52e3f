/*
 * Works out a file's MD5, SHA-1 or SHA-256 on a worker thread and reports back to the object's
 * thread through queued signals: progress at most every 100 ms, failed with a reason, or finished
 * with the hex digest. start stops and joins any earlier worker before starting a new one, and the
 * destructor does the same through stop. The free helpers tidy a digest the user typed and pick
 * the algorithm from its length.
 */
#include "app/downloads/file_checksum.h"

#include <QFile>
#include <QMetaObject>
#include <QPointer>

#include <chrono>

namespace vantrel {
namespace {

// A 1 MiB buffer, allocated once per run and reused for every read.
constexpr qint64 kChunk = 1 << 20;
// Progress reaches the window a few times a second, however fast the disk.
constexpr std::chrono::milliseconds kProgressInterval{100};

}  // namespace

std::optional<QCryptographicHash::Algorithm> AlgorithmOfDigest(const QString& digest) {
  const QString hex = NormalisedDigest(digest);
  // The digest's length in hex characters picks the algorithm: 32 (128 bits) for MD5, 40 for
  // SHA-1, 64 for SHA-256. Input that is not hex normalises to empty and gives nullopt.
  switch (hex.size()) {
    case 32:
      return QCryptographicHash::Md5;
    case 40:
      return QCryptographicHash::Sha1;
    case 64:
      return QCryptographicHash::Sha256;
    default:
      return std::nullopt;
  }
}

QString AlgorithmName(QCryptographicHash::Algorithm algorithm) {
  switch (algorithm) {
    case QCryptographicHash::Md5:
      return QStringLiteral("MD5");
    case QCryptographicHash::Sha1:
      return QStringLiteral("SHA-1");
    // Any other algorithm is named SHA-256.
    default:
      return QStringLiteral("SHA-256");
  }
}

QString NormalisedDigest(const QString& digest) {
  // Example: " AB12\n" becomes "ab12"; any non-hex character makes the result empty.
  const QString hex = digest.trimmed().toLower();
  for (const QChar c : hex) {
    if (!c.isDigit() && (c < QLatin1Char('a') || c > QLatin1Char('f'))) return {};
  }
  return hex;
}

FileChecksum::FileChecksum(QObject* parent) : QObject(parent) {}

FileChecksum::~FileChecksum() {
  stop();
}

void FileChecksum::stop() {
  // The worker checks the flag before each read, so stop waits for at most one chunk; the flag is
  // cleared afterwards so the next start can run.
  stopping_ = true;
  if (worker_.joinable()) worker_.join();
  stopping_ = false;
}

void FileChecksum::start(const QString& path, QCryptographicHash::Algorithm algorithm) {
  stop();
  // The worker reaches this object only through queued calls, which come to nothing once it
  // is gone; and the worker is joined before that.
  const QPointer<FileChecksum> self(this);
  worker_ = std::thread([this, self, path, algorithm] {
    const auto post = [self](auto call) { QMetaObject::invokeMethod(self.data(), call, Qt::QueuedConnection); };
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
      const QString reason = QStringLiteral("无法读取文件：") + file.errorString();
      post([self, reason] { emit self->failed(reason); });
      return;
    }
    const qint64 total = file.size();
    QCryptographicHash hash(algorithm);
    QByteArray chunk(kChunk, Qt::Uninitialized);
    qint64 done = 0;
    auto lastProgress = std::chrono::steady_clock::now();
    while (!stopping_) {
      const qint64 read = file.read(chunk.data(), kChunk);
      if (read < 0) {
        const QString reason = QStringLiteral("无法读取文件：") + file.errorString();
        post([self, reason] { emit self->failed(reason); });
        return;
      }
      // A read of 0 bytes is the end of the file.
      if (read == 0) break;
      hash.addData(QByteArrayView(chunk.constData(), read));
      done += read;
      const auto now = std::chrono::steady_clock::now();
      // Progress is throttled, so the last bytes may never be reported as progress; finished
      // follows instead.
      if (now - lastProgress >= kProgressInterval) {
        lastProgress = now;
        post([self, done, total] { emit self->progress(done, total); });
      }
    }
    // A stopped run sends no signal.
    if (stopping_) return;
    // toHex gives lowercase hex, the same form NormalisedDigest produces, so the two can be
    // compared directly.
    const QString digest = QString::fromLatin1(hash.result().toHex());
    post([self, digest] { emit self->finished(digest); });
  });
}

}  // namespace vantrel
