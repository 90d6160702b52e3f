#pragma once
// File names proposed by a server or a user, made safe to create inside a chosen folder.

#include <filesystem>
#include <string>
#include <string_view>

namespace vantrel {

// The name a download gets when nothing usable is left of the proposed one.
inline constexpr char kDefaultFileName[] = "download";

// A name that cannot leave its folder: "/" and "\" become "_", control bytes are dropped,
// blanks are trimmed from both ends, "." and ".." and the empty result become
// kDefaultFileName, and a name longer than kMaxFileNameBytes is shortened at a UTF-8
// boundary, keeping a short extension. Input and output are UTF-8.
std::string SanitizeFileName(std::string_view proposed);

// Leaves room for the ".part" suffix within common 255-byte file name limits.
inline constexpr std::size_t kMaxFileNameBytes = 200;

// `folder`/`name` with the name sanitised first, so that the result lies directly inside
// `folder` whatever `name` holds.
std::filesystem::path JoinInsideFolder(const std::filesystem::path& folder, std::string_view name);

}  // namespace vantrel
