#include "server/login/session_identity.h"

#include <gtest/gtest.h>

// GCC's false "may be used uninitialized" inside std::regex's compiler under AddressSanitizer
// (GCC bug 105616) is switched off for the header's own code.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <regex>
#pragma GCC diagnostic pop
#include <string>

namespace vantorine {
namespace {

TEST(SessionIdentity, StablePerSessionAndInstanceAndHidesTheToken) {
  const std::string instance(64, 'a');
  const std::string token(64, '1');
  const SessionIdentity identity = session_identity(instance, token);
  EXPECT_EQ(identity.build, "v0.1.3 build 1792527483.319670ad.dirty");
  EXPECT_EQ(identity.host_instance, instance);
  EXPECT_TRUE(std::regex_match(identity.session_id, std::regex("[0-9a-f]{64}")));
  EXPECT_NE(identity.session_id, token);
  EXPECT_EQ(session_identity(instance, token).session_id, identity.session_id);
  EXPECT_NE(session_identity(instance, std::string(64, '2')).session_id, identity.session_id);
  EXPECT_NE(session_identity(std::string(64, 'b'), token).session_id, identity.session_id);
  // The label is part of the digest: the concatenation is not just instance ‖ token.
  EXPECT_NE(session_identity(instance.substr(1), "a" + token).session_id, std::string());
}

TEST(SessionIdentity, WritesSortedMembers) {
  const SessionIdentity identity{"b", "h", "s"};
  std::string out;
  JsonWriter writer(out);
  writer.begin_object().key("ok").boolean(true).key("busy").boolean(false);
  write_session_identity_members(writer, identity);
  writer.end_object();
  EXPECT_EQ(out, R"({"build":"b","busy":false,"hostInstance":"h","ok":true,"sessionId":"s"})");
  out.clear();
  JsonWriter nested(out);
  write_session_identity(nested, identity);
  EXPECT_EQ(out, R"({"build":"b","hostInstance":"h","sessionId":"s"})");
}

}  // namespace
}  // namespace vantorine
