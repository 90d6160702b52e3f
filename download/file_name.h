#pragma once
// File names proposed by a server or a user, made safe to create inside a chosen folder.

#include <filesystem>
#include <string>
#include <string_view>

namespace vantrel {

// The name a download gets when nothing usable is left of the proposed one.
inline constexpr char kDefaultFileName[] = "download";

// A name that cannot leave its folder and shows what it is, as browsers save downloads,
// and that Windows takes as it stands, on every platform (a file saved here stays usable
// there): the input is read as UTF-8 (a sequence that is not UTF-8 becomes U+FFFD); "/",
// "\" and the other characters Windows forbids (<>:"|?*) become "_"; control characters
// and invisible format characters (zero-width characters, bidirectional marks and
// overrides, the byte order mark) are dropped; blanks and dots are trimmed from both ends,
// so no name is hidden and none ends in a dot or a blank; a name longer than
// kMaxFileNameBytes is shortened at a character boundary, keeping a short extension, and
// trimmed again; an empty result becomes kDefaultFileName; a name Windows would take for
// a device (CON, PRN, AUX, NUL, COM0-9, LPT0-9 and the like, alone or before an
// extension, in any letter case) gets "_" in front. Output is UTF-8.
std::string SanitizeFileName(std::string_view proposed);

// Leaves room for the ".part.resume" suffix within common 255-byte (and Windows'
// 255-unit) file name limits.
inline constexpr std::size_t kMaxFileNameBytes = 200;

// `folder`/`name` with the name sanitised first, so that the result lies directly inside
// `folder` whatever `name` holds.
std::filesystem::path JoinInsideFolder(const std::filesystem::path& folder, std::string_view name);

}  // namespace vantrel
