// The fair reference for the start-up: a minimal Qt Widgets program with the main window's
// controls (two radio buttons, three edit boxes, three buttons, a label, a five-column list,
// a menu bar with one menu and one item), shown, up to the first turn of the event loop.
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenuBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <QTreeWidget>

#include <cstdio>
#include <ctime>

int main(int argc, char* argv[]) {
  QApplication application(argc, argv);
  QMainWindow window;
  auto* central = new QWidget(&window);
  new QRadioButton(QStringLiteral("搜索用户"), central);
  (new QRadioButton(QStringLiteral("搜索全部"), central))->setChecked(true);
  for (int i = 0; i < 3; ++i) new QLineEdit(central);
  new QPushButton(QStringLiteral("搜索"), central);
  new QPushButton(QStringLiteral("上一页"), central);
  new QPushButton(QStringLiteral("下一页"), central);
  new QLabel(central);
  auto* list = new QTreeWidget(central);
  list->setHeaderLabels({QString(), QStringLiteral("文件名"), QStringLiteral("大小"), QStringLiteral("格式"), QStringLiteral("时间")});
  window.setCentralWidget(central);
  window.menuBar()->addMenu(QStringLiteral("菜单"))->addAction(QStringLiteral("普通下载"));
  window.setWindowTitle(QStringLiteral("Vantrel V1.1"));
  window.setFixedSize(391, 280);
  window.show();
  QTimer::singleShot(0, [&application] {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    std::printf("%lld\n", static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec);
    application.quit();
  });
  return application.exec();
}
