/*
 * Declares the session check, which yields a token for a live login or nullopt when none is found.
 */
#pragma once
#include <boost/beast/http/fields.hpp>
#include <optional>
#include <string>
#include <string_view>
#include "server/server_state.h"
namespace vantorine {
inline constexpr std::string_view kDevelopmentSessionToken = "quartz-amber-pinecraftings";
std::optional<std::string> authenticate(ServerState& state,
                                        const boost::beast::http::fields& headers);
}  // namespace vantorine
