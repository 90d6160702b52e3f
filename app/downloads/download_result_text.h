#pragma once
// The one place where a download's result becomes words for the user, in Chinese.

#include <QString>

#include "download/download_result.h"
#include "download/durable_file.h"

namespace vantrel {

// One sentence (no trailing full stop) saying how the download or the try ended.
QString DownloadResultText(const DownloadResult& result);

// Why the downloads list could not be written, and that it is tried again.
QString SaveProblemText(const DurableError& error);

}  // namespace vantrel
