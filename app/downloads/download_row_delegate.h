#pragma once
// Paints one downloads row: the file type's icon, the name, the size, a progress bar, the
// state in Chinese and, while bytes come, the speed, time left and connections. No widget
// per row, so a list of thousands scrolls as one.

#include <QHash>
#include <QIcon>
#include <QStyledItemDelegate>

namespace vantrel {

class DownloadRowDelegate : public QStyledItemDelegate {
  Q_OBJECT

 public:
  explicit DownloadRowDelegate(QObject* parent = nullptr);

  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

 private:
  // The desktop theme's icon for the file's type, one lookup per name extension.
  QIcon iconFor(const QString& fileName) const;

  mutable QHash<QString, QIcon> icons_;
};

}  // namespace vantrel
