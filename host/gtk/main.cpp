// The program on GTK 3 + WebKitGTK 4.1: the backend's glue for the one start routine.
#include "app/start.hpp"
#include "app/web_engine_env.hpp"
#include "http/transfer.hpp"
#include "main_window.hpp"
#include "platform.hpp"

#include <glib-unix.h>

#include <kelvor/config.hpp>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>

namespace kelvor::host::gtk {
namespace {

class GtkBackend final : public Backend {
 public:
  GtkBackend(int argc, char** argv) : argc_(argc), argv_(argv), platform_(argv) {}

  Platform& platform() override { return platform_; }

  Result<void> open_window(HostApp& app) override {
    if (!gtk_init_check(&argc_, &argv_)) return fail("cannot open the display");
    const bool automation = kelvor::config::automation && argc_ > 1 && std::string_view(argv_[1]) == "--automation";
    window_ = std::make_unique<GtkMainWindow>(app, automation);
    // A self-test holds no instance guard: the running instance keeps its socket.
    if (!app.self_test()) platform_.instance().listen([&app](const Handover& theirs) { app.another_start(theirs); });
    window_->create(app.data_dir());
    // A polite stop (logout, kill) closes the window as the staff member would.
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
      signal_sources_.push_back(g_unix_signal_add(
          sig,
          +[](gpointer data) noexcept -> gboolean {
            static_cast<GtkMainWindow*>(data)->close_now();
            return G_SOURCE_CONTINUE;
          },
          window_.get()));
    }
    window_->show();
    return {};
  }

  Result<void> run_loop() override {
    gtk_main();
    return {};
  }

  void run_pending() override { platform_.main_queue().run_pending(); }

  void close_window() override {
    for (unsigned source : signal_sources_) g_source_remove(source);
    signal_sources_.clear();
    window_.reset();
  }

 private:
  int argc_;
  char** argv_;
  GtkPlatform platform_;
  std::unique_ptr<GtkMainWindow> window_;
  std::vector<unsigned> signal_sources_;
};

}  // namespace
}  // namespace kelvor::host::gtk

int main(int argc, char** argv) {
  using namespace kelvor::host;
  // The web engine's processes start from this environment. Their allocator would otherwise
  // keep a freed top of its heap once it has seen large blocks come and go, about 4 MiB of the
  // page's process after sign-in; a fixed threshold hands it back. Set before any thread runs,
  // and not over a value the user chose.
  setenv("MALLOC_TRIM_THRESHOLD_", "131072", 0);
  // Nor may anyone open an inspector into the page from the environment of a build without automation.
  for (const auto& name : clear_web_engine_inspection(WebEngineKind::webkitgtk, kelvor::config::automation))
    std::fprintf(stderr, "kelvor-manager: %s is ignored: this build is not inspectable\n", name.c_str());
  Handover mine;
  std::error_code ec;
  mine.working_directory = std::filesystem::current_path(ec).string();
  for (int i = 1; i < argc; ++i) mine.arguments.emplace_back(argv[i]);
  gtk::GtkBackend backend(argc, argv);
  return run_program(backend, mine, embedded_assets(), make_transfer_engine);
}
