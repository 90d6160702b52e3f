#include "app/kept_settings.h"

namespace vantrel {

std::unique_ptr<QSettings> OpenKeptSettings() {
  return std::make_unique<QSettings>(QSettings::UserScope, QStringLiteral("vantrel"), QStringLiteral("vantrel"));
}

}  // namespace vantrel
