// Addresses from outside the window: the command line, a second start of the program, the
// clipboard. A file page of the sharing site goes the road of "普通下载" (its page read,
// the file address cut out of its script line); a file address goes to the download view.

#include "app/downloads/download_view.h"
#include "app/search/main_window.h"
#include "net/curl_setup.h"
#include "text/ascii.h"
#include "text/code_page.h"
#include "ui_main_window.h"

namespace vantrel {

void MainWindow::ComeForward() {
  if (isMinimized()) showNormal();
  show();
  raise();
  activateWindow();
}

void MainWindow::DownloadAddresses(const QStringList& addresses) {
  for (const QString& given : addresses) {
    if (closing_) return;
    const Text address(TrimAsciiSpace(Utf16ToGbk(given.toStdU16String())));
    if (IsWebAddress(address)) DownloadAddress(address);
  }
}

void MainWindow::DownloadAddress(const Text& address) {
  const Text filePages = sites_.sharingBase + "/file/";
  if (!StartsWithIgnoringAsciiCase(address, filePages)) {
    ui_->超文本浏览框1->navigate(address);
    return;
  }
  ComeForward();
  SetEditText(ui_->编辑框2, address);
  DownloadFromPage(address, address);
}

}  // namespace vantrel
