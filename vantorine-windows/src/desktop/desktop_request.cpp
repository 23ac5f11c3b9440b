#include "desktop/desktop_request.h"

namespace vantorine {

Result<DesktopRequest> parse_desktop_request(std::string_view text) {
  DesktopRequest request;
  try {
    request.value = nlohmann::json::parse(text);
  } catch (const nlohmann::json::exception& error) {
    return make_error(error.what());
  }
  if (request.value.is_object()) {
    const auto member = request.value.find("type");
    if (member != request.value.end() && member->is_string()) {
      request.type = member->get<std::string>();
    }
  }
  return request;
}

}  // namespace vantorine
