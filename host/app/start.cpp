#include "app/start.hpp"

#include "app/app_context.hpp"
#include "base/identity.hpp"

#include <cstdio>
#include <memory>

namespace kelvor::host {
namespace {

void report(std::string_view text) { std::fprintf(stderr, "%.*s\n", static_cast<int>(text.size()), text.data()); }

}  // namespace

std::string failure_text(std::string_view why) {
  return "error while running " + std::string(identity::product_name) + ": " + std::string(why);
}

int run_program(Backend& backend, const Handover& mine, std::span<const EmbeddedAsset> assets,
                TransferEngineFactory engines) {
  // Which version this copy is, without a window: what the installers' checks ask.
  if (mine.arguments.size() == 1 && mine.arguments[0] == "--version") {
    std::printf("%.*s %.*s\n", static_cast<int>(identity::product_name.size()), identity::product_name.data(),
                static_cast<int>(identity::version.size()), identity::version.data());
    return exit_ok;
  }
  // 1. The embedded application context, first, on a worker with a large stack.
  auto built = build_on_worker([assets] { return build_app_context(assets); });
  if (!built) {
    report(built.error().message);
    return exit_broken_build;
  }
  auto app = std::make_unique<HostApp>(std::move(built.value()), backend.platform(), std::move(engines));

  // 2. The services, in order.
  const HostApp::Started started = app->start(mine);
  if (started.outcome == HostApp::Outcome::ended_quietly) return exit_ok;
  if (started.outcome == HostApp::Outcome::failed) {
    report(failure_text(started.failure));
    return exit_failed;
  }

  // 3. The window.
  if (auto opened = backend.open_window(*app); !opened) {
    backend.close_window();
    report(failure_text(opened.error().message));
    return exit_failed;
  }
  const Result<void> ran = backend.run_loop();

  // 4. The way out. The bridge stopped as the window went; what it answered since, or let go
  // of, is still queued for this thread. Then the window state, written whole or not at all.
  backend.run_pending();
  if (auto finished = app->finish(); !finished) report(finished.error().message);
  const bool restart = app->restart_requested();
  backend.close_window();
  app.reset();
  if (!ran) {
    report(failure_text(ran.error().message));
    return exit_failed;
  }
  if (restart) backend.platform().restart();
  return exit_ok;
}

}  // namespace kelvor::host
