#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/child_process.h"

namespace corvane::testing {

// A fresh temporary folder, removed with everything in it when dropped.
class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Writes `bytes` to `path` (creating it), replacing what was there.
void write_file(const std::filesystem::path& path, const std::string& bytes);
std::string read_file(const std::filesystem::path& path);

// The test CA of this build (CORVANE_TEST_UPDATE_CA) and the update host name it serves.
std::filesystem::path test_ca_certificate();
std::string test_update_host();

struct ServerCertificate {
  std::filesystem::path certificate;
  std::filesystem::path key;
};

// A new certificate authority made now (one the update client does not know).
ServerCertificate make_certificate_authority(const std::filesystem::path& folder);
// A server certificate for `host`, signed by `authority`.
ServerCertificate issue_server_certificate(const ServerCertificate& authority,
                                           const std::string& host,
                                           const std::filesystem::path& folder);
// The certificate of the build's test CA with its key (beside it as ca.key).
ServerCertificate build_test_authority();

// The installer an update manifest names: its address, SHA-256 (hex) and size in bytes.
struct ManifestInstaller {
  std::string url;
  std::string sha256;
  std::uint64_t bytes = 0;
};
// `file` served at `url`, with its real digest and size.
ManifestInstaller installer_at(const std::string& url, const std::filesystem::path& file);

// Where this build's update manifest is asked for (its platform and variant).
inline constexpr const char* kManifestPath = "/updates/windows-x64/gpu-nv12-v1-fmp4-no-jpeg.json";
// A well-formed manifest for this build's platform, channel and variant that offers `version`.
nlohmann::json update_manifest(const std::string& version, const ManifestInstaller& installer);

// The node HTTPS server of tests/updater/update_server.mjs on 127.0.0.1:443, serving `routes`
// (see the script) with `certificate`. Needs the test namespace (in-test-namespace.sh).
class UpdateTestServer {
 public:
  UpdateTestServer(const nlohmann::json& routes, const ServerCertificate& certificate);
  bool listening() const { return listening_; }
  // "https://{update host}{path}".
  static std::string url(const std::string& path);
  // Every request seen so far: {method, url, headers: [[name, value], ...]}.
  std::vector<nlohmann::json> requests() const;

 private:
  TempFolder folder_;
  std::unique_ptr<vantorine::testing::ChildProcess> node_;
  bool listening_ = false;
};

}  // namespace corvane::testing
