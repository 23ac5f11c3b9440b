// The user's secret protector on Linux: AES-256-GCM under a per-user key file.
//
// Protected bytes: version byte 0x01, a 12-byte random nonce, the ciphertext, the 16-byte tag;
// the additional data is "Corvane access password". The key (32 random bytes) lives in
// ${XDG_CONFIG_HOME:-$HOME/.config}/corvane/secret.key, outside the settings folder, so that a
// copied settings folder is useless without it. The key file must be a regular file of exactly 32
// bytes that belongs to the user and that neither group nor others may read; its folder must
// belong to the user and be writable by nobody else. Anything else is refused, never repaired:
// protection then fails and unprotection gives nothing.

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "common/secure_zero.h"
#include "platform/environment.h"
#include "platform/secret_protector.h"

namespace vantorine::platform {
namespace {

constexpr std::uint8_t kBlobVersion = 0x01;
constexpr std::size_t kKeyBytes = 32;
constexpr std::size_t kNonceBytes = 12;
constexpr std::size_t kTagBytes = 16;
constexpr std::string_view kAdditionalData = "Corvane access password";

// The key, wiped when it goes.
class Key {
 public:
  Key() = default;
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;
  ~Key() { secure_zero(bytes.data(), bytes.size()); }
  std::array<std::uint8_t, kKeyBytes> bytes{};
};

// The folders are paths: taken as the system stores them, any bytes; only an absolute one counts.
std::optional<std::string> key_folder(const Environment& environment) {
  if (auto config = environment.raw_variable("XDG_CONFIG_HOME");
      config && config->starts_with('/')) {
    return *config + "/corvane";
  }
  auto home = environment.raw_variable("HOME");
  if (!home || !home->starts_with('/')) return std::nullopt;
  return *home + "/.config/corvane";
}

bool folder_is_private(const std::string& folder) {
  struct stat info {};
  return lstat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == geteuid() &&
         (info.st_mode & 022) == 0;
}

// Creates the folder (and its missing parents) with mode 0700.
bool make_folder(const std::string& folder) {
  for (std::size_t slash = folder.find('/', 1);; slash = folder.find('/', slash + 1)) {
    const std::string prefix = folder.substr(0, slash);
    if (mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST) return false;
    if (slash == std::string::npos) break;
  }
  return folder_is_private(folder);
}

bool read_all(int descriptor, std::uint8_t* data, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t got = read(descriptor, data + done, size - done);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    done += static_cast<std::size_t>(got);
  }
  return true;
}

bool write_all(int descriptor, const std::uint8_t* data, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t put = write(descriptor, data + done, size - done);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    done += static_cast<std::size_t>(put);
  }
  return true;
}

enum class KeyLoad { Loaded, Missing, Refused };

KeyLoad load_key(const std::string& path, Key& key) {
  const int descriptor = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (descriptor < 0) return errno == ENOENT ? KeyLoad::Missing : KeyLoad::Refused;
  struct stat info {};
  std::uint8_t extra = 0;
  const bool ok =
      fstat(descriptor, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == geteuid() &&
      (info.st_mode & 077) == 0 && info.st_size == static_cast<off_t>(kKeyBytes) &&
      read_all(descriptor, key.bytes.data(), kKeyBytes) && read(descriptor, &extra, 1) == 0;
  close(descriptor);
  if (!ok) secure_zero(key.bytes.data(), key.bytes.size());
  return ok ? KeyLoad::Loaded : KeyLoad::Refused;
}

// Makes a new key file without ever showing a partly written one: the key goes into a fresh
// file of its own (O_EXCL, O_NOFOLLOW, 0600), reaches the disk, and is then linked under the
// key's name, which fails when another process made the key first (then that key is used).
KeyLoad create_key(const std::string& folder, const std::string& path, Key& key) {
  if (!make_folder(folder)) return KeyLoad::Refused;
  if (RAND_bytes(key.bytes.data(), static_cast<int>(kKeyBytes)) != 1) return KeyLoad::Refused;
  std::array<std::uint8_t, 8> tag{};
  if (RAND_bytes(tag.data(), static_cast<int>(tag.size())) != 1) return KeyLoad::Refused;
  std::string temporary = path + ".new-";
  for (const std::uint8_t byte : tag) {
    temporary.push_back("0123456789abcdef"[byte >> 4]);
    temporary.push_back("0123456789abcdef"[byte & 15]);
  }
  const int descriptor =
      open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (descriptor < 0) return KeyLoad::Refused;
  const bool written = write_all(descriptor, key.bytes.data(), kKeyBytes) && fsync(descriptor) == 0;
  close(descriptor);
  const bool linked = written && link(temporary.c_str(), path.c_str()) == 0;
  const int link_error = errno;
  unlink(temporary.c_str());
  secure_zero(key.bytes.data(), key.bytes.size());
  if (!written) return KeyLoad::Refused;
  if (!linked && link_error != EEXIST) return KeyLoad::Refused;
  return load_key(path, key);
}

// The user's key; `create` makes one when there is none yet (only protection does; a missing key
// can unprotect nothing).
bool user_key(bool create, Key& key) {
  const std::optional<std::string> folder = key_folder(system_environment());
  if (!folder) return false;
  const std::string path = *folder + "/secret.key";
  switch (load_key(path, key)) {
    case KeyLoad::Loaded:
      return folder_is_private(*folder);
    case KeyLoad::Refused:
      return false;
    case KeyLoad::Missing:
      break;
  }
  return create && create_key(*folder, path, key) == KeyLoad::Loaded;
}

struct CipherContext {
  CipherContext() : context(EVP_CIPHER_CTX_new()) {}
  CipherContext(const CipherContext&) = delete;
  CipherContext& operator=(const CipherContext&) = delete;
  ~CipherContext() { EVP_CIPHER_CTX_free(context); }
  EVP_CIPHER_CTX* context;
};

int as_int(std::size_t size) {
  return static_cast<int>(size);
}

class AesGcmSecretProtector final : public SecretProtector {
 public:
  Result<std::vector<std::uint8_t>> protect(std::span<const std::uint8_t> plaintext) override {
    if (plaintext.size() > (1u << 20)) return make_error("secret too large");
    Key key;
    if (!user_key(true, key)) return make_error("user key unavailable");
    std::vector<std::uint8_t> blob(1 + kNonceBytes + plaintext.size() + kTagBytes);
    blob[0] = kBlobVersion;
    std::uint8_t* nonce = blob.data() + 1;
    std::uint8_t* ciphertext = nonce + kNonceBytes;
    std::uint8_t* tag = ciphertext + plaintext.size();
    if (RAND_bytes(nonce, as_int(kNonceBytes)) != 1) return make_error("no random nonce");
    CipherContext cipher;
    int length = 0;
    int final_length = 0;
    const bool ok =
        cipher.context != nullptr &&
        EVP_EncryptInit_ex(cipher.context, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
        EVP_CIPHER_CTX_ctrl(cipher.context, EVP_CTRL_GCM_SET_IVLEN, as_int(kNonceBytes), nullptr) ==
            1 &&
        EVP_EncryptInit_ex(cipher.context, nullptr, nullptr, key.bytes.data(), nonce) == 1 &&
        EVP_EncryptUpdate(cipher.context, nullptr, &length,
                          reinterpret_cast<const std::uint8_t*>(kAdditionalData.data()),
                          as_int(kAdditionalData.size())) == 1 &&
        EVP_EncryptUpdate(cipher.context, ciphertext, &length, plaintext.data(),
                          as_int(plaintext.size())) == 1 &&
        EVP_EncryptFinal_ex(cipher.context, ciphertext + length, &final_length) == 1 &&
        EVP_CIPHER_CTX_ctrl(cipher.context, EVP_CTRL_GCM_GET_TAG, as_int(kTagBytes), tag) == 1;
    if (!ok) return make_error("encryption failed");
    return blob;
  }

  Result<SecretBytes> unprotect(std::span<const std::uint8_t> blob) override {
    if (blob.size() < 1 + kNonceBytes + kTagBytes || blob[0] != kBlobVersion) {
      return make_error("not protected bytes");
    }
    Key key;
    if (!user_key(false, key)) return make_error("user key unavailable");
    const std::uint8_t* nonce = blob.data() + 1;
    const std::size_t ciphertext_size = blob.size() - 1 - kNonceBytes - kTagBytes;
    const std::uint8_t* ciphertext = nonce + kNonceBytes;
    std::array<std::uint8_t, kTagBytes> tag{};
    std::memcpy(tag.data(), ciphertext + ciphertext_size, kTagBytes);
    // One spare byte, so that an empty plaintext still has a buffer to point at.
    SecretBytes plaintext(ciphertext_size + 1);
    CipherContext cipher;
    int length = 0;
    int final_length = 0;
    const bool ok =
        cipher.context != nullptr &&
        EVP_DecryptInit_ex(cipher.context, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
        EVP_CIPHER_CTX_ctrl(cipher.context, EVP_CTRL_GCM_SET_IVLEN, as_int(kNonceBytes), nullptr) ==
            1 &&
        EVP_DecryptInit_ex(cipher.context, nullptr, nullptr, key.bytes.data(), nonce) == 1 &&
        EVP_DecryptUpdate(cipher.context, nullptr, &length,
                          reinterpret_cast<const std::uint8_t*>(kAdditionalData.data()),
                          as_int(kAdditionalData.size())) == 1 &&
        EVP_DecryptUpdate(cipher.context, plaintext.data(), &length, ciphertext,
                          as_int(ciphertext_size)) == 1 &&
        EVP_CIPHER_CTX_ctrl(cipher.context, EVP_CTRL_GCM_SET_TAG, as_int(kTagBytes), tag.data()) ==
            1 &&
        EVP_DecryptFinal_ex(cipher.context, plaintext.data() + length, &final_length) == 1;
    if (!ok) return make_error("decryption failed");
    plaintext.resize(ciphertext_size);
    return plaintext;
  }
};

}  // namespace

SecretProtector& user_secret_protector() {
  static AesGcmSecretProtector protector;
  return protector;
}

}  // namespace vantorine::platform
