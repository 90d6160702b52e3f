#pragma once
// Lets GoogleTest show a QString in its failure messages.

#include <QString>

#include <ostream>

inline std::ostream& operator<<(std::ostream& out, const QString& text) {
  return out << text.toStdString();
}
