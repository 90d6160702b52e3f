#pragma once
// Shows a downloaded file in the desktop's file manager: selected in its folder through the
// freedesktop FileManager1 interface where the desktop offers it, else the folder alone.
// Never opens the file itself.

#include <QObject>
#include <QString>

#include <functional>

namespace vantrel {

// `failed` runs (later, on the GUI thread) when neither way reached a file manager.
void ShowInFileManager(const QString& file, QObject* context, std::function<void()> failed);

}  // namespace vantrel
