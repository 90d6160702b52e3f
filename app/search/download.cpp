// "普通下载": read the selected row's file page, cut the file address out of its script
// line and send the download view there.

#include "app/downloads/download_view.h"
#include "app/search/busy_cursor.h"
#include "app/search/main_window.h"
#include "app/search/page_texts.h"
#include "download/file_page.h"
#include "ui_main_window.h"

namespace vantrel {

void MainWindow::DownloadSelected() {
  const int row = SelectedRow();
  Text address = Cell(row, 0);
  const Text page = address;
  SetEditText(ui_->编辑框2, address);
  address = EditText(ui_->编辑框2);
  DownloadFromPage(address, page);
}

void MainWindow::DownloadFromPage(const Text& address, const Text& page) {
  {
    // Busy while the file page loads, not while the view asks where to save the file.
    const BusyCursor busy(this);
    PageText = TextFromBytes(ReadFileKeepingWindowPainted(address));
  }
  if (closing_) return;
  PageText = CutFileAddress(PageText);
  ui_->超文本浏览框1->navigate(PageText, page);
}

}  // namespace vantrel
