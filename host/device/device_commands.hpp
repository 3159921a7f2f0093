// device_get, device_set and device_delete: opaque text kept per nickname in the
// credential store. Each runs to completion with one store operation.
#pragma once

#include "bridge/router.hpp"
#include "device/credential_store.hpp"

#include <cstddef>
#include <string>
#include <string_view>

namespace kelvor::host {

inline constexpr std::size_t device_value_limit = 512;  // bytes of UTF-8

bool is_nickname(std::string_view name);
std::string device_target(std::string_view nickname);

class DeviceCommands {
 public:
  explicit DeviceCommands(CredentialStore& store) : store_(store) {}

  Result<Json> get(std::string_view name);
  Result<Json> set(std::string_view name, std::string_view value);
  Result<Json> remove(std::string_view name);

  // Registers the three commands; they need no grant, only the caller check.
  void register_with(Router& router);

 private:
  CredentialStore& store_;
};

}  // namespace kelvor::host
