// The embedded application context: configuration, asset table, content policy and
// permission set, built once before anything else.
#pragma once

#include "app/assets.hpp"
#include "base/identity.hpp"
#include "base/result.hpp"
#include "bridge/router.hpp"

#include <cstddef>
#include <functional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace kelvor::host {

struct AppContext {
  WindowConfig window;
  AssetTable assets;
  std::string content_policy;
  PermissionSet permissions;
  std::string service_url;
  std::string extra_ca_pem;
};

Result<AppContext> build_app_context(std::span<const EmbeddedAsset> assets);

inline constexpr std::size_t context_stack_size = 8u << 20;
inline constexpr std::string_view thread_failure = "unable to create thread with 8MiB stack";

// Runs `build` on a thread of its own with the given stack and waits for it. Fails with the
// thread failure text when no such thread can be made.
Result<AppContext> build_on_worker(const std::function<Result<AppContext>()>& build,
                                   std::size_t stack_size = context_stack_size);

// The host's start, step by step (the instance guard, the window state, the HTTP bridge, ...),
// in a fixed order; the first step that fails stops the start.
class StartupSteps {
 public:
  void add(std::string name, std::function<Result<void>()> setup);
  Result<void> run_all();
  [[nodiscard]] std::vector<std::string> names() const;

 private:
  std::vector<std::pair<std::string, std::function<Result<void>()>>> steps_;
};

}  // namespace kelvor::host
