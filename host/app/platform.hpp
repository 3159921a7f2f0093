// The two narrow interfaces a backend implements for the core: the platform (folders, the
// credential store, the instance guard, the main thread, installers, restarting) and the main
// window (its facts, the screens, bringing it forward, closing it). Everything else is the
// core's: a backend translates between its toolkit and these calls.
#pragma once

#include "app/handover.hpp"
#include "base/result.hpp"
#include "device/credential_store.hpp"
#include "http/transfer.hpp"
#include "updater/updater.hpp"
#include "window/window_state.hpp"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kelvor::host {

enum class InstanceRole { first, handed_over, gave_up };

class Platform {
 public:
  virtual ~Platform() = default;
  // Per-user folders named by the identifier: roaming (window state) and local (web-view
  // profile, cookies).
  [[nodiscard]] virtual std::filesystem::path config_dir() const = 0;
  [[nodiscard]] virtual std::filesystem::path data_dir() const = 0;
  virtual CredentialStore& credentials() = 0;
  // Takes the single-instance guard, or hands `mine` to the running instance.
  virtual InstanceRole claim_instance(const Handover& mine) = 0;
  // Runs `task` on the main thread, soon; callable from any thread.
  virtual void post_to_main(std::function<void()> task) = 0;
  // Starts an update's installer as `launch` says (the program and its arguments; on Windows
  // the one command line), without waiting for it. Callable from any thread.
  virtual Result<void> start_installer(const updater::Launch& launch) = 0;
  // Starts the program afresh once this process has let go of the instance guard. Returns only
  // on failure.
  virtual void restart() = 0;
  [[nodiscard]] virtual TlsTrust tls_trust() const = 0;
  // Whether this copy updates itself: only an installed copy does, with the installer this
  // program's updates bring. A system package or a build tree is updated by whoever put it there.
  [[nodiscard]] virtual Result<void> updates_apply() const = 0;
};

// What a backend says of the system it runs on, for the self-test's report.
struct SystemFacts {
  std::string system;      // the operating system and its version
  std::string web_engine;  // the web view's engine and its version
  int dpi = 0;             // of the screen the window is on; 96 is 100 %
};

// What the save dialog offers: a bare file name and one filter for its kind of file.
struct SaveQuestion {
  std::string file_name;
  std::string filter_label;  // as "CSV files"
  std::string pattern;       // as "*.csv"
};

class MainWindow {
 public:
  virtual ~MainWindow() = default;
  [[nodiscard]] virtual WindowFacts facts() const = 0;
  // The connected screens, the primary one first.
  [[nodiscard]] virtual std::vector<Screen> screens() const = 0;
  // Gives the window its remembered size, place and states (visibility is the core's call).
  virtual void apply(const WindowPlacement& placement) = 0;
  // The system, the web engine and the window's DPI, as the self-test reports them.
  [[nodiscard]] virtual SystemFacts system_facts() const = 0;
  // Un-minimises the window, then gives it the keyboard focus; failures are ignored.
  virtual void bring_forward() = 0;
  // Closes it as the staff member would, which ends the program.
  virtual void close() = 0;
  // Asks where to save a file with the system's save dialog, over this window. `answer` runs
  // once on the main thread with the chosen path, or nothing when the dialog was cancelled.
  virtual void ask_save_path(const SaveQuestion& question,
                             std::function<void(std::optional<std::filesystem::path>)> answer) = 0;
};

}  // namespace kelvor::host
