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
    const char* refusal;     // nullptr: passes
    const char* serialised;  // for an address that passes: what the client is handed
  };
  const Case cases[] = {
      {"https://updates.example.com/updates/windows-x64/x.json", nullptr,
       "https://updates.example.com/updates/windows-x64/x.json"},
      {"https://updates.example.com/installer.exe?token=1&x=%20", nullptr,  // a query passes
       "https://updates.example.com/installer.exe?token=1&x=%20"},
      {"HTTPS://UPDATES.Example.COM/a", nullptr, "https://updates.example.com/a"},  // case
      {"https://updates.example.com:443/a", nullptr, "https://updates.example.com/a"},
      {"https://updates.example.com:0443/a", nullptr, "https://updates.example.com/a"},
      {"https://updates.example.com:/a", nullptr, "https://updates.example.com/a"},
      {"https://updates.example.com", nullptr, "https://updates.example.com/"},
      {"https:\\\\updates.example.com\\a\\b.json", nullptr,  // backslashes as "/"
       "https://updates.example.com/a/b.json"},
      {"https:updates.example.com/a", nullptr,  // slashes after the scheme
       "https://updates.example.com/a"},
      {"https:////updates.example.com/a", nullptr,  // any number of them
       "https://updates.example.com/a"},
      {"https://updates%2Eexample%2Ecom/a", nullptr,  // percent-encoded host
       "https://updates.example.com/a"},
      {"https://%75pdates.example.com/a", nullptr,  // encoded letter
       "https://updates.example.com/a"},
      {"https://@updates.example.com/a", nullptr,  // empty user name is none
       "https://updates.example.com/a"},
      // Read by other rules this would be a relative reference, or an unknown scheme: the
      // client is handed the address that was checked.
      {"HTTPS:\\@updates.example.com:0443/x.json", nullptr, "https://updates.example.com/x.json"},
      {"https://updates.example.com/a|b^c{d}\"e`f<g>h'i", nullptr,  // WHATWG's path encoding
       "https://updates.example.com/a|b^c%7Bd%7D%22e%60f%3Cg%3Eh'i"},
      {"https://updates.example.com/?q='a'|{b}", nullptr,  // and its query encoding
       "https://updates.example.com/?q=%27a%27|{b}"},
      {"https://updates.example.com/\xc3\xa4/%c3%a4", nullptr,  // UTF-8 bytes, escapes kept
       "https://updates.example.com/%C3%A4/%c3%a4"},
      {"https://updates.example.com/a/./b/../c", nullptr, "https://updates.example.com/a/c"},
      {"https://updates.example.com/a/%2E/b/%2e%2E/.%2e/c", nullptr,
       "https://updates.example.com/c"},
      {"https://updates.example.com/a/b/..", nullptr, "https://updates.example.com/a/"},
      {"https://updates.example.com/a/.?x", nullptr, "https://updates.example.com/a/?x"},
      {"https://updates.example.com/../../a", nullptr, "https://updates.example.com/a"},
      {"https://updates.example.com/a?", nullptr, "https://updates.example.com/a?"},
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
    vantorine::Result<std::string> checked = checked_update_url_on(c.url, kHost);
    ASSERT_EQ(verdict.ok(), checked.ok());
    if (c.refusal == nullptr) {
      EXPECT_TRUE(verdict.ok()) << verdict.error_text();
      ASSERT_TRUE(checked.ok());
      EXPECT_EQ(*checked, c.serialised);
      // The serialised address reads back as itself.
      auto again = checked_update_url_on(*checked, kHost);
      ASSERT_TRUE(again.ok()) << again.error_text();
      EXPECT_EQ(*again, *checked);
    } else {
      ASSERT_FALSE(verdict.ok());
      EXPECT_EQ(verdict.error_text(), c.refusal);
      EXPECT_EQ(checked.error_text(), c.refusal);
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
