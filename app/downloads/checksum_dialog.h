#pragma once
// 校验文件…: a finished file's SHA-256, computed with a progress line while the window goes
// on, offered for copying, and compared with a checksum the user pastes (MD5, SHA-1 or
// SHA-256, told by its length).

#include <QDialog>
#include <QTimer>

class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;

namespace vantrel {

class FileChecksum;

class ChecksumDialog : public QDialog {
  Q_OBJECT

 public:
  ChecksumDialog(const QString& file, QWidget* parent);

  QLineEdit* sha256Field() const { return sha256_; }
  // 复制, which says 已复制 for a moment after a click.
  QPushButton* copyButton() const { return copy_; }
  QLineEdit* expectedField() const { return expected_; }
  QLabel* verdictLabel() const { return verdict_; }

 public slots:
  // Compares the file with the pasted checksum; computes the file's MD5 or SHA-1 first
  // when the pasted one is of that kind.
  void compare();
  void copySha256();

 signals:
  // The comparison came out: the same, or not.
  void compared(bool same);

 private:
  void computing(const QString& what);
  void judge(const QString& digest);

  const QString file_;
  FileChecksum* checksum_;
  QProgressBar* progress_;
  QLabel* progressLine_;
  QLineEdit* sha256_;
  QPushButton* copy_;
  QTimer copied_;  // till 复制 reads so again
  QLineEdit* expected_;
  QPushButton* compare_;
  QLabel* verdict_;
  QString wanted_;  // the pasted checksum being compared, normalised
  bool computingSha256_ = true;  // else the kind of the pasted one
};

}  // namespace vantrel
