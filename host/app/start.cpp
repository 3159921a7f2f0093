#include "app/start.hpp"

#include "app/app_context.hpp"
#include "app/self_test.hpp"
#include "base/durable_file.hpp"
#include "base/identity.hpp"

#include <cstdio>
#include <filesystem>
#include <memory>

namespace kelvor::host {
namespace {

void report(std::string_view text) { std::fprintf(stderr, "%.*s\n", static_cast<int>(text.size()), text.data()); }

// A path as UTF-8 text, on either system.
std::string path_text(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

void print(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

// The self-test: the same start on folders of its own, with no instance guard, ended by its own
// verdict. Its report goes to the standard output and into the program's data folder.
int run_self_test(Backend& backend, const Handover& mine, std::span<const EmbeddedAsset> assets,
                  TransferEngineFactory engines) {
  const auto folder = make_self_test_folder();
  if (!folder) {
    report(failure_text("the self-test could not start: " + folder.error().message));
    return exit_failed;
  }
  auto built = build_on_worker([assets] { return build_app_context(assets); });
  if (!built) {
    report(built.error().message);
    return exit_broken_build;
  }
  const std::string service_url = built.value().service_url;
  IsolatedPlatform isolated(backend.platform(), *folder);
  auto app = std::make_unique<HostApp>(std::move(built.value()), isolated, std::move(engines), true);
  SelfTest& test = *app->self_test();
  const HostApp::Started started = app->start(mine);
  if (started.outcome != HostApp::Outcome::run) {
    test.abort("the program could not start: " + started.failure, SelfTest::Clock::now());
  } else if (auto opened = backend.open_window(*app); !opened) {
    test.abort(opened.error().message, SelfTest::Clock::now());
  } else {
    const Result<void> ran = backend.run_loop();
    test.abort(ran ? "the window was closed before this step ended" : ran.error().message, SelfTest::Clock::now());
  }
  backend.run_pending();
  (void)app->finish();
  backend.close_window();
  std::string text = test.report(service_url);
  const bool passed = test.passed();
  app.reset();
  std::error_code ec;
  std::filesystem::remove_all(*folder, ec);  // the web view may still hold a file: then it stays

  const std::filesystem::path file = backend.platform().data_dir() / std::string(self_test_report_file);
  if (auto written = replace_file(file, text, FileAccess::as_umask); written) {
    text += "report: " + path_text(file) + "\n";
  } else {
    text += "the report could not be written to " + path_text(file) + ": " + written.error().message + "\n";
  }
  print(text);
  return passed ? exit_ok : exit_failed;
}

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
  if (mine.arguments.size() == 1 && mine.arguments[0] == self_test_argument)
    return run_self_test(backend, mine, assets, std::move(engines));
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
