// The search click and SearchAndList.

#include <utility>

#include "app/downloads/keep_painting.h"
#include "app/qt_text.h"
#include "app/search/busy_cursor.h"
#include "app/search/main_window.h"
#include "app/search/page_scrape.h"
#include "app/search/page_texts.h"
#include "ui_main_window.h"

namespace vantrel {
namespace {

// A shorter array has no entry for the later rows: they get the empty text.
const Text& EntryOrEmpty(const TextArray& entries, std::size_t index) {
  static const Text kEmpty;
  return index < entries.size() ? entries[index] : kEmpty;
}

}  // namespace

void MainWindow::SearchClicked() {
  ClearResults();
  if (EditText(ui_->编辑框1).empty()) {
    ShowEmptyKeywordMessage();
    return;
  }
  SearchAndList(EditText(ui_->编辑框1));
}

void MainWindow::SearchAndList(const Text& keyword) {
  const BusyCursor busy(this);
  // The mode is read here and read again before the user listing: a radio switched while
  // the engine page loads makes this call list both.
  if (ui_->单选框1->isChecked()) {
    const Text address = sites_.engineBase + texts::kQueryPath + keyword;
    ReplacePageText(TextFromBytes(Fetch(address)));
    if (closing_) return;
    SetEditText(ui_->编辑框3, address);
    EngineResults results = RunKeepingWindowPainted(
        [page = std::move(PageText)]() mutable { return ScrapeEnginePage(std::move(page)); });
    if (closing_) return;
    PageText = std::move(results.pageText);
    ShowHitCount(FromGbk(texts::kHitsLabelStart + results.hits + texts::kHitsLabelEnd));

    AppendRows(results.links.size(), [&results](std::size_t i) {
      return NewRow({results.links[i], EntryOrEmpty(results.names, i), EntryOrEmpty(results.sizes, i),
                     EntryOrEmpty(results.formats, i), EntryOrEmpty(results.times, i)});
    });
  }

  if (ui_->单选框2->isChecked()) {
    const Text address = sites_.sharingBase + texts::kUserListPath + keyword + texts::kUserListEnd;
    ReplacePageText(TextFromBytes(Fetch(address)));
    if (closing_) return;
    // Read in place: no handler runs while the window only repaints, so nothing changes it.
    const UserFiles files =
        RunKeepingWindowPainted([&page = std::as_const(PageText)] { return ScrapeUserListing(page); });
    if (closing_) return;

    AppendRows(files.links.size(), [this, &files](std::size_t i) {
      return NewRow({sites_.sharingBase + files.links[i], EntryOrEmpty(files.names, i)});
    });
  }
}

}  // namespace vantrel
