// The operating system's store of small secrets, as the device commands use it: one
// generic credential per target name.
#pragma once

#include "base/result.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace kelvor::host {

struct Credential {
  std::string target;  // "<nickname>.<identifier>"
  std::string user;    // the nickname
  std::string value;   // UTF-8 text; each store encodes it its own way
};

class CredentialStore {
 public:
  virtual ~CredentialStore() = default;
  // Nothing stored is not a failure: it answers an empty optional.
  virtual Result<std::optional<std::string>> read(std::string_view target) = 0;
  // Replaces any credential with the same target name.
  virtual Result<void> write(const Credential& credential) = 0;
  // Deleting what is not there succeeds.
  virtual Result<void> remove(std::string_view target) = 0;
};

}  // namespace kelvor::host
