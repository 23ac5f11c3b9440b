#include "updater/update_url.h"

#include <gtest/gtest.h>

#include "platform/doubles/fake_environment.h"
#include "updater/update_host.h"

namespace corvane {
namespace {

constexpr const char* kHost = "updates.example.com";
constexpr const char* kRefused = "更新地址必须是 updates.example.com 的 HTTPS 地址 (443)";
constexpr const char* kInvalid = "更新地址无效";

TEST(CheckUpdateUrl, FollowsTheWhatwgReadingOfSchemeHostPortAndSeparators) {
  struct Case {
    const char* url;
    const char* refusal;  // nullptr: passes
  };
  const Case cases[] = {
      {"https://updates.example.com/updates/windows-x64/x.json", nullptr},
      {"https://updates.example.com/installer.exe?token=1&x=%20", nullptr},  // a query passes
      {"HTTPS://UPDATES.Example.COM/a", nullptr},                            // case of both
      {"https://updates.example.com:443/a", nullptr},                        // default port
      {"https://updates.example.com:0443/a", nullptr},                       // leading zero
      {"https://updates.example.com:/a", nullptr},                           // empty port
      {"https://updates.example.com", nullptr},
      {"https:\\\\updates.example.com\\a\\b.json", nullptr},  // backslashes as "/"
      {"https:updates.example.com/a", nullptr},               // slashes after the scheme
      {"https:////updates.example.com/a", nullptr},           // any number of them
      {"https://updates%2Eexample%2Ecom/a", nullptr},         // percent-encoded host
      {"https://%75pdates.example.com/a", nullptr},           // encoded letter
      {"https://@updates.example.com/a", nullptr},            // empty user name is none
      {"https://updates.example.com/a|b^c{d}\"e", nullptr},   // percent-encoded by WHATWG
      {"https://updates.example.com:8443/a", kRefused},
      {"https://updates.example.com:444/a", kRefused},
      {"https://updates.example.com:0/a", kRefused},
      {"https://updates.example.com:65536/a", kInvalid},  // no port at all
      {"https://updates.example.com:99999999/a", kInvalid},
      {"http://updates.example.com/a", kRefused},
      {"ftp://updates.example.com/a", kRefused},
      {"https://other.example.com/a", kRefused},
      {"https://updates.example.com.evil.com/a", kRefused},
      {"https://updates.example.com./a", kRefused},  // the dot stays in WHATWG
      {"https://user@updates.example.com/a", kRefused},
      {"https://:secret@updates.example.com/a", kRefused},
      {"https://user:secret@updates.example.com/a", kRefused},
      {"https://updates.example.com/a#top", kRefused},
      {"https://updates.example.com/a#", kRefused},   // an empty fragment is one
      {"https://updates.example.com/a b", kRefused},  // white space anywhere
      {" https://updates.example.com/a", kRefused},
      {"https://updates.example.com/a\t", kRefused},
      {"https://updates.example.com/a\nb", kRefused},
      {"https://updates.example.com/a\u3000b", kRefused},     // ideographic space
      {"https://updates.example.com/a\u00a0", kRefused},      // no-break space
      {"https://updates.example.com/?q=a\u2028b", kRefused},  // line separator
      {"https://[::1]/a", kRefused},
      {"https://127.0.0.1/a", kRefused},
      {"updates.example.com/a", kInvalid},  // not absolute
      {"/updates/a.json", kInvalid},
      {"", kInvalid},
      {"https://", kInvalid},  // no host
      {"https://upd<ates.example.com/a", kInvalid},
      {"https://updates%2Fexample.com/a", kInvalid},  // "/" inside the host
      {"https://[::1/a", kInvalid},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    vantorine::Status verdict = check_update_url_on(c.url, kHost);
    if (c.refusal == nullptr) {
      EXPECT_TRUE(verdict.ok()) << verdict.error_text();
    } else {
      ASSERT_FALSE(verdict.ok());
      EXPECT_EQ(verdict.error_text(), c.refusal);
    }
  }
}

TEST(CheckUpdateUrl, TheBuiltInCheckNamesTheUpdateHostAndPassesTheDefaultManifestAddress) {
  EXPECT_TRUE(check_update_url(default_manifest_url()).ok());
  EXPECT_EQ(default_manifest_url(), "https://" + std::string(update_host()) +
                                        "/updates/windows-x64/gpu-nv12-v1-fmp4-no-jpeg.json");
  EXPECT_EQ(check_update_url("https://elsewhere.example/x").error_text(),
            "更新地址必须是 " + std::string(update_host()) + " 的 HTTPS 地址 (443)");
}

TEST(ManifestUrl, TheEnvironmentValueIsUsedUnchangedWhenItIsText) {
  EXPECT_EQ(manifest_url_from(std::nullopt), default_manifest_url());
  EXPECT_EQ(manifest_url_from("https://x/y"), "https://x/y");
  EXPECT_EQ(manifest_url_from(""), "");  // set but empty: used, and refused by the check later
  EXPECT_EQ(manifest_url_from("https://x/\xff"), default_manifest_url());
  EXPECT_EQ(check_update_url(manifest_url_from("")).error_text(), "更新地址无效");
}

TEST(ManifestUrl, ReadFromTheGivenEnvironment) {
  using vantorine::platform::FakeEnvironment;
  EXPECT_EQ(manifest_url_from(FakeEnvironment{}), default_manifest_url());
  EXPECT_EQ(manifest_url_from(FakeEnvironment{{"CORVANE_UPDATE_MANIFEST_URL", "https://x/y"}}),
            "https://x/y");
  EXPECT_EQ(manifest_url_from(FakeEnvironment{{"CORVANE_UPDATE_MANIFEST_URL", ""}}), "");
  EXPECT_EQ(manifest_url_from(FakeEnvironment{{"CORVANE_UPDATE_MANIFEST_URL", "https://x/\xff"}}),
            default_manifest_url());
}

}  // namespace
}  // namespace corvane
