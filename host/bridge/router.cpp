/*
 * Holds the named commands and checks each call on caller identity, window grant and required
 * arguments before running its handler. admit makes every decision and dispatch only runs what
 * admit lets through. A refused call is answered with the refusal, and no handler sees it.
 * main_window_permissions lists what the main window may call among commands that need a grant.
 */
#include "bridge/router.hpp"

#include "base/identity.hpp"

namespace kelvor::host {

bool PermissionSet::allows(const Caller& caller, std::string_view command) const {
  // Window, origin and grant must all match. contains takes the string_view without building a
  // string because the set's comparator is std::less<>.
  return caller.window == window && caller.origin == origin && granted.contains(command);
}

// A command that needs a grant and is missing from this list is refused to the main window; names
// here must match registered names exactly.
PermissionSet main_window_permissions() {
  return PermissionSet{
      .window = std::string(main_window.label),
      .origin = std::string(app_origin),
      .granted =
          {
              // HTTP bridge; each request is also held to the service's scope.
              "http_open",
              "http_send",
              "http_read_body",
              "http_cancel_request",
              "http_cancel_body",
              // Updater.
              "updater_check",
              "updater_download",
              "updater_install",
              "updater_download_and_install",
              // Process service: restart only, never exit.
              "process_restart",
              // Saving a file the page made, through the save dialog.
              "file_save",
              // Window-state memory.
              "window_state_save",
              "window_state_restore",
              "window_state_filename",
              // Core read-only queries and resource closing.
              "app_name",
              "app_version",
              "app_identifier",
              "window_size",
              "window_position",
              "window_state",
              "window_title",
              "window_theme",
              "resource_close",
          },
  };
}

Router::Router(std::string app_origin, PermissionSet permissions)
    : app_origin_(std::move(app_origin)), permissions_(std::move(permissions)) {}

void Router::add(Command command) {
  // The name is copied before the move because the evaluation order of the two arguments is
  // unspecified. A second add with the same name replaces the first.
  std::string name = command.name;
  commands_.insert_or_assign(std::move(name), std::move(command));
}

bool Router::has(std::string_view name) const { return commands_.find(name) != commands_.end(); }

Result<void> Router::admit(const Call& call) const {
  const Caller& caller = call.caller;
  // Who is calling comes first: only our own bridge script, in the top frame of the app's
  // own origin, may reach anything at all.
  if (!caller.trusted || !caller.top_frame || caller.origin != app_origin_) {
    return fail("command " + call.command + " refused: not called from the app's own page");
  }
  // The command is looked up only after the caller check, so a caller that fails that check gets
  // the same refusal whether or not the command exists.
  const auto found = commands_.find(call.command);
  if (found == commands_.end()) return fail("unknown command " + call.command);
  const Command& command = found->second;
  // Commands with needs_grant false skip this check.
  if (command.needs_grant && !permissions_.allows(caller, command.name)) {
    return fail("command " + call.command + " is not granted to this window");
  }
  // Only a command that declares required arguments insists on an object. Extra keys are never
  // checked, and a command that declares none accepts bytes or any JSON.
  if (!command.text_args.empty() || !command.number_args.empty()) {
    if (call.has_body || !call.args.is_object())
      return fail("command " + call.command + " takes a JSON object of arguments");
  }
  for (const std::string& arg : command.text_args) {
    const auto it = call.args.find(arg);
    if (it == call.args.end()) return fail("missing argument " + arg + " of command " + call.command);
    if (!it->is_string()) return fail("argument " + arg + " of command " + call.command + " is not text");
  }
  for (const std::string& arg : command.number_args) {
    const auto it = call.args.find(arg);
    if (it == call.args.end()) return fail("missing argument " + arg + " of command " + call.command);
    if (!it->is_number_integer()) return fail("argument " + arg + " of command " + call.command + " is not a number");
  }
  return {};
}

void Router::dispatch(Call call, const Responder& respond) const {
  if (auto admitted = admit(call); !admitted) {
    respond(admitted.error());
    return;
  }
  // find cannot miss here, because admit has just found this name in the same const map.
  const Command& command = commands_.find(call.command)->second;
  command.run(std::move(call), respond);
}

}  // namespace kelvor::host
