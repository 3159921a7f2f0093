/*
 * Keeps each credential as one Secret Service item found by two string attributes: the program's
 * identifier as service and a nickname. Reads and removals get the nickname by stripping the
 * identifier suffix from the target name, while writes use the credential's user as nickname and
 * its target as the item's label. Values travel as binary secrets.
 */
#include "secret_store.hpp"

#include "base/identity.hpp"
#include "gobject.hpp"

#include <libsecret/secret.h>

#include <string>

namespace kelvor::host::gtk {
namespace {

const SecretSchema* schema() {
  // Built once, on the first call, and shared by every lookup, store and clear.
  static const SecretSchema s = [] {
    SecretSchema schema{};
    schema.name = "zare.didozazod.ozivude.Device";
    schema.flags = SECRET_SCHEMA_NONE;
    // The remaining attribute entries stay zeroed, which ends the list for libsecret.
    schema.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
    schema.attributes[1] = {"nickname", SECRET_SCHEMA_ATTRIBUTE_STRING};
    return schema;
  }();
  return &s;
}

// Items are found by the service and the nickname, which the target name is made of.
Result<std::string> nickname_of(std::string_view target) {
  const std::string suffix = "." + std::string(identity::identifier);
  // The target must end with the suffix and be longer than it: with identifier app, alice.app
  // gives alice, while .app alone or alice is refused.
  if (target.size() <= suffix.size() || !target.ends_with(suffix)) return fail("not a target name of this program");
  return std::string(target.substr(0, target.size() - suffix.size()));
}

std::string describe(const ErrorSlot& error) { return std::string("Secret Service: ") + error.message(); }

}  // namespace

Result<std::optional<std::string>> SecretStore::read(std::string_view target) {
  auto nickname = nickname_of(target);
  if (!nickname) return nickname.error();
  const std::string service(identity::identifier);
  ErrorSlot error;
  // Binary, so that the stored text comes back byte for byte.
  SecretValue* secret = secret_password_lookup_binary_sync(schema(), nullptr, error.out(), "service", service.c_str(),
                                                           "nickname", nickname->c_str(), nullptr);
  if (error) return fail(describe(error));
  // No item and no error is not a failure: it answers with an empty optional.
  if (!secret) return std::optional<std::string>{};
  gsize length = 0;
  const gchar* data = secret_value_get(secret, &length);
  std::string value(data, length);
  secret_value_unref(secret);
  return std::optional<std::string>{std::move(value)};
}

Result<void> SecretStore::write(const Credential& credential) {
  const std::string service(identity::identifier);
  ErrorSlot error;
  SecretValue* secret =
      secret_value_new(credential.value.data(), static_cast<gssize>(credential.value.size()), "text/plain");
  const gboolean stored = secret_password_store_binary_sync(
      schema(), SECRET_COLLECTION_DEFAULT, credential.target.c_str(), secret, nullptr, error.out(), "service",
      service.c_str(), "nickname", credential.user.c_str(), nullptr);
  secret_value_unref(secret);
  // A FALSE without an error still fails, with only the "Secret Service: " prefix as its message.
  if (error || !stored) return fail(describe(error));
  return {};
}

Result<void> SecretStore::remove(std::string_view target) {
  auto nickname = nickname_of(target);
  if (!nickname) return nickname.error();
  const std::string service(identity::identifier);
  ErrorSlot error;
  // FALSE without an error means there was nothing to delete, which is success.
  secret_password_clear_sync(schema(), nullptr, error.out(), "service", service.c_str(), "nickname", nickname->c_str(),
                             nullptr);
  if (error) return fail(describe(error));
  return {};
}

}  // namespace kelvor::host::gtk
