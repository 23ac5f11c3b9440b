#pragma once

#include <chrono>
#include <memory>
#include <string_view>

#include "common/result.h"
#include "platform/https_fetch.h"

namespace corvane {

// One GET of an update address (the manifest or an installer), with a new client: the address
// check again, then the request of the address as the check read it, with "User-Agent",
// "Cache-Control" and "Accept-Encoding", which must be over (the body read to its end) within
// `deadline`. Refusals: the address check's text; "请求更新服务器失败: {}" when no response came
// or its status is 400 or more (the description then names the address and the status);
// "更新服务器返回 HTTP {} (不允许重定向)" for any other status but 200, the redirects among them.
vantorine::Result<std::unique_ptr<vantorine::platform::HttpsResponse>> fetch_update(
    vantorine::platform::HttpsFetcher& https, std::string_view url,
    std::chrono::milliseconds deadline);

}  // namespace corvane
