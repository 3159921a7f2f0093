// The command bridge's native end: every call names a command, and passes the caller check
// (origin, frame, window grant) and the argument check before its handler runs.
#pragma once

#include "base/result.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace kelvor::host {

using Json = nlohmann::json;
using Bytes = std::vector<std::uint8_t>;

// What a command answers: a JSON value, or raw bytes (a chunk of an HTTP reply body).
using Reply = std::variant<Json, Bytes>;
using Answer = Result<Reply>;

// Called exactly once per call, on any thread; the backend carries the answer to the page.
using Responder = std::function<void(Answer)>;

struct Caller {
  std::string window;  // label of the calling window
  std::string origin;  // origin of the calling document, as the web view reports it
  bool top_frame = false;
  bool trusted = false;  // the call carried the bridge script's secret (so: our injected script)
};

struct Call {
  Caller caller;
  std::string command;
  Json args = Json::object();  // a JSON object, unless the call carried bytes
  Bytes body;                  // raw bytes, when the call carried them
  bool has_body = false;
  std::map<std::string, std::string> headers;  // extra headers of the call, names lower case
};

// Operations a window may be granted. Commands of the program's own need no grant.
struct PermissionSet {
  std::string window;
  std::string origin;
  std::set<std::string, std::less<>> granted;

  [[nodiscard]] bool allows(const Caller& caller, std::string_view command) const;
};

PermissionSet main_window_permissions();

struct Command {
  std::string name;
  bool needs_grant = true;
  std::vector<std::string> text_args;    // required arguments that must be text
  std::vector<std::string> number_args;  // required arguments that must be numbers
  std::function<void(Call, Responder)> run;
};

class Router {
 public:
  Router(std::string app_origin, PermissionSet permissions);

  void add(Command command);
  [[nodiscard]] bool has(std::string_view name) const;

  // Checks the call and runs it; a refusal answers at once and nothing runs.
  void dispatch(Call call, const Responder& respond) const;

  // The refusal a call gets before anything runs, if any.
  [[nodiscard]] Result<void> admit(const Call& call) const;

 private:
  std::string app_origin_;
  PermissionSet permissions_;
  std::map<std::string, Command, std::less<>> commands_;
};

}  // namespace kelvor::host
