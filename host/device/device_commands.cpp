/*
 * Three router commands keep one opaque text per nickname in the credential store. Each call
 * checks the nickname, maps it to a store target with device_target and makes one store read,
 * write or remove. register_with wraps each result so that a failure becomes the answer's error
 * and a value becomes its reply.
 */
#include "device/device_commands.hpp"

#include "base/identity.hpp"
#include "device/utf16_blob.hpp"

namespace kelvor::host {

// Accepts 3 to 16 bytes, each a lowercase ASCII letter, digit or underscore: "desk_1" passes, "ab"
// is too short, and "Desk" fails on the capital.
bool is_nickname(std::string_view name) {
  if (name.size() < 3 || name.size() > 16) return false;
  for (char c : name) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return false;
  }
  return true;
}

// Since is_nickname allows no dot, the first dot in a target always ends the nickname.
std::string device_target(std::string_view nickname) {
  std::string target(nickname);
  target += '.';
  target += identity::identifier;
  return target;
}

Result<Json> DeviceCommands::get(std::string_view name) {
  if (!is_nickname(name)) return fail("not a nickname");
  auto stored = store_.read(device_target(name));
  if (!stored) return stored.error();
  // A missing entry is not an error: the answer is JSON null.
  if (!stored->has_value()) return Json(nullptr);
  // Stored data that cannot be decoded is a failure, never text with replacement characters.
  if (!encode_utf16le(**stored)) return fail("the stored credential is not valid UTF-8");
  return Json(**stored);
}

Result<Json> DeviceCommands::set(std::string_view name, std::string_view value) {
  // The size comes first, so an oversized value is refused even under a bad nickname.
  if (value.size() > device_value_limit) return fail("too long");
  if (!is_nickname(name)) return fail("not a nickname");
  auto written = store_.write(Credential{device_target(name), std::string(name), std::string(value)});
  if (!written) return written.error();
  return Json(nullptr);
}

Result<Json> DeviceCommands::remove(std::string_view name) {
  if (!is_nickname(name)) return fail("not a nickname");
  auto removed = store_.remove(device_target(name));
  if (!removed) return removed.error();
  return Json(nullptr);
}

void DeviceCommands::register_with(Router& router) {
  // The error passes through as it is; a value is moved into a Reply.
  const auto answer = [](Result<Json> r) -> Answer {
    if (!r) return r.error();
    return Reply{std::move(r.value())};
  };
  // Each run lambda captures this, so the DeviceCommands must outlive every call the router makes.
  router.add({.name = "device_get",
              .needs_grant = false,
              .text_args = {"name"},
              .run = [this, answer](Call call, Responder respond) {
                respond(answer(get(call.args["name"].get_ref<const std::string&>())));
              }});
  router.add({.name = "device_set",
              .needs_grant = false,
              .text_args = {"name", "value"},
              .run = [this, answer](Call call, Responder respond) {
                respond(answer(set(call.args["name"].get_ref<const std::string&>(),
                                   call.args["value"].get_ref<const std::string&>())));
              }});
  router.add({.name = "device_delete",
              .needs_grant = false,
              .text_args = {"name"},
              .run = [this, answer](Call call, Responder respond) {
                respond(answer(remove(call.args["name"].get_ref<const std::string&>())));
              }});
}

}  // namespace kelvor::host
