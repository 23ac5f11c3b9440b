#pragma once

#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/https_fetch.h"

namespace vantorine::platform {

// An HTTPS client whose answers the test scripts by address; every request is recorded. An
// address without a script fails with "no scripted response for {url}".
class ScriptedHttpsFetcher final : public HttpsFetcher {
 public:
  struct Reply {
    int status = 200;
    std::vector<HttpsHeader> headers;
    std::string body;
    // When set, the body breaks with this failure after `fail_after` bytes.
    std::optional<std::string> read_failure;
    std::size_t fail_after = 0;
  };

  // Answers `url` with `reply` (every time).
  void respond(const std::string& url, Reply reply);
  // Fails every request to `url` with `text`, as a connection that never answered.
  void refuse(const std::string& url, std::string text);

  Result<std::unique_ptr<HttpsResponse>> get(const HttpsRequest& request) override;

  std::vector<HttpsRequest> requests() const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, Reply> replies_;
  std::map<std::string, std::string> refusals_;
  std::vector<HttpsRequest> requests_;
};

}  // namespace vantorine::platform
