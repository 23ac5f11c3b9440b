#pragma once

#include <boost/asio/awaitable.hpp>

#include "server/http/request_context.h"

namespace vantorine {

// POST "/api/login" and POST "/api/logout" (login_route.cpp).
boost::asio::awaitable<HttpResponse> login(RequestContext& context);
boost::asio::awaitable<HttpResponse> logout(RequestContext& context);

// GET "/api/session" (session_info_route.cpp).
boost::asio::awaitable<HttpResponse> session_info(RequestContext& context);

}  // namespace vantorine
