// The previous-page and next-page clicks: refetch the page shown, cut the neighbour's
// query out of its pager link and list that page.

#include "app/downloads/keep_painting.h"
#include "app/search/busy_cursor.h"
#include "app/search/main_window.h"
#include "app/search/page_scrape.h"
#include "app/search/page_texts.h"
#include "ui_main_window.h"

namespace vantrel {

void MainWindow::PreviousPageClicked() {
  ClearResults();
  const Text address = EditText(ui_->编辑框3);
  ListNeighbourPage(address, texts::kPreviousStart, texts::kPreviousEnd);
}

void MainWindow::NextPageClicked() {
  ClearResults();
  if (EditText(ui_->编辑框1).empty()) {
    // The message does not stop the click.
    ShowEmptyKeywordMessage();
    if (closing_) return;
  } else {
    ui_->上一页->setEnabled(true);
  }
  const Text address = EditText(ui_->编辑框3);
  ListNeighbourPage(address, texts::kNextStart, texts::kNextEnd);
}

void MainWindow::ListNeighbourPage(const Text& address, const Text& stretchStart, const Text& stretchEnd) {
  const BusyCursor busy(this);
  ReplacePageText(TextFromBytes(Fetch(address)));
  if (closing_) return;
  PagerCut cut = RunKeepingWindowPainted([page = std::move(PageText), stretchStart, stretchEnd]() mutable {
    return CutNeighbourQuery(std::move(page), stretchStart, stretchEnd);
  });
  if (closing_) return;
  PageText = std::move(cut.pageText);
  SearchAndList(cut.query);
}

}  // namespace vantrel
