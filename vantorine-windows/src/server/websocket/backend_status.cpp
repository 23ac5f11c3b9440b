#include "server/websocket/backend_status.h"

namespace vantorine {

bool status_member_true(const JsonValue& status, std::string_view name) {
  if (status.kind != JsonKind::Object) return false;
  for (const JsonMember& member : status.members) {
    if (member.name == name) return member.value.kind == JsonKind::Boolean && member.value.boolean;
  }
  return false;
}

bool status_ready_and_capturing(const JsonValue& status) {
  return status_member_true(status, "ready") && status_member_true(status, "capture");
}

}  // namespace vantorine
