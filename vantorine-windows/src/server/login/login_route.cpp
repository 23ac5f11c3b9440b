// POST "/api/login" and POST "/api/logout".

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "common/json_writer.h"
#include "common/secret_string.h"
#include "server/http/http_guard.h"
#include "server/http/json_reply.h"
#include "server/login/access_password.h"
#include "server/login/auth_attempts.h"
#include "server/login/auth_cookie.h"
#include "server/login/auth_lock.h"
#include "server/login/auth_password.h"
#include "server/login/login_body.h"
#include "server/login/login_routes.h"
#include "server/login/login_sessions.h"

namespace vantorine {

namespace asio = boost::asio;

namespace {

constexpr std::string_view kLoginOriginRefused = "来源不匹配，请从当前地址登录";
constexpr std::string_view kLogoutOriginRefused = "来源不匹配";
constexpr std::string_view kWrongPassword = "访问密码不正确";
constexpr std::string_view kTooManyAttempts = "尝试过于频繁，请 60 秒后重试";
constexpr std::string_view kAuthUnusable = "认证暂不可用";

// Refusals from the body checks go out as plain text with their own status on HTTP/1.1 (version
// 11), unlike the JSON errors of the login rules.
HttpResponse plain_refusal(const PlainRefusal& refusal) {
  HttpResponse response(static_cast<http::status>(refusal.status), 11);
  response.set(http::field::content_type, "text/plain; charset=utf-8");
  response.body() = refusal.text;
  return response;
}

// The body is {"authRequired":false,"ok":true} in development mode and {"ok":true} otherwise.
HttpResponse ok_reply(bool development_mode) {
  std::string body;
  JsonWriter writer(body);
  writer.begin_object();
  if (development_mode) writer.key("authRequired").boolean(false);
  writer.key("ok").boolean(true);
  writer.end_object();
  return json_reply(http::status::ok, std::move(body));
}

// What the attempt limits, the password check and the session table decided, in one step
// under the auth mutex.
struct LoginOutcome {
  enum class Kind { too_many_attempts, wrong_password, session_refused, session_created };
  Kind kind;
  std::string text;  // the refusal text, or the new token
};

// Runs with the auth mutex held, through with_auth. The attempt limit is consulted before any
// hashing, so a refused attempt never reaches verify_password. The presented session is revoked
// only after a correct password, so a wrong guess leaves it alone.
LoginOutcome decide_login(ServerState& state, AuthState& auth, const boost::asio::ip::address& peer,
                          std::string_view password,
                          const std::optional<std::string>& presented_token) {
  const platform::MonoTime now = state.clock->now();  // one reading for every rule below
  if (!admit_login_attempt(auth.attempts, auth.attempts_by_ip, peer, now)) {
    return {LoginOutcome::Kind::too_many_attempts, {}};
  }
  if (!verify_password(auth.salt, auth.password_digest, password)) {
    return {LoginOutcome::Kind::wrong_password, {}};
  }
  // A browser that logs in again gives up the session it presents, live or not.
  if (presented_token) revoke_session(auth.sessions, *presented_token);
  Result<std::string> token =
      create_session(auth.sessions, now, [&] { return random_hex_token(*state.random); });
  // The text from create_session (too many sessions, or a failing token source) is passed on to
  // the 429 reply.
  if (!token) return {LoginOutcome::Kind::session_refused, token.error_text()};
  return {LoginOutcome::Kind::session_created, std::move(token).value()};
}

// Everything after the body reader.
HttpResponse answer_login(RequestContext& context, std::string_view password) {
  ServerState& state = *context.state();
  const HttpRequest& request = context.request();
  // The origin check comes first, so a cross-origin request is refused even in development mode
  // and never reaches the attempt limit.
  if (!check_origin(request)) return json_error(http::status::forbidden, kLoginOriginRefused);
  if (state.dev_mode) return ok_reply(true);

  // The guard refuses requests whose peer is unknown, so the address is always there.
  const boost::asio::ip::address peer =
      context.peer() ? context.peer()->address() : boost::asio::ip::address();
  const std::optional<std::string> presented = session_cookie(request);
  const std::optional<LoginOutcome> outcome = with_auth(
      state, [&](AuthState& auth) { return decide_login(state, auth, peer, password, presented); });
  // None means an earlier step marked the auth record unusable. The reply is 503, and no rule in
  // decide_login ran.
  if (!outcome) return json_error(http::status::service_unavailable, kAuthUnusable);

  switch (outcome->kind) {
    case LoginOutcome::Kind::too_many_attempts: {
      HttpResponse response = json_error(http::status::too_many_requests, kTooManyAttempts);
      response.set(http::field::retry_after, "60");
      return response;
    }
    case LoginOutcome::Kind::wrong_password:
      return json_error(http::status::unauthorized, kWrongPassword);
    case LoginOutcome::Kind::session_refused:
      return json_error(http::status::too_many_requests, outcome->text);
    case LoginOutcome::Kind::session_created:
      break;
  }
  HttpResponse response = ok_reply(false);
  // The new token goes only into the Set-Cookie header. The JSON body is just {"ok":true}.
  response.set(http::field::set_cookie, session_cookie_header(outcome->text));
  return response;
}

}  // namespace

// The checks run cheapest first: the Content-Type header before any body is read, the 2 MiB limit
// while reading, then the JSON shape. Each failure is answered in plain text before any auth rule
// runs.
asio::awaitable<HttpResponse> login(RequestContext& context) {
  const HttpRequest& request = context.request();
  std::optional<std::string_view> content_type;
  // A missing header stays nullopt, which is_json_content_type refuses with 415.
  if (const auto field = request.find(http::field::content_type); field != request.end()) {
    content_type = std::string_view(field->value().data(), field->value().size());
  }
  if (!is_json_content_type(content_type)) co_return plain_refusal(json_content_type_refusal());

  SecretBodyRead body = co_await context.read_secret_body(kLoginBodyLimit);
  if (body.outcome == BodyRead::Outcome::too_large) {
    co_return plain_refusal(body_too_large_refusal());
  }
  if (body.outcome != BodyRead::Outcome::complete) {
    co_return plain_refusal(body_read_refusal(body.error_text));
  }
  std::variant<SecretString, PlainRefusal> read =
      read_login_password(std::string_view(body.body.data(), body.body.size()));
  // The body buffer is wiped once the reader is done with it, before either the refusal or the
  // success return.
  secure_clear(body.body);
  if (auto* refusal = std::get_if<PlainRefusal>(&read)) co_return plain_refusal(*refusal);
  // The view points into the SecretString held by `read`, which lives until this coroutine
  // returns.
  co_return answer_login(context, std::get<SecretString>(read).view());
}

// Logout succeeds without a cookie or with an unknown token: revocation does nothing and the reply
// still clears the cookie. Only a bad origin (403) or an unusable auth record (503) refuses it.
asio::awaitable<HttpResponse> logout(RequestContext& context) {
  ServerState& state = *context.state();
  const HttpRequest& request = context.request();
  if (!check_origin(request)) {
    co_return json_error(http::status::forbidden, kLogoutOriginRefused);
  }
  if (const std::optional<std::string> token = session_cookie(request)) {
    const std::optional<bool> done = with_auth(state, [&](AuthState& auth) {
      revoke_session(auth.sessions, *token);
      // The true is there only so that with_auth has a value to wrap; none then means the record
      // was unusable.
      return true;
    });
    if (!done) co_return json_error(http::status::service_unavailable, kAuthUnusable);
  }
  HttpResponse response = ok_reply(false);
  response.set(http::field::set_cookie, kClearedSessionCookie);
  co_return response;
}

}  // namespace vantorine
