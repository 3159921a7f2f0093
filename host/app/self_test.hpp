// The self-test a maintainer runs on a machine we do not have (`--self-test`): the window opens,
// the interface loads, the page makes one bridge round trip and one call to the service's
// heartbeat through the HTTP bridge. Each step is timed and has a time limit; the report is
// plain text and the verdict is the exit status.
//
// It runs beside a running instance, never handed to it: without the instance guard, on folders
// of its own that are thrown away, with an empty credential store, so nothing the staff member
// keeps (remembered devices, window state, the signed-in session) is read or written.
#pragma once

#include "app/platform.hpp"
#include "base/result.hpp"
#include "bridge/router.hpp"

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

namespace kelvor::host {

inline constexpr std::string_view self_test_argument = "--self-test";
// Written into the program's own data folder, beside nothing the staff member keeps.
inline constexpr std::string_view self_test_report_file = "self-test.txt";
inline constexpr std::string_view self_test_command = "self_test_step";
inline constexpr std::string_view heartbeat_path = "/api/staff/heartbeat";

class SelfTest {
 public:
  using Clock = std::chrono::steady_clock;
  enum class Step { window, interface, bridge, service };
  enum class State { waiting, running, passed, failed, timed_out, not_run };
  struct Outcome {
    State state = State::waiting;
    std::string detail;
    Clock::time_point started{};
    Clock::time_point ended{};
  };
  static constexpr std::array<Step, 4> steps{Step::window, Step::interface, Step::bridge, Step::service};

  // `version` is this program's (what the bridge must answer); `heartbeat` the address the
  // page calls. The first step starts at `now`.
  SelfTest(std::string version, std::string heartbeat, Clock::time_point now);

  static std::string_view name(Step step);
  static Clock::duration time_limit(Step step);

  // The window is shown; the interface step starts.
  void window_shown(Clock::time_point now, std::string detail);
  // What the page's self-test script reports of a step: whether its call went through, and
  // what it got (the version, the status, or why it failed). A report of a step that is not
  // the one running, or of no step, is refused and changes nothing.
  Result<void> page_report(std::string_view step, bool ok, std::string_view detail, std::optional<int> status,
                           Clock::time_point now);
  // The self-test command, through which the page's script reports each step to
  // `page_report`; `after_report` runs once the page has its answer.
  void register_with(Router& router, std::function<void()> after_report);

  // A step past its limit times out, and the ones after it are not run.
  void expire(Clock::time_point now);
  // The running step fails for `why` (the window could not be made, it was closed); the ones
  // after it are not run. Nothing changes once the test has finished.
  void abort(std::string why, Clock::time_point now);

  void set_facts(SystemFacts facts) { facts_ = std::move(facts); }
  [[nodiscard]] const Outcome& outcome(Step step) const { return outcomes_[index(step)]; }
  [[nodiscard]] bool finished() const;
  [[nodiscard]] bool passed() const;
  // The report: the program, the service, the system's facts, one line per step with its
  // result and time, and the verdict.
  [[nodiscard]] std::string report(std::string_view service_url) const;

  // The script the page runs after the bridge's own: waits for the interface to draw, then
  // makes the round trip and the heartbeat call and reports each through the self-test command.
  [[nodiscard]] std::string page_script() const;

 private:
  static std::size_t index(Step step) { return static_cast<std::size_t>(step); }
  [[nodiscard]] std::optional<Step> running() const;
  void end(Step step, State state, std::string detail, Clock::time_point now);

  std::string version_;
  std::string heartbeat_;
  std::array<Outcome, 4> outcomes_{};
  SystemFacts facts_;
};

// A thread that posts `tick` to the main thread every `period` until it is destroyed, so that a
// step past its limit ends even when nothing else happens.
class SelfTestWatch {
 public:
  SelfTestWatch(Platform& platform, std::function<void()> tick,
                std::chrono::milliseconds period = std::chrono::milliseconds(200));
  ~SelfTestWatch();
  SelfTestWatch(const SelfTestWatch&) = delete;
  SelfTestWatch& operator=(const SelfTestWatch&) = delete;

 private:
  std::mutex mutex_;
  std::condition_variable stop_;
  bool stopping_ = false;
  std::thread thread_;
};

// The platform a self-test runs on: the backend's main thread and trust, with folders of its
// own, no instance guard, a credential store that starts empty and lives in memory, and no
// installer or restart.
class IsolatedPlatform final : public Platform {
 public:
  IsolatedPlatform(Platform& real, std::filesystem::path root) : real_(real), root_(std::move(root)) {}
  [[nodiscard]] std::filesystem::path config_dir() const override { return root_ / "config"; }
  [[nodiscard]] std::filesystem::path data_dir() const override { return root_ / "data"; }
  CredentialStore& credentials() override { return store_; }
  InstanceRole claim_instance(const Handover&) override { return InstanceRole::first; }
  void post_to_main(std::function<void()> task) override { real_.post_to_main(std::move(task)); }
  Result<void> start_installer(const updater::Launch&) override { return fail("a self-test starts no installer"); }
  void restart() override {}
  [[nodiscard]] TlsTrust tls_trust() const override { return real_.tls_trust(); }
  [[nodiscard]] Result<void> updates_apply() const override { return fail("a self-test does not update"); }

 private:
  class MemoryStore final : public CredentialStore {
   public:
    Result<std::optional<std::string>> read(std::string_view target) override;
    Result<void> write(const Credential& credential) override;
    Result<void> remove(std::string_view target) override;

   private:
    std::map<std::string, std::string, std::less<>> items_;
  };

  Platform& real_;
  std::filesystem::path root_;
  MemoryStore store_;
};

// A fresh folder for one self-test under the system's temporary folder, or a failure.
Result<std::filesystem::path> make_self_test_folder();

}  // namespace kelvor::host
