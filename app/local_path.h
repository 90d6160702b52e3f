#pragma once
// File paths between Qt's strings and the file system's own form: the bytes of the name
// on Linux, UTF-16 on Windows, so that a name which the system's 8-bit code page cannot
// spell (a Chinese name on a Western Windows) is never changed on the way.

#include <QString>

#include <filesystem>

namespace vantrel {

std::filesystem::path LocalPath(const QString& path);
QString FromLocalPath(const std::filesystem::path& path);

}  // namespace vantrel
