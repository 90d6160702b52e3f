#pragma once
// The eight operations of an HTTP client that the page fetch is written against, in the
// order in which one fetch calls them. Each handle is an object that owns what it stands
// for: closing a handle releases it, and a handle that goes out of scope is closed too.

#include <cstddef>
#include <cstdint>
#include <memory>

#include "text/text.h"

namespace vantrel {

class HttpLayer {
 public:
  // Handles of one fetch, nested: a connection belongs to an internet handle and a request
  // to a connection. A request never relies on its connection or internet handle staying
  // open, but the fetch closes them in the order request, connection, internet anyway.
  class InternetHandle {
   public:
    virtual ~InternetHandle() = default;
  };
  class ConnectionHandle {
   public:
    virtual ~ConnectionHandle() = default;
  };
  class RequestHandle {
   public:
    virtual ~RequestHandle() = default;
  };
  using Internet = std::unique_ptr<InternetHandle>;
  using Connection = std::unique_ptr<ConnectionHandle>;
  using Request = std::unique_ptr<RequestHandle>;

  virtual ~HttpLayer() = default;

  // Opens the layer for direct access (no proxy) with `userAgent` for every request made
  // through it. Returns null on failure.
  virtual Internet Open(const Text& userAgent) = 0;

  // Names the server that requests will go to: `host` and `port` (0 stands for the default
  // port, 80). Nothing is sent yet. Returns null when no connection to that host and port
  // can ever be made: a port outside 0..65535, or a host text that is not a host name
  // (empty, or holding a blank, a control byte, "@", "#", "?" and the like).
  virtual Connection Connect(InternetHandle& internet, const Text& host, std::int32_t port) = 0;

  // Prepares a request with `verb` for `path` (the request target as the URL holds it,
  // query included) in protocol `version` ("HTTP/1.1"). The response always comes from the
  // server, never from a cache, and the request carries the cookies that the program's
  // cookie store holds for the address. Returns null on failure.
  virtual Request OpenRequest(ConnectionHandle& connection, const Text& verb, const Text& path,
                              const Text& version) = 0;

  // Starts the request with the extra header lines `headers` (each ending in "\r\n"), in
  // that order, and no request data. A failure is not reported here: the first read then
  // delivers 0 bytes.
  virtual void Send(RequestHandle& request, const Text& headers) = 0;

  // Places up to `size` further bytes of the response body at `buffer` and returns their
  // number: 0 at the end of the body and after any failure. While it waits for bytes the
  // window's pending events run; when the program is shutting down it returns 0 at once.
  virtual std::size_t Read(RequestHandle& request, char* buffer, std::size_t size) = 0;

  // The status line and every header line of the final response, each followed by "\r\n",
  // however long. Returns false (and leaves `headers` alone) when there is no response.
  virtual bool QueryRawHeaders(RequestHandle& request, Text& headers) = 0;

  // Releases a handle; it is null afterwards.
  template <typename Handle>
  void Close(std::unique_ptr<Handle>& handle) {
    handle.reset();
  }

  // Stores a cookie for `url` ("http://" + host) in the program's cookie store: `name` and
  // `data`, the value with its attributes ("42; path=/"); an empty name stands for a
  // cookie without a name. Returns false when the store refuses it.
  virtual bool SetCookie(const Text& url, const Text& name, const Text& data) = 0;
};

}  // namespace vantrel
