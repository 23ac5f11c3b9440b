/*
 * Serves scripted HTTPS answers to tests. `respond` and `refuse` fill per-URL maps under one
 * mutex. `get` records every request before looking it up, checks refusals first, then replies,
 * and hands back a response that reads its own copy of the reply's body from the start.
 */
#include "platform/doubles/scripted_https_fetcher.h"

#include <algorithm>
#include <cstring>

namespace vantorine::platform {
namespace {

class ScriptedResponse final : public HttpsResponse {
 public:
  explicit ScriptedResponse(ScriptedHttpsFetcher::Reply reply) : reply_(std::move(reply)) {}
  int status() const override { return reply_.status; }
  const std::vector<HttpsHeader>& headers() const override { return reply_.headers; }
  Result<std::size_t> read_body(std::span<std::uint8_t> into) override {
    std::size_t end = reply_.body.size();
    // With a read failure scripted, the readable end is capped at `fail_after`. For example, a
    // 10-byte body with `fail_after` 4 gives 4 bytes, and the next call fails. Without one, a read
    // at the end returns 0.
    if (reply_.read_failure) end = std::min(end, reply_.fail_after);
    if (offset_ == end && reply_.read_failure) return make_error(*reply_.read_failure);
    const std::size_t count = std::min(into.size(), end - offset_);
    std::memcpy(into.data(), reply_.body.data() + offset_, count);
    offset_ += count;
    return count;
  }

 private:
  ScriptedHttpsFetcher::Reply reply_;
  std::size_t offset_ = 0;
};

}  // namespace

void ScriptedHttpsFetcher::respond(const std::string& url, Reply reply) {
  std::lock_guard lock(mutex_);
  replies_[url] = std::move(reply);
}

void ScriptedHttpsFetcher::refuse(const std::string& url, std::string text) {
  std::lock_guard lock(mutex_);
  refusals_[url] = std::move(text);
}

Result<std::unique_ptr<HttpsResponse>> ScriptedHttpsFetcher::get(const HttpsRequest& request) {
  std::lock_guard lock(mutex_);
  requests_.push_back(request);
  // A refusal wins over a reply scripted for the same URL.
  if (auto refusal = refusals_.find(request.url); refusal != refusals_.end()) {
    return make_error(refusal->second);
  }
  auto reply = replies_.find(request.url);
  if (reply == replies_.end()) return make_error("no scripted response for " + request.url);
  // Each response gets its own copy of the reply, so repeated gets read the body afresh.
  return std::unique_ptr<HttpsResponse>(std::make_unique<ScriptedResponse>(reply->second));
}

std::vector<HttpsRequest> ScriptedHttpsFetcher::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

}  // namespace vantorine::platform
