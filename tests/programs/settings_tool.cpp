// Writes the desktop program's saved preferences the way the sharing controller does, for tests
// that need a second process: "remember <password> <encoder> <fps>" writes a start's file with
// the password remembered for the current user (HOME, XDG_CONFIG_HOME); "churn" rewrites the file
// for ever, alternating two large contents, so a test can kill it in the middle of a write.

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/secret_protector.h"
#include "settings/settings_file.h"

namespace {

int fail(const std::string& text) {
  std::fprintf(stderr, "%s\n", text.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  const auto path = corvane::settings_path();
  if (!path) return fail("no settings path");
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "remember" && argc == 5) {
    corvane::StartPreferences start;
    start.password = argv[2];
    start.encoder_word = argv[3];
    start.fps = static_cast<std::uint32_t>(std::strtoul(argv[4], nullptr, 10));
    start.remember_password = true;
    auto value = corvane::start_preferences(start, vantorine::platform::user_secret_protector());
    if (!value) return fail(value.error_text());
    const auto written = corvane::write_settings(*path, *value);
    return written ? 0 : fail(written.error_text());
  }
  if (mode == "churn") {
    // Two contents of about 60 KB that differ everywhere, so a torn file cannot pass as either.
    nlohmann::json first = nlohmann::json::object();
    nlohmann::json second = nlohmann::json::object();
    first["fill"] = std::string(60000, 'a');
    second["fill"] = std::string(60000, 'b');
    std::printf("ready\n");
    std::fflush(stdout);
    for (unsigned long round = 0;; ++round) {
      const auto written = corvane::write_settings(*path, round % 2 == 0 ? first : second);
      if (!written) return fail(written.error_text());
    }
  }
  return fail("usage: settings-tool remember <password> <encoder> <fps> | churn");
}
