#pragma once
// The widget boundary: the program's code page 936 text to and from Qt strings.

#include <QString>

#include "text/text.h"

namespace vantrel {

QString FromGbk(const Text& text);
Text ToGbk(const QString& text);

}  // namespace vantrel
