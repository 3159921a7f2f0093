// HostApp: the one owner of start-up and of every rule between the page and the system. It
// builds the ordered services, the router and its grants, the HTTP bridge, the device
// commands, the window-state memory, the updater's slot and the process restart, and talks to
// the backend only through Platform and MainWindow.
//
// Thread rules: everything here runs on the main thread, except that answers to the page may
// be produced on any thread; they reach the backend's `deliver` on the main thread.
#pragma once

#include "app/app_context.hpp"
#include "app/platform.hpp"
#include "app/self_test.hpp"
#include "bridge/resource_ids.hpp"
#include "bridge/router.hpp"
#include "bridge/web_policy.hpp"
#include "device/device_commands.hpp"
#include "http/http_bridge.hpp"
#include "updater/updater.hpp"
#include "window/window_state.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kelvor::host {

using TransferEngineFactory = std::function<std::unique_ptr<TransferEngine>(TransferOptions)>;

class HostApp {
 public:
  enum class Outcome { run, ended_quietly, failed };
  struct Started {
    Outcome outcome;
    std::string failure;  // when failed
  };

  // With `self_test`, the page also runs the self-test's script, and only then is the
  // self-test's command there and granted.
  HostApp(AppContext context, Platform& platform, TransferEngineFactory engines, bool self_test = false);
  ~HostApp();
  HostApp(const HostApp&) = delete;
  HostApp& operator=(const HostApp&) = delete;

  // Registers the services in their fixed order; only `run` goes on to open the window.
  Started start(const Handover& mine);
  [[nodiscard]] std::vector<std::string> startup_steps() const { return startup_.names(); }

  // The main window, from its creation until it is gone. `attach` applies the remembered state
  // and answers whether the window is to be shown.
  bool attach(MainWindow& window);
  void window_shown();
  void window_changed();  // moved, resized, or its state changed
  void window_closing();
  // The window is gone. The bridge stops here, on the main thread while its loop still runs:
  // no answer is made after this, and every one still owed is queued to the main thread or
  // let go of there. Later messages are refused.
  void detach();

  // Another start of the program was handed over to this one.
  void another_start(const Handover& theirs);

  // A message the page posted, with what the web view says of its sender. `deliver` gets the
  // answer text or the refusal on the main thread, at most once, and is destroyed there too
  // (it holds the page's reply); it is never called when the request is dropped unanswered.
  using Delivery = std::function<void(Result<std::string>)>;
  void on_message(std::string_view text, std::string_view view_uri, Delivery deliver);

  [[nodiscard]] std::string page_script(std::string_view post) const;
  [[nodiscard]] Result<AssetResponse> answer_asset(std::string_view uri, std::string_view path) const;
  [[nodiscard]] std::string start_uri() const;
  [[nodiscard]] const AppContext& context() const { return context_; }
  [[nodiscard]] Router& router() { return router_; }
  [[nodiscard]] std::string_view token() const { return token_; }
  // The folder the web view keeps its profile in (a self-test's own folder in a self-test).
  [[nodiscard]] std::filesystem::path data_dir() const { return platform_.data_dir(); }
  // The self-test under way, or nothing in an ordinary run.
  [[nodiscard]] SelfTest* self_test() { return self_test_.get(); }

  // After the event loop: writes the window state; true when the page asked for a restart.
  Result<void> finish();
  [[nodiscard]] bool restart_requested() const { return restart_; }

 private:
  void register_window_state_operations();
  void register_updater(const Handover& mine);
  void register_file_save();
  void register_self_test();
  // Once the self-test has its verdict, the window closes and the program ends.
  void self_test_check();
  [[nodiscard]] Size minimum_size() const { return {context_.window.min_width, context_.window.min_height}; }

  AppContext context_;
  Platform& platform_;
  TransferEngineFactory engines_;
  Router router_;
  StartupSteps startup_;
  std::string token_;
  WindowStateMemory window_state_;
  std::filesystem::path window_state_path_;
  // Before the bridge: the bridge's engine, which calls back into the updater, goes first.
  ResourceIds resource_ids_;
  std::unique_ptr<updater::Updater> updater_;
  std::unique_ptr<HttpBridge> http_;
  std::unique_ptr<DeviceCommands> devices_;
  MainWindow* window_ = nullptr;
  // Whether a save dialog is open; shared with its answer, which may come after the window.
  std::shared_ptr<bool> save_dialog_open_ = std::make_shared<bool>(false);
  std::unique_ptr<SelfTest> self_test_;
  std::unique_ptr<SelfTestWatch> self_test_watch_;
  // False once HostApp is gone: the watch's ticks still queued for the main thread do nothing.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  bool self_test_closing_ = false;
  bool restored_ = false;
  bool restart_ = false;
  bool stopped_ = false;
};

}  // namespace kelvor::host
