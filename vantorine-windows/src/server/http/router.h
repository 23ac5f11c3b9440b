#pragma once

#include <functional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "server/http/request_context.h"

namespace vantorine {

using RouteHandler = std::function<boost::asio::awaitable<HttpResponse>(RequestContext&)>;

// One row of the route table. A GET route also answers HEAD (same status and headers, no
// body; the connection leaves the body out).
struct Route {
  std::string path;
  http::verb method;
  RouteHandler handler;
};

// Exact-path routing: no trailing-slash or case folding, the query plays no part. A known path
// with another method gets 405 with an "allow" header; an unknown path gets `not_found`.
class Router {
 public:
  explicit Router(std::vector<Route> routes) : routes_(std::move(routes)) {}

  boost::asio::awaitable<HttpResponse> route(RequestContext& context) const;

 private:
  std::vector<Route> routes_;
};

}  // namespace vantorine
