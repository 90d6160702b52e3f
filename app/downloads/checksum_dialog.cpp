/*
 * Shows a file's SHA-256 and compares the file with a pasted checksum. The SHA-256 starts
 * computing through FileChecksum as the dialog opens, with per-mille progress, then fills a
 * read-only field that can be copied. compare() picks the algorithm from the pasted value, judges
 * a SHA-256 against the known digest, and computes an MD5 or SHA-1 anew. computingSha256_ tells
 * the finished handler whether a digest fills the field or goes to judge(). Keeping 比较 disabled
 * during a computation keeps FileChecksum to one at a time.
 */
#include "app/downloads/checksum_dialog.h"

#include <QClipboard>
#include <QFileInfo>
#include <QFontDatabase>
#include <QFormLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

#include "app/downloads/file_checksum.h"

namespace vantrel {
namespace {

// How long the copy button reads 已复制 after a click.
constexpr int kCopiedMs = 2000;

// Wide enough for a whole SHA-256 (64 hex digits) in the field's font, measured as a line
// edit measures itself: the text, its cursor and 2-pixel margins, then the style's frame.
int WidthOfWholeDigest(const QLineEdit& field) {
  const QFontMetrics metrics = field.fontMetrics();
  // Sixty-four of the widest digit, measured as one text: a digit's width is fractional.
  int digits = 0;
  for (const QChar digit : QStringLiteral("0123456789abcdef")) {
    digits = std::max(digits, metrics.horizontalAdvance(QString(64, digit)));
  }
  const QMargins margins = field.textMargins() + field.contentsMargins();
  const int text = digits + 1 + 2 * 2 + margins.left() + margins.right();
  QStyleOptionFrame frame;
  frame.initFrom(&field);
  frame.lineWidth = field.style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &frame, &field);
  return field.style()->sizeFromContents(QStyle::CT_LineEdit, &frame, QSize(text, metrics.height()), &field).width();
}

}  // namespace

ChecksumDialog::ChecksumDialog(const QString& file, QWidget* parent)
    : QDialog(parent), file_(file), checksum_(new FileChecksum(this)) {
  setWindowTitle(QStringLiteral("校验文件"));
  setObjectName(QStringLiteral("校验文件"));
  resize(560, 0);
  auto* name = new QLabel(QFileInfo(file).fileName(), this);
  name->setTextInteractionFlags(Qt::TextSelectableByMouse);
  progress_ = new QProgressBar(this);
  progress_->setRange(0, 1000);
  progress_->setTextVisible(false);
  progressLine_ = new QLabel(this);
  sha256_ = new QLineEdit(this);
  sha256_->setReadOnly(true);
  sha256_->setAccessibleName(QStringLiteral("SHA-256"));
  // The whole value in sight, digits of one width, as checksums are published.
  sha256_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  // The field is never narrower than the whole digest.
  sha256_->setMinimumWidth(WidthOfWholeDigest(*sha256_));
  copy_ = new QPushButton(QStringLiteral("复制"), this);
  copy_->setEnabled(false);
  expected_ = new QLineEdit(this);
  expected_->setPlaceholderText(QStringLiteral("粘贴要比较的 MD5、SHA-1 或 SHA-256"));
  expected_->setAccessibleName(QStringLiteral("要比较的校验值"));
  // A pasted value in sight as a whole too, beside the file's own.
  expected_->setFont(sha256_->font());
  expected_->setMinimumWidth(WidthOfWholeDigest(*expected_));
  compare_ = new QPushButton(QStringLiteral("比较"), this);
  compare_->setEnabled(false);  // until the file's SHA-256 is in: one computation at a time
  verdict_ = new QLabel(this);
  verdict_->setObjectName(QStringLiteral("校验结果"));
  auto* close = new QPushButton(QStringLiteral("关闭"), this);

  auto* shaRow = new QHBoxLayout;
  shaRow->addWidget(sha256_);
  shaRow->addWidget(copy_);
  auto* compareRow = new QHBoxLayout;
  compareRow->addWidget(expected_);
  compareRow->addWidget(compare_);
  auto* form = new QFormLayout;
  form->addRow(QStringLiteral("文件："), name);
  form->addRow(QStringLiteral("SHA-256："), shaRow);
  form->addRow(QStringLiteral("比较："), compareRow);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(form);
  layout->addWidget(progress_);
  layout->addWidget(progressLine_);
  layout->addWidget(verdict_);
  layout->addWidget(close, 0, Qt::AlignRight);

  connect(copy_, &QPushButton::clicked, this, &ChecksumDialog::copySha256);
  copied_.setSingleShot(true);
  connect(&copied_, &QTimer::timeout, this, [this] { copy_->setText(QStringLiteral("复制")); });
  connect(compare_, &QPushButton::clicked, this, &ChecksumDialog::compare);
  connect(expected_, &QLineEdit::returnPressed, this, &ChecksumDialog::compare);
  connect(close, &QPushButton::clicked, this, &QDialog::close);
  connect(checksum_, &FileChecksum::progress, this, [this](qint64 done, qint64 total) {
    // Per mille: 250 of 1000 bytes done gives 250, and a total of 0 gives 0.
    progress_->setValue(total > 0 ? static_cast<int>(done * 1000 / total) : 0);
  });
  // The reason takes the progress line and 比较 comes back; after a failed SHA-256 the field stays
  // empty and 复制 stays off.
  connect(checksum_, &FileChecksum::failed, this, [this](const QString& reason) {
    progress_->hide();
    progressLine_->setText(reason);
    compare_->setEnabled(true);
  });
  connect(checksum_, &FileChecksum::finished, this, [this](const QString& digest) {
    progress_->hide();
    progressLine_->clear();
    compare_->setEnabled(true);
    // True only for the first computation: compare() clears it and nothing sets it again, so every
    // later digest goes to judge().
    if (computingSha256_) {
      sha256_->setText(digest);
      sha256_->setCursorPosition(0);  // the value from its start, should the field be narrower
      copy_->setEnabled(true);
    } else {
      judge(digest);
    }
  });
  // The progress is shown before the computation starts.
  computing(QStringLiteral("SHA-256"));
  checksum_->start(file_, QCryptographicHash::Sha256);
}

void ChecksumDialog::computing(const QString& what) {
  progress_->setValue(0);
  progress_->show();
  progressLine_->setText(QStringLiteral("正在计算 %1…").arg(what));
}

void ChecksumDialog::copySha256() {
  // Nothing to copy before the digest is in.
  if (sha256_->text().isEmpty()) return;
  QGuiApplication::clipboard()->setText(sha256_->text());
  // The sign that it copied, on the button itself, for a moment.
  copy_->setText(QStringLiteral("已复制"));
  // A second click starts the moment over.
  copied_.start(kCopiedMs);
}

void ChecksumDialog::compare() {
  // Enter in the pasted field calls here too, so this check keeps a second computation from
  // starting while one runs.
  if (!compare_->isEnabled()) return;
  // Told by length: 32, 40 or 64 hex digits.
  const auto algorithm = AlgorithmOfDigest(expected_->text());
  if (!algorithm) {
    verdict_->setText(QStringLiteral("无法识别的校验值：应为 32、40 或 64 位十六进制数（MD5、SHA-1、SHA-256）"));
    return;
  }
  wanted_ = NormalisedDigest(expected_->text());
  verdict_->clear();
  if (*algorithm == QCryptographicHash::Sha256) {
    // SHA-256 needs no new pass over the file; if its computation failed, the field is empty and
    // no verdict comes.
    if (!sha256_->text().isEmpty()) judge(sha256_->text());
    return;
  }
  // MD5 or SHA-1 reads the file again, and its digest is judged when finished arrives.
  computingSha256_ = false;
  compare_->setEnabled(false);
  computing(AlgorithmName(*algorithm));
  checksum_->start(file_, *algorithm);
}

void ChecksumDialog::judge(const QString& digest) {
  // A plain comparison with the normalised pasted value; compared is emitted on every verdict.
  const bool same = digest == wanted_;
  verdict_->setText(same ? QStringLiteral("校验一致") : QStringLiteral("校验不一致"));
  emit compared(same);
}

}  // namespace vantrel
