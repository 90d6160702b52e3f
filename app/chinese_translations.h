#pragma once
// Qt's own texts (the buttons of message boxes, the file dialog) in Chinese, like the
// rest of the program.

class QCoreApplication;

namespace vantrel {

// Loads Qt's zh_CN translation from the system's Qt translations; false when it is not
// installed (Qt's texts then stay English).
bool InstallChineseTranslations(QCoreApplication& application);

}  // namespace vantrel
