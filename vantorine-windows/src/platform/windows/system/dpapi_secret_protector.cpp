// The user's secret protector on Windows: the system's data protection for the current user
// (CryptProtectData), which ties the protected bytes to this Windows account on this machine.

#include <windows.h>

// Needs windows.h first.
#include <dpapi.h>

#include <limits>

#include "common/secure_zero.h"
#include "platform/secret_protector.h"
#include "platform/system_error_text.h"

namespace vantorine::platform {
namespace {

// The description stored inside the protected bytes; Windows shows it should it ever ask.
constexpr const wchar_t* kDescription = L"Corvane access password";

// The system's output buffer, released with LocalFree; a plaintext is wiped first.
class SystemBlob {
 public:
  SystemBlob() = default;
  SystemBlob(const SystemBlob&) = delete;
  SystemBlob& operator=(const SystemBlob&) = delete;
  ~SystemBlob() {
    if (blob.pbData == nullptr) return;
    if (wipe) secure_zero(blob.pbData, blob.cbData);
    ::LocalFree(blob.pbData);
  }

  DATA_BLOB blob{};
  bool wipe = false;
};

DATA_BLOB input_blob(std::span<const std::uint8_t> bytes) {
  // The system reads the input only; an empty input still needs a valid pointer.
  static BYTE empty = 0;
  DATA_BLOB blob{};
  blob.cbData = static_cast<DWORD>(bytes.size());
  blob.pbData = bytes.empty() ? &empty : const_cast<BYTE*>(bytes.data());
  return blob;
}

class DpapiSecretProtector final : public SecretProtector {
 public:
  Result<std::vector<std::uint8_t>> protect(std::span<const std::uint8_t> plaintext) override {
    if (plaintext.size() > std::numeric_limits<DWORD>::max()) return make_error("secret too large");
    DATA_BLOB input = input_blob(plaintext);
    SystemBlob output;
    if (!::CryptProtectData(&input, kDescription, nullptr, nullptr, nullptr,
                            CRYPTPROTECT_UI_FORBIDDEN, &output.blob)) {
      return make_error(last_system_error_text());
    }
    return std::vector<std::uint8_t>(output.blob.pbData, output.blob.pbData + output.blob.cbData);
  }

  Result<SecretBytes> unprotect(std::span<const std::uint8_t> protected_bytes) override {
    if (protected_bytes.size() > std::numeric_limits<DWORD>::max()) {
      return make_error("not protected bytes");
    }
    DATA_BLOB input = input_blob(protected_bytes);
    SystemBlob output;
    output.wipe = true;
    if (!::CryptUnprotectData(&input, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN,
                              &output.blob)) {
      return make_error(last_system_error_text());
    }
    return SecretBytes(output.blob.pbData, output.blob.pbData + output.blob.cbData);
  }
};

}  // namespace

SecretProtector& user_secret_protector() {
  static DpapiSecretProtector protector;
  return protector;
}

}  // namespace vantorine::platform
