/*
 * Test-only Route values served behind the real guard, plus a check on the headers that guarded
 * replies carry. gated_route's handler suspends on a shared ShutdownWatch until the test raises
 * it, so a request can be held open. body_echo_route reads at most 1024 bytes of body and sends
 * them back. expect_security_headers compares six fixed header values exactly.
 */
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "server/http/http_guard.h"
#include "server/http/router.h"
#include "server/runtime/shutdown_watch.h"
#include "support/http_client.h"

namespace vantorine::testing {

// Test-only routes served behind the real guard, for behaviours no real route shows yet.

// GET path: waits until `gate` is raised, then answers 200 "released".
inline Route gated_route(std::string path, std::shared_ptr<ShutdownWatch> gate) {
  // The lambda captures its own copy of the shared_ptr, so the watch stays alive while a request
  // waits on it.
  return {std::move(path), http::verb::get,
          [gate](RequestContext&) -> boost::asio::awaitable<HttpResponse> {
            co_await gate->wait();
            HttpResponse response(http::status::ok, 11);
            response.body() = "released";
            co_return response;
          }};
}

// POST path: reads the whole body (at most 1 KiB) and answers 200 with it.
inline Route body_echo_route(std::string path) {
  return {std::move(path), http::verb::post,
          [](RequestContext& context) -> boost::asio::awaitable<HttpResponse> {
            BodyRead read = co_await context.read_body(1024);
            // Only too_large is handled here; any other outcome falls through and echoes whatever
            // read.body holds.
            if (read.outcome == BodyRead::Outcome::too_large) {
              co_return json_error(http::status::payload_too_large, "too large");
            }
            HttpResponse response(http::status::ok, 11);
            response.body() = read.body;
            co_return response;
          }};
}

// Each header is checked with EXPECT_EQ, so every wrong one is reported, not just the first. A
// missing header is an empty optional and compares unequal. The status is printed to tell which
// reply failed.
inline void expect_security_headers(const HttpReply& reply) {
  EXPECT_EQ(reply.header("cache-control"), "no-store") << reply.status;
  EXPECT_EQ(reply.header("x-content-type-options"), "nosniff") << reply.status;
  EXPECT_EQ(reply.header("x-frame-options"), "DENY") << reply.status;
  EXPECT_EQ(reply.header("referrer-policy"), "no-referrer") << reply.status;
  EXPECT_EQ(reply.header("permissions-policy"), "camera=(), microphone=(), geolocation=()")
      << reply.status;
  EXPECT_EQ(reply.header("content-security-policy"),
            "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' blob:; "
            "media-src 'self' blob:; connect-src 'self'; font-src 'self'; base-uri 'none'; "
            "form-action 'self'; frame-ancestors 'none'")
      << reply.status;
}

}  // namespace vantorine::testing
