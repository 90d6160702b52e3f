#pragma once
// The icon of a file's type, from the desktop's icon theme, as the downloads rows show it.

#include <QIcon>
#include <QString>

namespace vantrel {

// Lets a desktop without a theme of its own (a bare window manager) have file type icons
// when the common theme is installed. Call at start, before any window or dialog looks an
// icon up: Qt keeps what a lookup found, and a fallback set after it changes nothing.
void UseCommonIconTheme();

// By the name's extension alone (the file need not exist); the style's plain file icon
// where the theme has none.
QIcon FileTypeIcon(const QString& fileName);

}  // namespace vantrel
