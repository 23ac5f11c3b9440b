#pragma once

#include <string>

#include "server/http/request_context.h"

namespace vantorine {

// A reply whose body is compact JSON already written (by JsonWriter), with content type
// "application/json".
inline HttpResponse json_reply(http::status status, std::string body) {
  HttpResponse response(status, 11);
  response.set(http::field::content_type, "application/json");
  response.body() = std::move(body);
  return response;
}

}  // namespace vantorine
