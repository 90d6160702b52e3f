/*
 * Cuts a file page's address out from between its two fixed marker texts.
 */
#include "download/file_page.h"

#include "text/extract.h"

namespace vantrel {

Text CutFileAddress(const Text& pageText) {
  return ExtractFirst(pageText, kFileAddressStart, kFileAddressEnd);
}

}  // namespace vantrel
