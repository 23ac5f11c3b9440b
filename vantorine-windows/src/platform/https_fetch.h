#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

#include "common/result.h"

namespace vantorine::platform {

struct HttpsHeader {
  std::string name;
  std::string value;
};

// One GET over HTTPS, with the request headers the caller adds to the client's own. Once
// `stop` is requested (from any thread), the transfer ends at once: `get` and `read_body`
// answer an Error, also when the stop came before the request started.
struct HttpsRequest {
  std::string url;
  std::vector<HttpsHeader> headers;
  std::stop_token stop = {};
};

// A response whose status line and headers have arrived; the body is read by the caller, in
// pieces, as it comes. Dropping the response ends the transfer and its connection.
class HttpsResponse {
 public:
  virtual ~HttpsResponse() = default;
  // The final status code (never a 1xx one).
  virtual int status() const = 0;
  // The headers of the final response as received, names in their sent case.
  virtual const std::vector<HttpsHeader>& headers() const = 0;
  // Reads the next body bytes into `into` and gives their count: at least one while the body
  // goes on, 0 once it has ended. An Error is the transfer's failure (connection lost, read
  // time-out) in the client's words; the body cannot be read any further after it.
  virtual Result<std::size_t> read_body(std::span<std::uint8_t> into) = 0;
};

// The HTTPS client of the updater. Every request gets a client of its own: nothing (connection,
// session, cookie) is reused between requests. The contract of a real client:
// - TLS 1.2 or later; the server's certificate chain is verified against the root certificates
//   the client was built with, and its name against the host; the system's own store is never
//   read;
// - a redirect is never followed: a 3xx comes back as the response, like any status;
// - the body is never decoded (the caller asks for "identity" itself);
// - connecting (name, TCP and TLS) may take 10 s; after that, 30 s without a byte moving in
//   either direction ends the transfer; there is no limit on the whole transfer.
// An Error from `get` means no response arrived (name, connection, TLS, time-out, protocol),
// described in the client's own words.
class HttpsFetcher {
 public:
  virtual ~HttpsFetcher() = default;
  virtual Result<std::unique_ptr<HttpsResponse>> get(const HttpsRequest& request) = 0;
};

// The real client (libcurl here), trusting exactly the PEM certificates in `root_certificates`,
// which must stay in place while the fetcher lives.
std::unique_ptr<HttpsFetcher> new_https_fetcher(std::span<const unsigned char> root_certificates);

}  // namespace vantorine::platform
