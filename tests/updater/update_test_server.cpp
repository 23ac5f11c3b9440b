/*
 * Test support for the updater. It offers a temporary folder deleted with its contents, whole-file
 * reads and writes, manifest builders, and certificates made by running the openssl command line.
 * It also runs a local HTTPS server as a node child process. The server reads its routes from a
 * JSON file in its own temporary folder and appends each request it sees as one JSON line to
 * requests.log, which requests() parses back.
 */
#include "update_test_server.h"

#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>

#include "support/sha256_hex.h"
#include "support/test_paths.h"

namespace corvane::testing {
namespace {

// Single quotes make the shell pass a path with spaces as one word.
std::string quoted(const std::filesystem::path& path) {
  return "'" + path.string() + "'";
}

bool run(const std::string& command) {
  // Output is thrown away; success means only that the command returned 0.
  return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

}  // namespace

TempFolder::TempFolder() {
  // mkdtemp fills in the XXXXXX in place in the writable buffer. On failure path_ stays empty, and
  // the destructor then removes nothing.
  std::string pattern = (std::filesystem::temp_directory_path() / "corvane-update-XXXXXX").string();
  if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
}

TempFolder::~TempFolder() {
  std::error_code ignored;
  // The error_code overload keeps the destructor from throwing.
  if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
}

void write_file(const std::filesystem::path& path, const std::string& bytes) {
  // Binary and truncating, so the file holds exactly these bytes afterwards.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// A missing file gives an empty string.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

ManifestInstaller installer_at(const std::string& url, const std::filesystem::path& file) {
  const std::string bytes = read_file(file);
  // The digest and size come from the file's actual bytes, so the manifest matches what the server
  // sends.
  return {url, vantorine::testing::sha256_hex(bytes), bytes.size()};
}

nlohmann::json update_manifest(const std::string& version, const ManifestInstaller& installer) {
  return nlohmann::json{
      {"schemaVersion", 1},
      {"product", "Corvane"},
      {"platform", "windows-x64"},
      {"channel", "experimental"},
      {"variant", "gpu-nv12-v1-fmp4-no-jpeg"},
      {"version", version},
      {"installer",
       {{"url", installer.url}, {"sha256", installer.sha256}, {"bytes", installer.bytes}}}};
}

std::filesystem::path test_ca_certificate() {
  return CORVANE_TEST_UPDATE_CA;
}

std::string test_update_host() {
  return CORVANE_TEST_UPDATE_HOST;
}

ServerCertificate make_certificate_authority(const std::filesystem::path& folder) {
  // A self-signed certificate authority separate from the configured test one, valid for 30 days
  // and allowed to sign certificates.
  ServerCertificate authority{folder / "other-ca.pem", folder / "other-ca.key"};
  run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout " +
      quoted(authority.key) + " -out " + quoted(authority.certificate) +
      " -days 30 -subj '/CN=Unknown Test CA' -addext basicConstraints=critical,CA:TRUE"
      " -addext keyUsage=critical,keyCertSign,cRLSign");
  return authority;
}

ServerCertificate issue_server_certificate(const ServerCertificate& authority,
                                           const std::string& host,
                                           const std::filesystem::path& folder) {
  ServerCertificate server{folder / "server.pem", folder / "server.key"};
  const auto request = folder / "server.csr";
  const auto extensions = folder / "server.ext";
  // The subject alternative name carries the host, so name checking can match it; serverAuth
  // limits the certificate to server use.
  write_file(extensions, "subjectAltName=DNS:" + host +
                             "\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n");
  run("openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout " +
      quoted(server.key) + " -out " + quoted(request) + " -subj '/CN=" + host + "'");
  // OR-ing in 1 makes the random serial odd and therefore nonzero.
  const auto serial = std::to_string(std::random_device{}() | 1u);
  run("openssl x509 -req -in " + quoted(request) + " -CA " + quoted(authority.certificate) +
      " -CAkey " + quoted(authority.key) + " -set_serial " + serial + " -days 30 -out " +
      quoted(server.certificate) + " -extfile " + quoted(extensions));
  return server;
}

ServerCertificate build_test_authority() {
  std::filesystem::path certificate = test_ca_certificate();
  std::filesystem::path key = certificate;
  // The key is expected beside the certificate, with the same name and a .key extension.
  key.replace_extension(".key");
  return {certificate, key};
}

UpdateTestServer::UpdateTestServer(const nlohmann::json& routes,
                                   const ServerCertificate& certificate) {
  const auto routes_file = folder_.path() / "routes.json";
  write_file(routes_file, routes.dump());
  node_ = std::make_unique<vantorine::testing::ChildProcess>(
      "/usr/bin/node",
      std::vector<std::string>{vantorine::testing::source_path("tests/updater/update_server.mjs"),
                               certificate.certificate.string(), certificate.key.string(),
                               routes_file.string(), (folder_.path() / "requests.log").string()});
  // True only when the server's first line, read within 20 seconds, is exactly "listening".
  listening_ =
      node_->read_line(std::chrono::seconds(20)) == std::optional<std::string>("listening");
}

std::string UpdateTestServer::url(const std::string& path) {
  // No port is given, so the address means 443 on the test host.
  return "https://" + test_update_host() + path;
}

std::vector<nlohmann::json> UpdateTestServer::requests() const {
  std::vector<nlohmann::json> seen;
  std::istringstream lines(read_file(folder_.path() / "requests.log"));
  for (std::string line; std::getline(lines, line);) {
    // Blank lines are skipped; every other line must be valid JSON.
    if (!line.empty()) seen.push_back(nlohmann::json::parse(line));
  }
  return seen;
}

}  // namespace corvane::testing
