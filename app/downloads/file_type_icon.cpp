/*
 * Looks up a file type's icon by extension alone, falling back from the theme's specific icon to
 * its generic one, then to the style's plain file icon.
 */
#include "app/downloads/file_type_icon.h"

#include <QApplication>
#include <QMimeDatabase>
#include <QStyle>

namespace vantrel {

void UseCommonIconTheme() {
  // Changes only Qt's default fallback (hicolor), so a fallback chosen elsewhere stays.
  if (QIcon::fallbackThemeName() == QLatin1String("hicolor")) QIcon::setFallbackThemeName(QStringLiteral("Adwaita"));
}

QIcon FileTypeIcon(const QString& fileName) {
  static const QMimeDatabase database;
  const QMimeType type = database.mimeTypeForFile(fileName, QMimeDatabase::MatchExtension);
  QIcon icon = QIcon::fromTheme(type.iconName());
  if (icon.isNull()) icon = QIcon::fromTheme(type.genericIconName());
  if (icon.isNull()) icon = QApplication::style()->standardIcon(QStyle::SP_FileIcon);
  return icon;
}

}  // namespace vantrel
