/*
 * Paints each downloads row by hand in three lines beside a file-type icon: the bold name with its
 * size at the right, a style-drawn progress bar, and a line joining the state, the transfer
 * figures, the speed limit and the check verdict. Every paint copies the row's entry out of the
 * model through EntryRole, and asks NameSharedRole whether the folder must be added to the name.
 * Icons are cached per lowercased extension inside the delegate, so rows of one type share a
 * single theme lookup. sizeHint takes the height from the font alone, so every row is the same
 * height.
 */
#include "app/downloads/download_row_delegate.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionProgressBar>

#include "app/downloads/download_list_model.h"
#include "app/downloads/download_state_text.h"
#include "app/downloads/file_type_icon.h"
#include "app/downloads/speed_limit_menu.h"

namespace vantrel {
namespace {

constexpr int kMargin = 6;
constexpr int kIconSize = 32;
constexpr int kBarHeight = 10;
// The bar runs from 0 to 1000 instead of 0 to 100, so it moves in tenths of a percent.
constexpr int kProgressSteps = 1000;

DownloadEntry EntryOf(const QModelIndex& index) {
  // Each call copies the whole entry out of a QVariant; paint works only on that copy.
  return index.data(DownloadListModel::EntryRole).value<DownloadEntry>();
}

// The name, with its folder when another row has a file of the same name.
QString NameText(const DownloadEntry& entry, const QModelIndex& index) {
  if (!index.data(DownloadListModel::NameSharedRole).toBool()) return FileNameOf(entry);
  // Two rows both named a.zip in different folders each show a.zip followed by their own absolute
  // folder, with native separators, inside full-width brackets.
  return QStringLiteral("%1（%2）").arg(FileNameOf(entry), QDir::toNativeSeparators(QFileInfo(entry.target).absolutePath()));
}

}  // namespace

DownloadRowDelegate::DownloadRowDelegate(QObject* parent) : QStyledItemDelegate(parent) {}

QIcon DownloadRowDelegate::iconFor(const QString& fileName) const {
  // The key is the lowercased suffix, so A.ZIP and b.zip share one entry, and the first file name
  // seen with a suffix decides the icon every later one gets.
  const QString suffix = QFileInfo(fileName).suffix().toLower();
  const auto cached = icons_.constFind(suffix);
  if (cached != icons_.constEnd()) return *cached;
  const QIcon icon = FileTypeIcon(fileName);
  icons_.insert(suffix, icon);
  return icon;
}

QSize DownloadRowDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const {
  const int line = option.fontMetrics.height();
  // Height is two margins, two text lines, the bar and two 4-pixel gaps: with a 16-pixel line that
  // is 12 + 32 + 10 + 8 = 62.
  return {400, kMargin * 2 + line * 2 + kBarHeight + 4 * 2};
}

void DownloadRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
  const DownloadEntry entry = EntryOf(index);
  QStyleOptionViewItem background = option;
  initStyleOption(&background, index);
  // The style draws the item's background, selection and focus with the text and icon emptied, so
  // only the hand-painted parts below show over it.
  background.text.clear();
  background.icon = QIcon();
  // Falls back to the application's style when the option names no widget.
  QStyle* style = option.widget ? option.widget->style() : QApplication::style();
  style->drawControl(QStyle::CE_ItemViewItem, &background, painter, option.widget);

  painter->save();
  const bool selected = option.state & QStyle::State_Selected;
  // An inactive window uses the Inactive colour group, so the selection colours match what the
  // rest of the view draws.
  const QPalette::ColorGroup group = option.state & QStyle::State_Active ? QPalette::Active : QPalette::Inactive;
  const QColor text = option.palette.color(group, selected ? QPalette::HighlightedText : QPalette::Text);
  const QRect area = option.rect.adjusted(kMargin, kMargin, -kMargin, -kMargin);
  // The icon is centred vertically in the row's inner area.
  const QRect iconRect(area.left(), area.top() + (area.height() - kIconSize) / 2, kIconSize, kIconSize);
  iconFor(entry.target).paint(painter, iconRect);

  // Text and bar start after the icon and two margins.
  const QRect content = area.adjusted(kIconSize + kMargin * 2, 0, 0, 0);
  const QFontMetrics metrics = option.fontMetrics;
  const int line = metrics.height();

  // Line 1: the name, and the size at the right.
  const QString size = SizeText(entry);
  // The size is measured first, so the name gets whatever width is left; middle elision then keeps
  // both the name's start and its extension visible.
  const int sizeWidth = metrics.horizontalAdvance(size);
  QFont bold = option.font;
  bold.setBold(true);
  painter->setFont(bold);
  painter->setPen(text);
  const QRect nameRect(content.left(), content.top(), content.width() - sizeWidth - kMargin, line);
  painter->drawText(nameRect, Qt::AlignLeft | Qt::AlignVCenter,
                    QFontMetrics(bold).elidedText(NameText(entry, index), Qt::ElideMiddle, nameRect.width()));
  painter->setFont(option.font);
  painter->drawText(QRect(content.right() - sizeWidth, content.top(), sizeWidth + 1, line),
                    Qt::AlignRight | Qt::AlignVCenter, size);

  // Line 2: the progress bar.
  QStyleOptionProgressBar bar;
  bar.rect = QRect(content.left(), content.top() + line + 4, content.width(), kBarHeight);
  bar.minimum = 0;
  bar.maximum = kProgressSteps;
  const DownloadStatus& status = entry.status;
  // Missing and cancelled rows show an empty bar, and a finished row a full one even when its
  // total was never known.
  if (entry.missing || status.state == DownloadState::Cancelled) {
    bar.progress = 0;  // the bytes it counted are gone
  } else if (status.state == DownloadState::Finished) {
    bar.progress = kProgressSteps;
  } else if (status.total > 0) {
    // Computed in doubles, so done × 1000 cannot overflow an integer; done is capped at total, so
    // extra bytes never draw past full. Example: 250 done of 1000 gives 250 × 1000 / 1000 = 250
    // steps, a quarter bar.
    bar.progress = static_cast<int>(static_cast<double>(std::min<std::uint64_t>(status.done, status.total)) *
                                    kProgressSteps / static_cast<double>(status.total));
  } else {
    // An unknown or zero total leaves the bar empty.
    bar.progress = 0;
  }
  bar.state = option.state | QStyle::State_Horizontal;
  bar.palette = option.palette;
  if (selected) {
    // On the selection's colour a bar of that colour would vanish: its filled part takes
    // the selected text's colour, its groove a shade of the selection.
    const QColor highlight = option.palette.color(group, QPalette::Highlight);
    bar.palette.setColor(QPalette::Highlight, text);
    // Base, Window and Button are all set, so whichever of them the style paints the groove with
    // takes the darker shade.
    for (const QPalette::ColorRole role : {QPalette::Base, QPalette::Window, QPalette::Button}) {
      bar.palette.setColor(role, highlight.darker(140));
    }
  }
  bar.textVisible = false;
  style->drawControl(QStyle::CE_ProgressBar, &bar, painter, option.widget);

  // Line 3: the state, then speed, time left and connections.
  QString state = StateText(entry);
  const QString transfer = TransferText(entry);
  // Each extra segment is joined with two spaces and is skipped when it is empty or the limit is
  // zero.
  if (!transfer.isEmpty()) state += QStringLiteral("  ") + transfer;
  if (entry.speedLimit > 0) state += QStringLiteral("  限速 ") + SpeedLimitText(entry.speedLimit);
  if (!entry.checkVerdict.isEmpty()) state += QStringLiteral("  ") + entry.checkVerdict;
  QColor stateColour = text;
  // Red only when not selected: on the selection the state keeps the selected text colour so it
  // stays readable.
  if (!selected && (entry.missing || status.state == DownloadState::Failed)) stateColour = QColor(0xb0, 0x20, 0x20);
  painter->setPen(stateColour);
  const QRect stateRect(content.left(), bar.rect.bottom() + 4, content.width(), line);
  // The combined line is cut at the right, so the state at its start stays visible longest.
  painter->drawText(stateRect, Qt::AlignLeft | Qt::AlignVCenter, metrics.elidedText(state, Qt::ElideRight, stateRect.width()));
  // Restores the font and pen saved above, so later rows start from the painter's original state.
  painter->restore();
}

}  // namespace vantrel
