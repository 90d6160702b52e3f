#pragma once
// A file's checksum, computed on a thread of its own so that the window keeps painting,
// with its progress; Qt's hashes. Ending the object stops the work.

#include <QCryptographicHash>
#include <QObject>
#include <QString>

#include <atomic>
#include <optional>
#include <thread>

namespace vantrel {

// The algorithm of a published checksum, told by its length in hex digits (MD5 32, SHA-1
// 40, SHA-256 64); nullopt for anything else.
std::optional<QCryptographicHash::Algorithm> AlgorithmOfDigest(const QString& digest);
// "MD5", "SHA-1", "SHA-256".
QString AlgorithmName(QCryptographicHash::Algorithm algorithm);
// A pasted checksum as lowercase hex without blanks around it ("" when it is no hex).
QString NormalisedDigest(const QString& digest);

class FileChecksum : public QObject {
  Q_OBJECT

 public:
  explicit FileChecksum(QObject* parent = nullptr);
  ~FileChecksum() override;

  // Starts computing; a computation already running is dropped.
  void start(const QString& path, QCryptographicHash::Algorithm algorithm);

 signals:
  void progress(qint64 done, qint64 total);
  // Lowercase hex.
  void finished(const QString& digest);
  // The file could not be read; `reason` says why in Chinese.
  void failed(const QString& reason);

 private:
  void stop();

  std::atomic<bool> stopping_{false};
  std::thread worker_;
};

}  // namespace vantrel
