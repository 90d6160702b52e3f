#pragma once
// Drives the real main window as a user would: by its controls' names.

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QString>
#include <QTreeWidget>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/search/main_window.h"

namespace vantrel::testing {

// What the application-modal message box showed before it was answered.
struct ShownMessage {
  QString caption;
  QString text;
};

class WindowDriver {
 public:
  WindowDriver(const std::string& engineBase, const std::string& sharingBase,
               TransferOptions options = ShortTimeouts());
  static TransferOptions ShortTimeouts();

  MainWindow& window() { return *window_; }
  template <typename Widget>
  Widget* control(const char* name) const {
    return window_->findChild<Widget*>(QString::fromUtf8(name));
  }
  QRadioButton* radio(const char* name) const { return control<QRadioButton>(name); }
  QPushButton* button(const char* name) const { return control<QPushButton>(name); }
  QLineEdit* edit(const char* name) const { return control<QLineEdit>(name); }
  QTreeWidget* list() const { return control<QTreeWidget>("超级列表框1"); }
  QString label() const { return control<QLabel>("标签2")->text(); }

  void TypeKeyword(const QString& keyword) { edit("编辑框1")->setText(keyword); }
  void Click(const char* buttonName) { button(buttonName)->click(); }
  void Search(const QString& keyword) {
    TypeKeyword(keyword);
    Click("按钮1");
  }
  void SelectUserMode() { radio("单选框2")->setChecked(true); }

  // The rows as shown, cell by cell.
  std::vector<std::vector<QString>> Rows() const;
  // Column 0 of every row.
  std::vector<QString> Links() const;

  // Answers the next application-modal message box with OK and records what it showed.
  void AnswerNextMessage();
  const std::vector<ShownMessage>& messages() const { return messages_; }

  // Runs `action` once the event loop gets to it after `delayMs` (inside a running fetch).
  static void During(int delayMs, std::function<void()> action);

 private:
  std::unique_ptr<MainWindow> window_;
  std::vector<ShownMessage> messages_;
};

}  // namespace vantrel::testing
