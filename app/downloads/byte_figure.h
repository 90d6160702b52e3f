#pragma once
// Sizes and speeds as every window writes them, so that figures side by side read alike:
// counted in 1024s and named for it (KiB, MiB, GiB, TiB, as the speed limits are set), a
// figure under 1000 with one decimal, never a thousands separator.

#include <QString>

#include <cstdint>

namespace vantrel {

inline constexpr std::uint64_t kKiB = 1024;
inline constexpr std::uint64_t kMiB = 1024 * kKiB;
// The unit names, from KiB up; a speed adds "/s".
inline constexpr const char* kByteUnits[] = {"KiB", "MiB", "GiB", "TiB"};

// "0.5 KiB", "18.9 MiB", "1.0 GiB".
QString ByteFigure(double bytes);
// "512.0 KiB/s", "1.0 MiB/s".
QString SpeedFigure(double bytesPerSecond);

}  // namespace vantrel
