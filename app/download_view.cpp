#include "app/download_view.h"

#include "text/code_page.h"

namespace vantrel {

DownloadView::DownloadView(QWidget* parent) : QWidget(parent) {}

void DownloadView::navigate(const Text& address) {
  emit navigationComplete(QString::fromStdU16String(GbkToUtf16(address)));
}

}  // namespace vantrel
