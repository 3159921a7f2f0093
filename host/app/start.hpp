// The program's one start routine, shared by both backends: the embedded context, HostApp and
// its services, the window, the loop, and the way out (the queue drained, the window state
// written, a restart). A backend supplies only the glue below.
//
// Exit statuses: 0 when the program ran and ended, or handed its start to the running
// instance; 1 when it could not run (the failure is written to the error stream as
// "error while running Kelvor Manager: <why>"); 101 when the build's own interface could not be
// read, which no user can mend. With `--self-test` alone, 0 when every step of the self-test
// passed and 1 otherwise (app/self_test.hpp).
#pragma once

#include "app/assets.hpp"
#include "app/handover.hpp"
#include "app/host_app.hpp"
#include "app/platform.hpp"
#include "base/result.hpp"

#include <span>
#include <string>
#include <string_view>

namespace kelvor::host {

inline constexpr int exit_ok = 0;
inline constexpr int exit_failed = 1;
inline constexpr int exit_broken_build = 101;

// What a backend does for the start routine; every call is on the main thread.
class Backend {
 public:
  virtual ~Backend() = default;
  [[nodiscard]] virtual Platform& platform() = 0;
  // Opens the main window and its web view on `app`, which outlives the window. Anything the
  // staff member must see on failure (a message box) the backend shows before returning.
  virtual Result<void> open_window(HostApp& app) = 0;
  // Runs the event loop until the window is gone; fails when something ended it that the staff
  // member must hear of (the web view could not be made), having shown it.
  virtual Result<void> run_loop() = 0;
  // Runs what other threads left for the main thread: after the loop, answers the bridge made
  // or let go of while it stopped are still queued.
  virtual void run_pending() = 0;
  // The window, the web view and whatever holds HostApp go, before HostApp does.
  virtual void close_window() = 0;
};

// "error while running Kelvor Manager: <why>", on the error stream.
std::string failure_text(std::string_view why);

// `mine` is this start's working directory and arguments; `assets` the interface the program
// carries (embedded_assets(), named by the backend's own main so that the program links it).
// Returns the exit status; when the page asked for a restart and all went well, starts the
// program again first.
int run_program(Backend& backend, const Handover& mine, std::span<const EmbeddedAsset> assets,
                TransferEngineFactory engines);

}  // namespace kelvor::host
