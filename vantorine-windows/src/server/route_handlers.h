#pragma once

#include <boost/asio/awaitable.hpp>

#include "server/request_context.h"

namespace vantorine {

// POST "/api/login" and POST "/api/logout" (login_route.cpp).
boost::asio::awaitable<HttpResponse> login(RequestContext& context);
boost::asio::awaitable<HttpResponse> logout(RequestContext& context);

// GET "/api/session" (session_route.cpp).
boost::asio::awaitable<HttpResponse> session_info(RequestContext& context);

// GET "/ws" (ws_route.cpp).
boost::asio::awaitable<HttpResponse> ws_handler(RequestContext& context);

}  // namespace vantorine
