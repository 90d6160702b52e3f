// The previous-page and next-page clicks: refetch the page shown, cut the neighbour's
// query out of its pager link and list that page.

#include "app/main_window.h"
#include "app/page_texts.h"
#include "text/code_page.h"
#include "text/extract.h"
#include "text/remove_text.h"
#include "ui_main_window.h"

namespace vantrel {

void MainWindow::PreviousPageClicked() {
  ClearResults();
  const Text address = EditText(ui_->编辑框3);
  const Bytes page = Fetch(address);
  if (closing_) return;
  PageText = TextFromBytes(page);
  PageText = Utf8ToAnsi(PageText);
  const Text stretch = ExtractFirst(PageText, texts::kPreviousStart, texts::kPreviousEnd);
  const Text query = RemoveText(stretch, texts::kPagerLinkPrefix);
  SearchAndList(query);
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
  const Bytes page = Fetch(address);
  if (closing_) return;
  PageText = TextFromBytes(page);
  PageText = Utf8ToAnsi(PageText);
  const Text stretch = ExtractFirst(PageText, texts::kNextStart, texts::kNextEnd);
  const Text query = RemoveText(stretch, texts::kPagerLinkPrefix);
  SearchAndList(query);
}

}  // namespace vantrel
