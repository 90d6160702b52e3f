// The search click and SearchAndList.

#include "app/main_window.h"
#include "app/page_texts.h"
#include "app/qt_text.h"
#include "text/code_page.h"
#include "text/extract.h"
#include "text/remove_text.h"
#include "ui_main_window.h"

namespace vantrel {
namespace {

// A shorter array has no entry for the later rows: they get the empty text.
const Text& EntryOrEmpty(const TextArray& entries, std::size_t index) {
  // Static, so the returned reference outlives the call.
  static const Text kEmpty;
  // With 3 links and 2 names, row 2 gets the empty name.
  return index < entries.size() ? entries[index] : kEmpty;
}

}  // namespace

void MainWindow::SearchClicked() {
  // The old rows go even when the keyword is empty.
  ClearResults();
  if (EditText(ui_->编辑框1).empty()) {
    ShowEmptyKeywordMessage();
    return;
  }
  SearchAndList(EditText(ui_->编辑框1));
}

void MainWindow::SearchAndList(const Text& keyword) {
  // The mode is read here and read again before the user listing: a radio switched while
  // the engine page loads makes this call list both.
  if (ui_->单选框1->isChecked()) {
    const Text address = sites_.engineBase + texts::kQueryPath + keyword;
    const Bytes page = Fetch(address);
    // If the window was closed during the fetch, no control is touched.
    if (closing_) return;
    PageText = TextFromBytes(page);
    // 编辑框3 keeps the address the paging clicks refetch.
    SetEditText(ui_->编辑框3, address);
    PageText = Utf8ToAnsi(PageText);
    // Removing the bold tags first means the extractions below see names without them.
    PageText = RemoveText(PageText, texts::kBoldOpen);
    PageText = RemoveText(PageText, texts::kBoldClose);

    const Text hits = ExtractFirst(PageText, texts::kHitsStart, texts::kHitsEnd);
    ui_->标签2->setText(FromGbk(texts::kHitsLabelStart + hits + texts::kHitsLabelEnd));

    TextArray links, names, sizes, formats, times;
    ExtractAll(PageText, texts::kLinkStart, texts::kLinkEnd, links);
    ExtractAll(PageText, texts::kNameStart, texts::kNameEnd, names);
    ExtractAll(PageText, texts::kSizeStart, texts::kSizeEnd, sizes);
    ExtractAll(PageText, texts::kFormatStart, texts::kFormatEnd, formats);
    ExtractAll(PageText, texts::kTimeStart, texts::kTimeEnd, times);

    // The links decide the row count: shorter name, size, format or time arrays leave blank cells,
    // and longer ones are cut off.
    for (std::size_t i = 0; i < links.size(); ++i) {
      const int row = AppendRow();
      SetCell(row, 0, links[i]);
      SetCell(row, 1, EntryOrEmpty(names, i));
      SetCell(row, 2, EntryOrEmpty(sizes, i));
      SetCell(row, 3, EntryOrEmpty(formats, i));
      SetCell(row, 4, EntryOrEmpty(times, i));
    }
  }

  if (ui_->单选框2->isChecked()) {
    const Text address = sites_.sharingBase + texts::kUserListPath + keyword + texts::kUserListEnd;
    const Bytes page = Fetch(address);
    if (closing_) return;
    // Unlike the engine branch, this page is not converted from UTF-8 and its address is not put
    // in 编辑框3.
    PageText = TextFromBytes(page);

    TextArray links, names;
    ExtractAll(PageText, texts::kUserLinkStart, texts::kUserLinkEnd, links);
    ExtractAll(PageText, texts::kUserNameStart, texts::kUserNameEnd, names);

    for (std::size_t i = 0; i < links.size(); ++i) {
      const int row = AppendRow();
      // The user links are relative to the sharing site, so its base is put in front of each.
      SetCell(row, 0, sites_.sharingBase + links[i]);
      SetCell(row, 1, EntryOrEmpty(names, i));
    }
  }
}

}  // namespace vantrel
