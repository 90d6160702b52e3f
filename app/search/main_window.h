#pragma once
// The main window: the controls of the window description, the search, the paging and
// the download handlers, and the program-wide page text and response body.

#include <QList>
#include <QMainWindow>
#include <QTimer>
#include <atomic>
#include <functional>
#include <initializer_list>
#include <memory>

#include "app/search/site_addresses.h"
#include "net/curl_http_layer.h"
#include "net/transfer_options.h"
#include "text/text.h"

class QLineEdit;
class QTreeWidgetItem;

namespace Ui {
class MainWindow;
}

namespace vantrel {

class DownloadView;

class MainWindow : public QMainWindow {
  Q_OBJECT

 public:
  // The creator says where the sites are: the product passes its own, the tests and
  // the demo pass the sample sites on loopback.
  explicit MainWindow(SiteAddresses sites, TransferOptions options = {},
                      QWidget* parent = nullptr);
  ~MainWindow() override;

  const Text& pageText() const { return PageText; }
  DownloadView* downloadView() const;

  // Asks whether to quit while the downloads run (their file paths); true quits.
  using QuitQuestion = std::function<bool(const QStringList& runningDownloads)>;
  // Replaces the standard question box (an empty function restores it).
  void setQuitQuestion(QuitQuestion question);

  // Addresses given from outside (the command line, another start, the downloads window's
  // paste): a file page of the sharing site is read as 普通下载 reads it and its file
  // fetched; any other web address is fetched as a file. Anything else is passed over.
  void DownloadAddresses(const QStringList& addresses);
  // Brings the window to the front, as another start without addresses asks.
  void ComeForward();

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  // Event handlers.
  void SearchClicked();
  void PreviousPageClicked();
  void NextPageClicked();
  void DownloadSelected();
  void DownloadAddress(const Text& address);
  // Reads the file page at `address`, cuts the file address out of its script line and
  // sends the download view there; `page` is kept with the download, to renew its address.
  void DownloadFromPage(const Text& address, const Text& page);
  void ShowPopupMenu();

  void SearchAndList(const Text& keyword);
  // The rest of a paging click: fetch the page shown at `address`, cut the query between
  // the stretch's start and end texts out of its pager and list that page.
  void ListNeighbourPage(const Text& address, const Text& stretchStart, const Text& stretchEnd);

  // The operations on the controls that the handlers use, in code page 936 text.
  void ClearResults();
  // A row holding `cells` from column 0 on, to be appended with AppendRows.
  static QTreeWidgetItem* NewRow(std::initializer_list<Text> cells);
  // Appends `count` rows, row i made by makeRow(i), a slice at a time so that the window
  // keeps repainting. User input waits until the handler is done, so no handler runs in
  // between and the list ends as if the rows had been appended one by one.
  void AppendRows(std::size_t count, const std::function<QTreeWidgetItem*(std::size_t)>& makeRow);
  void DeleteRetiredRows();
  Text Cell(int row, int column) const;
  int SelectedRow() const;
  static Text EditText(const QLineEdit* edit);
  static void SetEditText(QLineEdit* edit, const Text& text);
  void ShowEmptyKeywordMessage();
  void ShowHitCount(const QString& caption);

  bool AskToQuit(const QStringList& runningDownloads);
  void ShowDownloads();
  void KeepTabStopOnCheckedMode();

  Bytes Fetch(const Text& url);
  // Assigns PageText; the text it held, maybe a large page, is freed beside the event loop.
  void ReplacePageText(Text text);
  Bytes ReadFileKeepingWindowPainted(const Text& address);

  std::unique_ptr<Ui::MainWindow> ui_;
  const SiteAddresses sites_;
  const TransferOptions options_;
  CurlHttpLayer httpLayer_;
  QuitQuestion quitQuestion_;
  // Set once the window is closed: a handler still running in a fetch touches no
  // control after it and returns, and the fetch itself ends at once. Atomic, since the
  // one-call read, which runs on a thread of its own, watches it too.
  std::atomic<bool> closing_{false};
  // Rows taken off the list and not yet deleted: thousands of them are deleted a slice at
  // a time from the event loop rather than in one go inside a click.
  QList<QTreeWidgetItem*> retiredRows_;
  QTimer retireTimer_;

  // The text of the page last fetched and worked on, and the body of the last fetch.
  Text PageText;
  Bytes ResponseBody;
};

}  // namespace vantrel
