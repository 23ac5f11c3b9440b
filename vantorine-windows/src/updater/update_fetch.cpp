/*
 * Makes one GET of an update address and returns the response only when its status is 200, leaving
 * the body for the caller to read.
 */
#include "updater/update_fetch.h"

#include <string>

#include "updater/update_url.h"

namespace corvane {

vantorine::Result<std::unique_ptr<vantorine::platform::HttpsResponse>> fetch_update(
    vantorine::platform::HttpsFetcher& https, std::string_view url,
    std::chrono::milliseconds deadline) {
  // What the client fetches is the address as the check read it.
  vantorine::Result<std::string> checked = checked_update_url(url);
  if (!checked) return checked.error();
  vantorine::platform::HttpsRequest request{*checked,
                                            {{"User-Agent", "Corvane-Windows-Updater/1"},
                                             {"Cache-Control", "no-cache"},
                                             {"Accept-Encoding", "identity"}}};
  request.deadline = deadline;
  auto response = https.get(request);
  if (!response) return vantorine::make_error("请求更新服务器失败: " + response.error_text());
  const int status = (*response)->status();
  // Statuses from 400 up are checked first and name the address; any other status but 200, such as
  // 304, gets the second text.
  if (status >= 400) {
    return vantorine::make_error("请求更新服务器失败: HTTP status " + std::to_string(status) +
                                 " for url (" + *checked + ")");
  }
  if (status != 200) {
    return vantorine::make_error("更新服务器返回 HTTP " + std::to_string(status) +
                                 " (不允许重定向)");
  }
  return std::move(*response);
}

}  // namespace corvane
