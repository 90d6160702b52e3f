#pragma once
// The sharing site's pages, written as UTF-8; the site sends them in code page 936.

#include <string>
#include <string_view>
#include <vector>

#include "sites/sample_files.h"

namespace vantrel::sites {

// A user's listing: one row per file with its page link and name.
std::string ListingPage(std::string_view user, const std::vector<SampleFile>& files);

// A file's page, whose script names the download address in its "var fUrl" line; `query`
// follows the address (a token, or nothing).
std::string FilePage(const SampleFile& file, std::string_view sharingBase, std::string_view query = {});

// The page for a file id that does not exist.
std::string MissingFilePage();

// An HTML page whose meta refresh sends a browser on to `address`.
std::string RefreshPage(std::string_view address);

// The page a download without the session cookie gets.
std::string LoginRequiredPage();

// "/dl/<id>/<name>" and "/store/<id>/<name>", the name percent-encoded as UTF-8.
std::string DownloadPath(const SampleFile& file);
std::string StorePath(const SampleFile& file);

// The Content-Disposition value: filename="..." (code page 936 bytes, \ and " escaped),
// plus filename*=UTF-8''... when the name is not plain ASCII.
std::string ContentDisposition(const SampleFile& file);

}  // namespace vantrel::sites
