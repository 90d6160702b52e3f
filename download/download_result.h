#pragma once
// How a download, or one try of it, ended: a code the window turns into the user's
// language, and a detail (a status number, a byte count, a path) that goes with it.

#include <string>

namespace vantrel {

enum class DownloadCode {
  Saved,                  // the whole file is under its final name
  Cancelled,              // the user cancelled; nothing is left behind
  Stopped,                // the program is quitting; the partial file and its record are kept
  AlreadyRunning,         // another download writes the same partial file
  NotWebAddress,          // a redirect led off http and https
  TooManyRedirects,
  ConnectFailed,          // no connection could be made (refused, unknown host)
  TimedOut,               // the connection took too long to be made
  ConnectionLost,         // the connection broke off during the transfer
  Stalled,                // no byte arrived for the stall time
  CertificateNotTrusted,  // the site's certificate is not trusted or names another host
  ServerBusy,             // 5xx, 408 or 429: worth another try; detail = the status
  HttpStatus,             // any other answer that is not a file; detail = the status
  WrongRange,             // the answer to a range request names other bytes
  ShortBody,              // the body ended before the length the server announced
  LengthMismatch,         // the server sent more bytes than it announced
  FileChanged,            // the file on the server changed while it was being fetched
  NotEnoughSpace,         // checked before the start; detail = "needed free" in bytes
  DiskFull,               // a write found no room; detail = the path
  WriteFailed,            // the partial file cannot be written; detail = the path
  PartialFileDeleted,     // the partial file was deleted while the download ran; detail = its path
  LengthChanged,          // the server's file has another length than the held bytes belong to; detail = it
  SetupFailed,            // the transfer could not be set up
  NotAFile,               // the address answered with a web page instead of the file
  AddressExpired,         // addresses the file page named stopped serving the file; detail = the last status
  PageUnreachable,        // the file page could not be read for a new address; detail = its status, if any
  NoAddressOnPage,        // the file page names no file address
};

struct DownloadResult {
  DownloadCode code = DownloadCode::Saved;
  std::string detail;
  // The system's error number of a failed file operation, 0 otherwise.
  int systemError = 0;

  bool saved() const { return code == DownloadCode::Saved; }
};

// Whether another try, from the bytes confirmed so far, can mend a try that ended so.
bool IsWorthRetrying(DownloadCode code);

}  // namespace vantrel
