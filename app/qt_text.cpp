/*
 * Converts between code page 936 text and Qt strings by way of UTF-16.
 */
#include "app/qt_text.h"

#include "text/code_page.h"

namespace vantrel {

QString FromGbk(const Text& text) {
  return QString::fromStdU16String(GbkToUtf16(text));
}

Text ToGbk(const QString& text) {
  return Utf16ToGbk(text.toStdU16String());
}

}  // namespace vantrel
