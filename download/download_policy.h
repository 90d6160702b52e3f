#pragma once
// What the download view does with an address and its answer, as a browser would with a
// link: which addresses are followed, which answers are files, how far a refresh chain is
// followed, and where a file is proposed to go.

#include <filesystem>
#include <optional>
#include <string_view>

#include "download/response_head.h"
#include "net/curl_setup.h"
#include "text/text.h"

namespace vantrel {

// A response is a page to look at when it is HTML and not sent as an attachment;
// everything else is a file to save.
bool IsFile(const ResponseHead& head);

// Where a page that answered `pageUrl` with `page` sends the view next, after
// `hopsSoFar` refresh hops; absent when it sends it nowhere (no refresh, not a web
// address, or the chain has `maxHops` hops already).
std::optional<Text> NextRefreshHop(std::string_view page, const Text& pageUrl, int hopsSoFar, int maxHops);

// The folder a file is proposed in: the user's download folder, made when it is missing
// as browsers do; the home folder when it cannot be made.
std::filesystem::path ProposedFolder(const std::filesystem::path& downloads, const std::filesystem::path& home);

// The target for a name chosen in `folder`: the name made safe again, so that the file,
// its partial file and its record lie directly inside the folder.
std::filesystem::path ChosenTarget(const std::filesystem::path& folder, std::string_view name);

}  // namespace vantrel
