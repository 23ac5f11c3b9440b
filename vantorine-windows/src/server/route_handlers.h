#pragma once

#include <boost/asio/awaitable.hpp>

#include "server/http/request_context.h"

namespace vantorine {

// POST "/api/login" and POST "/api/logout" (login/login_route.cpp).
boost::asio::awaitable<HttpResponse> login(RequestContext& context);
boost::asio::awaitable<HttpResponse> logout(RequestContext& context);

// GET "/api/session" (login/session_info_route.cpp).
boost::asio::awaitable<HttpResponse> session_info(RequestContext& context);

// GET "/ws" (websocket/ws_route.cpp).
boost::asio::awaitable<HttpResponse> ws_handler(RequestContext& context);

}  // namespace vantorine
