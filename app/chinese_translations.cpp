/*
 * Installs Qt's own zh_CN translation, loaded from Qt's translations folder, as a child of the
 * application.
 */
#include "app/chinese_translations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

namespace vantrel {

bool InstallChineseTranslations(QCoreApplication& application) {
  auto* translator = new QTranslator(&application);
  if (!translator->load(QStringLiteral("qtbase_zh_CN"), QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
    // If the load fails, the translator is freed now rather than when the application ends.
    delete translator;
    return false;
  }
  return QCoreApplication::installTranslator(translator);
}

}  // namespace vantrel
