#pragma once
// The speed limit as the user sets it: a menu of a few presets, 不限速, and a custom value
// in KiB/s or MiB/s; and the text that shows a limit.

#include <QMenu>

#include <cstdint>
#include <functional>
#include <optional>

namespace vantrel {

// "不限速", "512.0 KiB/s", "1.5 MiB/s": as every speed is written.
QString SpeedLimitText(std::uint64_t bytesPerSecond);

class SpeedLimitMenu : public QMenu {
  Q_OBJECT

 public:
  // Asks for a custom limit, starting from the current one; nullopt: the user cancelled.
  using CustomLimitDialog = std::function<std::optional<std::uint64_t>(std::uint64_t current)>;

  SpeedLimitMenu(const QString& title, QWidget* parent);

  // The limit in force, checked in the menu.
  void setCurrent(std::uint64_t bytesPerSecond);
  // Replaces the standard dialog of 自定义… (an empty function restores it).
  void setCustomLimitDialog(CustomLimitDialog dialog);

 signals:
  void chosen(std::uint64_t bytesPerSecond);

 private:
  void askCustom();

  std::uint64_t current_ = 0;
  CustomLimitDialog customDialog_;
  QAction* custom_;
};

}  // namespace vantrel
