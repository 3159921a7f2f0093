// The credential store on Windows: the Credential Manager, one generic credential per
// nickname, its blob the value as UTF-16 little-endian without a terminator.
#pragma once

#include "device/credential_store.hpp"

namespace kelvor::host::win32 {

class SecretStore final : public CredentialStore {
 public:
  Result<std::optional<std::string>> read(std::string_view target) override;
  Result<void> write(const Credential& credential) override;
  Result<void> remove(std::string_view target) override;
};

}  // namespace kelvor::host::win32
