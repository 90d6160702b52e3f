#pragma once
// What the windows keep across runs for the user's comfort (the list's size and place, the
// folder last saved to): "<config folder>/vantrel/vantrel.conf". Losing it loses nothing
// else, unlike the data folder's files.

#include <QSettings>

#include <memory>

namespace vantrel {

std::unique_ptr<QSettings> OpenKeptSettings();

}  // namespace vantrel
