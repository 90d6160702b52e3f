/*
 * Builds a menu of checkable actions in one exclusive group: one per preset, holding its byte
 * value as data and emitting chosen, then 自定义…. setCurrent keeps the checks in line with the limit
 * in force: it checks the matching preset, or else checks 自定义 and writes the value into its text.
 * 自定义 asks through a set dialog or AskLimit. chosen only reports a choice; current_ changes only
 * through setCurrent.
 */
#include "app/downloads/speed_limit_menu.h"

#include <QActionGroup>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QSpinBox>
#include <QVBoxLayout>

#include "app/downloads/byte_figure.h"

namespace vantrel {
namespace {

// 0 means no limit; it comes first and gets a separator after it.
constexpr std::uint64_t kPresets[] = {0, 128 * kKiB, 512 * kKiB, 1 * kMiB, 2 * kMiB, 5 * kMiB, 10 * kMiB};

std::optional<std::uint64_t> AskLimit(QWidget* parent, std::uint64_t current) {
  QDialog dialog(parent);
  dialog.setWindowTitle(QStringLiteral("自定义限速"));
  auto* value = new QSpinBox(&dialog);
  // The least value is 1, so a custom limit is never 0; no limit comes only from its preset.
  value->setRange(1, 1024 * 1024);
  value->setAccessibleName(QStringLiteral("限速数值"));
  auto* unit = new QComboBox(&dialog);
  // The units every speed is written in.
  for (const char* name : {kByteUnits[0], kByteUnits[1]}) {
    unit->addItem(QString::fromLatin1(name) + QStringLiteral("/s"));
  }
  unit->setAccessibleName(QStringLiteral("限速单位"));
  // A whole number of kMiB starts in the second unit: 3 * kMiB shows 3. Otherwise it is shown in
  // kKiB: 1.5 * kMiB shows as its kKiB count, anything under one kKiB shows 1, and no limit starts
  // at 500.
  if (current >= kMiB && current % kMiB == 0) {
    value->setValue(static_cast<int>(current / kMiB));
    unit->setCurrentIndex(1);
  } else {
    value->setValue(current > 0 ? static_cast<int>(std::max<std::uint64_t>(1, current / kKiB)) : 500);
  }
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
  QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
  QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
  auto* row = new QHBoxLayout;
  row->addWidget(value);
  row->addWidget(unit);
  auto* layout = new QVBoxLayout(&dialog);
  layout->addLayout(row);
  layout->addWidget(buttons);
  if (dialog.exec() != QDialog::Accepted) return std::nullopt;
  // The second unit multiplies by kMiB and the first by kKiB, matching how the dialog was filled.
  return static_cast<std::uint64_t>(value->value()) * (unit->currentIndex() == 1 ? kMiB : kKiB);
}

}  // namespace

QString SpeedLimitText(std::uint64_t bytesPerSecond) {
  if (bytesPerSecond == 0) return QStringLiteral("不限速");
  return SpeedFigure(static_cast<double>(bytesPerSecond));
}

SpeedLimitMenu::SpeedLimitMenu(const QString& title, QWidget* parent) : QMenu(title, parent) {
  auto* group = new QActionGroup(this);
  for (const std::uint64_t preset : kPresets) {
    QAction* action = addAction(SpeedLimitText(preset));
    action->setCheckable(true);
    // setCurrent matches against this data to find the preset to check.
    action->setData(QVariant::fromValue<qulonglong>(preset));
    group->addAction(action);
    // preset is captured by value, so each action reports its own limit.
    connect(action, &QAction::triggered, this, [this, preset] { emit chosen(preset); });
    if (preset == 0) addSeparator();
  }
  addSeparator();
  custom_ = addAction(QStringLiteral("自定义…"));
  custom_->setCheckable(true);
  group->addAction(custom_);
  connect(custom_, &QAction::triggered, this, &SpeedLimitMenu::askCustom);
  // Starts at no limit until the owner sets the limit in force.
  setCurrent(0);
}

void SpeedLimitMenu::setCurrent(std::uint64_t bytesPerSecond) {
  current_ = bytesPerSecond;
  bool preset = false;
  for (QAction* action : actions()) {
    // Skips separators (not checkable) and 自定义, which is checked below from the result.
    if (!action->isCheckable() || action == custom_) continue;
    const bool here = action->data().toULongLong() == bytesPerSecond;
    action->setChecked(here);
    preset |= here;
  }
  // A limit matching no preset, such as 300 kKiB, checks 自定义 and shows its value in the text.
  custom_->setChecked(!preset);
  custom_->setText(preset ? QStringLiteral("自定义…") : QStringLiteral("自定义（%1）…").arg(SpeedLimitText(bytesPerSecond)));
}

void SpeedLimitMenu::setCustomLimitDialog(CustomLimitDialog dialog) {
  customDialog_ = std::move(dialog);
}

void SpeedLimitMenu::askCustom() {
  // Both dialogs start from current_, the limit last set through setCurrent.
  const auto limit = customDialog_ ? customDialog_(current_) : AskLimit(parentWidget(), current_);
  if (limit) {
    emit chosen(*limit);
  } else {
    setCurrent(current_);  // the check goes back where it was
  }
}

}  // namespace vantrel
