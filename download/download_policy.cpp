/*
 * Decides what the download view does with an address and its answer: whether the answer is a
 * file, where a meta refresh leads next, which folder a file is proposed in, and the target for a
 * chosen name. Each function stands alone and keeps no state.
 */
#include "download/download_policy.h"

#include <system_error>

#include "download/content_disposition.h"
#include "download/file_name.h"
#include "download/meta_refresh.h"
#include "text/ascii.h"

namespace vantrel {

bool IsFile(const ResponseHead& head) {
  if (ParseContentDisposition(head.contentDisposition).attachment) return true;
  // Only the media type before any ';' counts, trimmed and lowercased, so "Text/HTML;
  // charset=utf-8" becomes "text/html", a page; an empty type is a file.
  const std::string type = LowerAscii(TrimAsciiSpace(std::string_view(head.contentType).substr(0, head.contentType.find(';'))));
  return type != "text/html" && type != "application/xhtml+xml";
}

std::optional<Text> NextRefreshHop(std::string_view page, const Text& pageUrl, int hopsSoFar, int maxHops) {
  // The hop limit is checked before the page is searched.
  if (hopsSoFar >= maxHops) return std::nullopt;
  const auto reference = FindMetaRefresh(page);
  const auto next = reference ? ResolveUrl(pageUrl, *reference) : std::nullopt;
  if (!next || !IsWebAddress(*next)) return std::nullopt;
  return next;
}

std::filesystem::path ProposedFolder(const std::filesystem::path& downloads, const std::filesystem::path& home) {
  std::error_code error;
  if (downloads.empty()) return home;
  // The error is ignored here; is_directory alone decides, so a folder that cannot be made, or a
  // file under that name, falls back to home.
  std::filesystem::create_directories(downloads, error);
  return std::filesystem::is_directory(downloads, error) ? downloads : home;
}

std::filesystem::path ChosenTarget(const std::filesystem::path& folder, std::string_view name) {
  return JoinInsideFolder(folder, name);
}

}  // namespace vantrel
