// The user's secret protector (AES-256-GCM under a key file in the user's configuration
// folder), through protect_password as the start-up and the sharing controller use it.

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/secret_protector.h"
#include "settings/private_user.h"
#include "settings/settings_file.h"

namespace corvane {
namespace {

using testing::PrivateUserEnvironment;
using vantorine::platform::SecretBytes;

// The one error text every failure below reports, whether from damaged bytes, a wrong key, an
// unsafe key file or no key folder.
constexpr std::string_view kFailed = "Windows 用户密码保护失败";

// Views the text's own storage without copying, so the span must not outlive the string it came
// from.
std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

std::string text_of(const SecretBytes& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

// lstat does not follow a symbolic link, so the mode is that of the link itself when the path is
// one.
mode_t mode_of(const std::filesystem::path& path) {
  struct stat info {};
  EXPECT_EQ(lstat(path.c_str(), &info), 0) << path;
  // The mask drops the file-type bits and keeps the permission, setuid, setgid and sticky bits, so
  // the result compares directly with 0600 or 0700.
  return info.st_mode & 07777;
}

TEST(SecretProtector, RoundTripMakesAPrivateKey) {
  PrivateUserEnvironment user;
  for (const std::string_view password :
       {"", "a", "pässwörd 🙂", "a longer password of 40 bytes!!!!!!!!!"}) {
    // A second argument of false protects the bytes; true unprotects a blob made earlier.
    const auto blob = protect_password(bytes_of(password), false);
    ASSERT_TRUE(blob) << password;
    // Version byte, nonce, ciphertext of the same length, tag.
    EXPECT_EQ(blob->size(), 1 + 12 + password.size() + 16);
    EXPECT_EQ((*blob)[0], 0x01);
    const auto plaintext = protect_password(*blob, true);
    ASSERT_TRUE(plaintext);
    EXPECT_EQ(text_of(*plaintext), password);
  }
  // 32 bytes is the AES-256 key length.
  EXPECT_EQ(std::filesystem::file_size(user.key_file()), 32u);
  EXPECT_EQ(mode_of(user.key_file()), 0600u);
  EXPECT_EQ(mode_of(user.key_file().parent_path()), 0700u);
  // The key is outside the settings folder, and nothing else was left beside it.
  EXPECT_FALSE(std::filesystem::exists(user.root() / "local"));
  // Exactly one entry, the key file, is in its folder.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(user.key_file().parent_path()),
                          std::filesystem::directory_iterator()),
            1);
}

TEST(SecretProtector, EveryProtectionDiffersAndDamageIsRefused) {
  PrivateUserEnvironment user;
  const auto first = protect_password(bytes_of("same"), false);
  const auto second = protect_password(bytes_of("same"), false);
  ASSERT_TRUE(first && second);
  // Each protection uses a fresh nonce, so the same password gives different bytes.
  EXPECT_NE(text_of(*first), text_of(*second));
  // Each byte in turn (version, nonce, ciphertext and tag) has its lowest bit flipped, and every
  // such change must be refused.
  for (std::size_t at = 0; at < first->size(); ++at) {
    SecretBytes damaged = *first;
    damaged[at] ^= 0x01;
    const auto plaintext = protect_password(damaged, true);
    ASSERT_FALSE(plaintext) << at;
    EXPECT_EQ(plaintext.error_text(), kFailed);
  }
  // Dropping the last byte shortens the tag; an empty input has not even the version byte.
  SecretBytes cut(first->begin(), first->end() - 1);
  EXPECT_FALSE(protect_password(cut, true));
  EXPECT_FALSE(protect_password(SecretBytes{}, true));
}

TEST(SecretProtector, AnotherUsersKeyCannotUnprotect) {
  PrivateUserEnvironment user;
  const auto blob = protect_password(bytes_of("only mine"), false);
  ASSERT_TRUE(blob);
  // Another HOME without XDG_CONFIG_HOME: another key folder, where no key is made by reading.
  const auto other_home = user.root() / "other-home";
  std::filesystem::create_directory(other_home);
  // Without XDG_CONFIG_HOME the key folder is taken from HOME, under .config/corvane.
  unsetenv("XDG_CONFIG_HOME");
  setenv("HOME", other_home.c_str(), 1);
  const auto plaintext = protect_password(*blob, true);
  ASSERT_FALSE(plaintext);
  EXPECT_EQ(plaintext.error_text(), kFailed);
  // Unprotecting only reads: a missing key is not created.
  EXPECT_FALSE(std::filesystem::exists(other_home / ".config/corvane/secret.key"));
  // That user's own key, once made, does not open the first user's bytes either.
  ASSERT_TRUE(protect_password(bytes_of("theirs"), false));
  EXPECT_TRUE(std::filesystem::exists(other_home / ".config/corvane/secret.key"));
  EXPECT_FALSE(protect_password(*blob, true));
  // A relative XDG_CONFIG_HOME is ignored, as the base directory rules say.
  setenv("XDG_CONFIG_HOME", "relative", 1);
  EXPECT_TRUE(protect_password(bytes_of("theirs"), false));
  // Nothing named "relative" was made in the working directory; the key went under HOME instead.
  EXPECT_FALSE(std::filesystem::exists("relative"));
}

TEST(SecretProtector, RefusesKeyFilesOthersCouldReadOrReplace) {
  struct Case {
    const char* name;
    // Changes the key file or its folder after a good blob was made with it.
    std::function<void(const std::filesystem::path& key)> spoil;
  };
  const Case cases[] = {
      {"readable by group", [](const auto& key) { chmod(key.c_str(), 0640); }},
      {"readable by others", [](const auto& key) { chmod(key.c_str(), 0604); }},
      {"owned by another user",
       [](const auto& key) { ASSERT_EQ(chown(key.c_str(), 4242, 4242), 0); }},
      {"too short", [](const auto& key) { std::filesystem::resize_file(key, 16); }},
      {"a symbolic link",
       [](const auto& key) {
         const auto target = key.parent_path() / "elsewhere.key";
         std::filesystem::rename(key, target);
         std::filesystem::create_symlink(target, key);
       }},
      {"folder writable by others",
       [](const auto& key) { chmod(key.parent_path().c_str(), 0777); }},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    // A fresh environment for each case, so each one starts from an unspoiled key.
    PrivateUserEnvironment user;
    const auto blob = protect_password(bytes_of("pw"), false);
    ASSERT_TRUE(blob);
    test.spoil(user.key_file());
    const auto unprotected = protect_password(*blob, true);
    ASSERT_FALSE(unprotected);
    EXPECT_EQ(unprotected.error_text(), kFailed);
    // Protecting again is refused too, rather than writing a new key over the spoiled one.
    const auto protected_again = protect_password(bytes_of("pw"), false);
    ASSERT_FALSE(protected_again);
    EXPECT_EQ(protected_again.error_text(), kFailed);
  }
}

TEST(SecretProtector, NoKeyFolderMeansNoProtection) {
  PrivateUserEnvironment user;
  unsetenv("XDG_CONFIG_HOME");
  // With neither variable set there is no folder to keep a key in.
  unsetenv("HOME");
  const auto blob = protect_password(bytes_of("pw"), false);
  ASSERT_FALSE(blob);
  EXPECT_EQ(blob.error_text(), kFailed);
}

}  // namespace
}  // namespace corvane
