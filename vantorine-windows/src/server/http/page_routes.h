#pragma once

#include <boost/asio/awaitable.hpp>

#include "server/http/request_context.h"

namespace vantorine {

// The page and its assets, served from the files built into the program.
boost::asio::awaitable<HttpResponse> index_page(RequestContext& context);
boost::asio::awaitable<HttpResponse> app_js(RequestContext& context);
boost::asio::awaitable<HttpResponse> style_css(RequestContext& context);
boost::asio::awaitable<HttpResponse> media_metrics_js(RequestContext& context);
boost::asio::awaitable<HttpResponse> rtc_metrics_js(RequestContext& context);
boost::asio::awaitable<HttpResponse> diagnostic_log_js(RequestContext& context);
boost::asio::awaitable<HttpResponse> diagnostic_log_css(RequestContext& context);

// Every path outside the route table: 404 {"error":"未找到"}.
boost::asio::awaitable<HttpResponse> not_found(RequestContext& context);

// The page text with the script line inserted after every "<head>".
std::string page_with_inserted_script(std::string_view page);

}  // namespace vantorine
