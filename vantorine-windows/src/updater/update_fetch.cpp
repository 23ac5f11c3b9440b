#include "updater/update_fetch.h"

#include <string>

#include "updater/update_url.h"

namespace corvane {

vantorine::Result<std::unique_ptr<vantorine::platform::HttpsResponse>> fetch_update(
    vantorine::platform::HttpsFetcher& https, std::string_view url) {
  if (vantorine::Status allowed = check_update_url(url); !allowed) return allowed.error();
  vantorine::platform::HttpsRequest request{std::string(url),
                                            {{"User-Agent", "Corvane-Windows-Updater/1"},
                                             {"Cache-Control", "no-cache"},
                                             {"Accept-Encoding", "identity"}}};
  auto response = https.get(request);
  if (!response) return vantorine::make_error("请求更新服务器失败: " + response.error_text());
  const int status = (*response)->status();
  if (status >= 400) {
    return vantorine::make_error("请求更新服务器失败: HTTP status " + std::to_string(status) +
                                 " for url (" + std::string(url) + ")");
  }
  if (status != 200) {
    return vantorine::make_error("更新服务器返回 HTTP " + std::to_string(status) +
                                 " (不允许重定向)");
  }
  return std::move(*response);
}

}  // namespace corvane
