#pragma once

#include <boost/asio/awaitable.hpp>

#include "server/http/request_context.h"

namespace vantorine {

// GET "/ws": the upgrade to the browser's WebSocket session.
boost::asio::awaitable<HttpResponse> ws_handler(RequestContext& context);

}  // namespace vantorine
