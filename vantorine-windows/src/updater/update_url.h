#pragma once

#include <string>
#include <string_view>

#include "common/result.h"

namespace corvane {

// Passes only an absolute https address on the update host at port 443, without user name,
// password or fragment, with no white space anywhere. Refusals: "更新地址无效" when the text
// is no URL at all, else "更新地址必须是 {host} 的 HTTPS 地址 (443)".
//
// The reading follows the WHATWG URL rules in the parts the verdict depends on: scheme and host
// compare in lower case; the host is percent-decoded; ":443", ":0443" and an empty port all
// mean the default; backslashes before the query count as "/", and any run of slashes after
// "https:" leads to the host; tab and line breaks are dropped and control characters and
// spaces at the ends are trimmed before parsing (the white space rule then refuses the text).
// Boost.URL parses what remains as an RFC 3986 URI.
vantorine::Status check_update_url(std::string_view url);

// The same check, giving the address as it was read, serialised as the WHATWG URL rules do:
// "https://", the host in lower case, no user name, no port, the path with "." and ".." segments
// resolved and percent-encoded like WHATWG's, the query. The HTTPS client is handed this text,
// never the original, so that what is fetched is what was checked: a client reading the
// original by other rules (RFC 3986's, say, for "HTTPS:\@host:0443/x") could reach another
// address or none.
vantorine::Result<std::string> checked_update_url(std::string_view url);

// The same checks against another host (the tests' tables).
vantorine::Status check_update_url_on(std::string_view url, std::string_view host);
vantorine::Result<std::string> checked_update_url_on(std::string_view url, std::string_view host);

}  // namespace corvane
