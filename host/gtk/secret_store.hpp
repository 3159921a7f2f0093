// The credential store on Linux: the Secret Service through libsecret, one item per
// nickname, labelled with the credential's target name.
#pragma once

#include "device/credential_store.hpp"

namespace kelvor::host::gtk {

class SecretStore final : public CredentialStore {
 public:
  Result<std::optional<std::string>> read(std::string_view target) override;
  Result<void> write(const Credential& credential) override;
  Result<void> remove(std::string_view target) override;
};

}  // namespace kelvor::host::gtk
