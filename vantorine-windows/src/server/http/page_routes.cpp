/*
 * Serves the page and its assets from the files built into the program, each as a 200 HTTP/1.1
 * response with a UTF-8 text content type, and answers unknown paths with the JSON 404. Each
 * handler copies the embedded bytes into a new body on every request. Only the HTML page is
 * changed on the way out, by page_with_inserted_script.
 */
#include "server/http/page_routes.h"

#include "server/http/client_files.h"
#include "server/http/http_guard.h"

namespace vantorine {

namespace asio = boost::asio;

namespace {

constexpr std::string_view kHtml = "text/html; charset=utf-8";
constexpr std::string_view kJavaScript = "text/javascript; charset=utf-8";
constexpr std::string_view kCss = "text/css; charset=utf-8";

// Views the embedded bytes as characters without copying them; the handlers copy the view into the
// response body.
std::string_view embedded_text(std::string_view name) {
  auto bytes = client_files::embedded_file(name);
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

HttpResponse file_response(std::string_view content_type, std::string body) {
  HttpResponse response(http::status::ok, 11);
  response.set(http::field::content_type, content_type);
  response.body() = std::move(body);
  return response;
}

}  // namespace

// Scans from left to right and replaces each exact, case-sensitive "<head>" with kInserted.
// kInserted begins with the tag itself, so the tag stays and the script follows it. For "a<head>b"
// the result is "a<head>\n  <script>…</script>b". A tag written "<HEAD>" or "<head lang=…>" is not
// matched, and a page without the tag comes back unchanged.
std::string page_with_inserted_script(std::string_view page) {
  // Switches off the client's automatic fall-back from HEVC to JPEG.
  constexpr std::string_view kHead = "<head>";
  constexpr std::string_view kInserted =
      "<head>\n  <script>window.__CORVANE_NO_JPEG_FALLBACK__=true;</script>";
  std::string out;
  // The reserve fits one insertion; with more insertions the string grows as needed.
  out.reserve(page.size() + kInserted.size());
  for (;;) {
    std::size_t at = page.find(kHead);
    if (at == std::string_view::npos) break;
    out.append(page.substr(0, at));
    out.append(kInserted);
    page.remove_prefix(at + kHead.size());
  }
  out.append(page);
  return out;
}

asio::awaitable<HttpResponse> index_page(RequestContext&) {
  co_return file_response(kHtml, page_with_inserted_script(embedded_text("index.html")));
}

asio::awaitable<HttpResponse> app_js(RequestContext&) {
  co_return file_response(kJavaScript, std::string(embedded_text("app.js")));
}

asio::awaitable<HttpResponse> style_css(RequestContext&) {
  co_return file_response(kCss, std::string(embedded_text("style.css")));
}

asio::awaitable<HttpResponse> media_metrics_js(RequestContext&) {
  co_return file_response(kJavaScript, std::string(embedded_text("media-metrics.js")));
}

asio::awaitable<HttpResponse> rtc_metrics_js(RequestContext&) {
  co_return file_response(kJavaScript, std::string(embedded_text("rtc-metrics.js")));
}

asio::awaitable<HttpResponse> diagnostic_log_js(RequestContext&) {
  co_return file_response(kJavaScript, std::string(embedded_text("diagnostic-log.js")));
}

asio::awaitable<HttpResponse> diagnostic_log_css(RequestContext&) {
  co_return file_response(kCss, std::string(embedded_text("diagnostic-log.css")));
}

asio::awaitable<HttpResponse> not_found(RequestContext&) {
  co_return json_error(http::status::not_found, "未找到");
}

}  // namespace vantorine
