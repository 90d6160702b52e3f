#pragma once
// Replacing a small file whole, so that a crash or a power cut leaves either the old
// contents or the new ones, never a mix.

#include <filesystem>
#include <string_view>
#include <system_error>

namespace vantrel {

// Writes `contents` to a new file beside `file`, readable and writable by its owner only,
// syncs it, renames it over `file` and syncs the folder. The folder is made when missing.
// On failure `file` is as it was, no new file is left behind, and the error says why.
std::error_code ReplaceFileContents(const std::filesystem::path& file, std::string_view contents);

}  // namespace vantrel
