/*
 * Checks a freshly started program in order: the window is shown, the page draws its interface,
 * the bridge answers app_version with this build's version, and the service's heartbeat answers
 * 200 or 401. The constructor starts the window step, and window_shown ends it. An injected page
 * script reports the later steps through the self-test command, and page_report checks them.
 * SelfTestWatch's ticks on the main thread drive expire, which times out a step that outlives its
 * limit. An in-memory credential store and a new private temporary folder back the run.
 */
#include "app/self_test.hpp"

#include "base/durable_file.hpp"
#include "base/identity.hpp"
#include "bridge/protocol.hpp"

#include <nlohmann/json.hpp>

#include <cstdio>

namespace kelvor::host {
namespace {

using std::chrono::duration_cast;
using std::chrono::milliseconds;

// The script acts only in the top frame when the host object exists, polls every 50 ms until #root
// has a child, and stops at the first failed step. For the service step it posts an empty JSON
// object to the heartbeat and cancels any body it is given.
constexpr std::string_view script_template = R"js(;(() => {
  const host = globalThis.__KELVOR_HOST__;
  if (!host || window !== window.top) return;
  const heartbeat = @HEARTBEAT@;
  const command = @COMMAND@;
  const report = (step, ok, detail, status) =>
    host.invoke(command, status === undefined ? { step, ok, detail } : { step, ok, detail, status });
  const why = (failure) => (failure instanceof Error ? failure.message : String(failure));
  // The interface has drawn once its root holds an element.
  const drawn = () => {
    const root = document.getElementById('root');
    return root !== null && root.firstElementChild !== null;
  };
  const run = async () => {
    while (!drawn()) await new Promise((resolve) => setTimeout(resolve, 50));
    await report('interface', true, document.title);
    let version;
    try {
      version = await host.invoke('app_version', {});
    } catch (failure) {
      await report('bridge', false, why(failure));
      return;
    }
    await report('bridge', true, String(version));
    let sent;
    try {
      // As the interface calls the service, without a session: any answer of the service will do.
      sent = await host.invoke('http_open', new TextEncoder().encode('{}'), {
        headers: {
          'x-kelvor-request': JSON.stringify({ method: 'POST', url: heartbeat, headers: [['content-type', 'application/json']] }),
          'x-kelvor-send': 'self-test',
        },
      });
    } catch (failure) {
      await report('service', false, why(failure));
      return;
    }
    if (sent.rid !== null && sent.rid !== undefined) host.invoke('http_cancel_body', { rid: sent.rid }).catch(() => {});
    await report('service', true, 'answered ' + sent.status, sent.status);
  };
  const start = () => void run().catch(() => {});
  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', start, { once: true });
  else start();
})();
)js";

// Each mark occurs exactly once in script_template, so find succeeds here.
void replace_once(std::string& text, std::string_view mark, std::string_view with) {
  text.replace(text.find(mark), mark.size(), with);
}

// Waiting and running share one text, since a report made before the verdict shows either as not
// ended.
std::string_view state_text(SelfTest::State state) {
  switch (state) {
    case SelfTest::State::waiting:
    case SelfTest::State::running:
      return "did not end";
    case SelfTest::State::passed:
      return "passed";
    case SelfTest::State::failed:
      return "FAILED";
    case SelfTest::State::timed_out:
      return "TIMED OUT";
    case SelfTest::State::not_run:
      return "not run";
  }
  return "";
}

// Pads with spaces to a column width but never truncates, so a longer text pushes later columns
// right.
std::string pad(std::string_view text, std::size_t width) {
  std::string out(text);
  if (out.size() < width) out.append(width - out.size(), ' ');
  return out;
}

}  // namespace

// The window step runs from `now`; end() moves the others on.
SelfTest::SelfTest(std::string version, std::string heartbeat, Clock::time_point now)
    : version_(std::move(version)), heartbeat_(std::move(heartbeat)) {
  outcomes_[0].state = State::running;
  outcomes_[0].started = now;
}

std::string_view SelfTest::name(Step step) {
  switch (step) {
    case Step::window:
      return "window";
    case Step::interface:
      return "interface";
    case Step::bridge:
      return "bridge";
    case Step::service:
      return "service";
  }
  return "";
}

// Each limit counts from its own step's start, so the last step can time out up to 130 s after the
// test began.
SelfTest::Clock::duration SelfTest::time_limit(Step step) {
  switch (step) {
    case Step::window:
      return std::chrono::seconds(30);
    case Step::interface:
      // A runtime's first start on a fresh profile, on a slow machine.
      return std::chrono::seconds(60);
    case Step::bridge:
      return std::chrono::seconds(10);
    case Step::service:
      return std::chrono::seconds(30);
  }
  return {};
}

// At most one step runs at a time, since end() starts only the step right after a passed one.
std::optional<SelfTest::Step> SelfTest::running() const {
  for (Step step : steps)
    if (outcomes_[index(step)].state == State::running) return step;
  return std::nullopt;
}

// Example: a failed bridge step marks service not_run, while a passed bridge step starts service
// at `now`.
void SelfTest::end(Step step, State state, std::string detail, Clock::time_point now) {
  Outcome& done = outcomes_[index(step)];
  done.state = state;
  done.detail = std::move(detail);
  done.ended = now;
  const std::size_t next = index(step) + 1;
  for (std::size_t i = next; i < outcomes_.size(); ++i) {
    if (state != State::passed) {
      outcomes_[i].state = State::not_run;
    } else if (i == next) {
      outcomes_[i].state = State::running;
      outcomes_[i].started = now;
    }
  }
}

// Counts only while the window step runs, so a second show, or one after a timeout, changes
// nothing.
void SelfTest::window_shown(Clock::time_point now, std::string detail) {
  if (running() == Step::window) end(Step::window, State::passed, std::move(detail), now);
}

Result<void> SelfTest::page_report(std::string_view step_name, bool ok, std::string_view detail,
                                   std::optional<int> status, Clock::time_point now) {
  const auto step = running();
  // Only the running step may be reported, and never the window step, which only window_shown
  // ends.
  if (!step || step_name != name(*step) || *step == Step::window)
    return fail("self-test step " + std::string(step_name) + " is not the one running");
  if (!ok) {
    end(*step, State::failed, std::string(detail), now);
    return {};
  }
  switch (*step) {
    case Step::interface:
      end(*step, State::passed, "the page drew the interface (\"" + std::string(detail) + "\")", now);
      break;
    case Step::bridge:
      if (detail == version_) {
        end(*step, State::passed, "app_version answered " + version_, now);
      } else {
        end(*step, State::failed, "app_version answered \"" + std::string(detail) + "\", not " + version_, now);
      }
      break;
    case Step::service: {
      // Signed in or not, the service's heartbeat answers one of these; anything else is not it.
      const std::string call = "POST " + heartbeat_ + " ";
      // A report with ok true but no status fails the step.
      if (status == 200) {
        end(*step, State::passed, call + "answered 200", now);
      } else if (status == 401) {
        end(*step, State::passed, call + "answered 401 (no session: as expected)", now);
      } else if (status) {
        end(*step, State::failed,
            call + "answered " + std::to_string(*status) + ", where the service answers 200 or 401", now);
      } else {
        end(*step, State::failed, call + "gave no status", now);
      }
      break;
    }
    case Step::window:
      break;
  }
  return {};
}

void SelfTest::expire(Clock::time_point now) {
  const auto step = running();
  if (!step) return;
  const Outcome& on = outcomes_[index(*step)];
  const Clock::duration limit = time_limit(*step);
  // Example: a bridge step started at 5 s is left alone at 14 s and times out at 15 s with "no
  // result within 10 s".
  if (now - on.started < limit) return;
  end(*step, State::timed_out,
      "no result within " + std::to_string(duration_cast<std::chrono::seconds>(limit).count()) + " s", now);
}

void SelfTest::abort(std::string why, Clock::time_point now) {
  if (const auto step = running()) end(*step, State::failed, std::move(why), now);
}

bool SelfTest::finished() const { return !running(); }

// Any failed, timed-out or not-run step fails the verdict.
bool SelfTest::passed() const {
  for (const Outcome& o : outcomes_)
    if (o.state != State::passed) return false;
  return true;
}

std::string SelfTest::report(std::string_view service_url) const {
  std::string out = std::string(identity::product_name) + " " + version_ + " self-test\n";
  out += "service:    " + std::string(service_url) + "\n";
  out += "system:     " + (facts_.system.empty() ? std::string("(unknown)") : facts_.system) + "\n";
  out += "web engine: " + (facts_.web_engine.empty() ? std::string("(unknown)") : facts_.web_engine) + "\n";
  // Integer scaling against 96: 144 DPI prints "144 (150 %)".
  out += "DPI:        " +
         (facts_.dpi > 0 ? std::to_string(facts_.dpi) + " (" + std::to_string(facts_.dpi * 100 / 96) + " %)"
                         : std::string("(unknown)")) +
         "\n\n";
  int passed_steps = 0;
  for (Step step : steps) {
    const Outcome& o = outcome(step);
    if (o.state == State::passed) ++passed_steps;
    std::string line = pad(name(step), 11) + pad(state_text(o.state), 13);
    // Only ended steps show a duration, and trailing spaces are trimmed afterwards.
    const bool timed = o.state == State::passed || o.state == State::failed || o.state == State::timed_out;
    line += pad(timed ? std::to_string(duration_cast<milliseconds>(o.ended - o.started).count()) + " ms" : "", 10);
    line += o.detail;
    while (!line.empty() && line.back() == ' ') line.pop_back();
    out += line + "\n";
  }
  out += "\nverdict: ";
  out += passed() ? "passed" : "FAILED";
  out += " (" + std::to_string(passed_steps) + " of " + std::to_string(steps.size()) + " steps passed)\n";
  return out;
}

void SelfTest::register_with(Router& router, std::function<void()> after_report) {
  router.add({.name = std::string(self_test_command),
              .text_args = {"step", "detail"},
              .run = [this, after_report = std::move(after_report)](Call call, Responder respond) {
                const Json& args = call.args;
                const auto ok = args.find("ok");
                const auto status = args.find("status");
                // ok must be a JSON boolean; a status that is not an integer counts as absent.
                if (ok == args.end() || !ok->is_boolean())
                  return respond(fail("argument ok of command " + call.command + " is not true or false"));
                std::optional<int> code;
                if (status != args.end() && status->is_number_integer()) code = status->get<int>();
                auto taken = page_report(args["step"].get<std::string>(), ok->get<bool>(),
                                         args["detail"].get<std::string>(), code, Clock::now());
                // after_report runs after every report, accepted or refused, so the caller can
                // look for a verdict each time.
                respond(taken ? Answer(Reply{Json(nullptr)}) : Answer(taken.error()));
                after_report();
              }});
}

std::string SelfTest::page_script() const {
  std::string script(script_template);
  // Dumping through nlohmann::json makes each value a quoted, escaped script string.
  replace_once(script, "@HEARTBEAT@", nlohmann::json(heartbeat_).dump());
  replace_once(script, "@COMMAND@", nlohmann::json(std::string(self_test_command)).dump());
  return script;
}

SelfTestWatch::SelfTestWatch(Platform& platform, std::function<void()> tick, std::chrono::milliseconds period) {
  // Each period without a stop request posts a copy of tick to the main thread; the platform
  // reference is captured, so the platform must outlive the watch.
  thread_ = std::thread([this, &platform, tick = std::move(tick), period] {
    std::unique_lock lock(mutex_);
    while (!stop_.wait_for(lock, period, [this] { return stopping_; })) platform.post_to_main(tick);
  });
}

// Setting the flag under the mutex, then notifying and joining, ends the thread before the watch
// goes; ticks already posted stay queued.
SelfTestWatch::~SelfTestWatch() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  stop_.notify_all();
  thread_.join();
}

// Credentials live only in this map, so the system's credential store is never touched.
Result<std::optional<std::string>> IsolatedPlatform::MemoryStore::read(std::string_view target) {
  const auto it = items_.find(target);
  if (it == items_.end()) return std::optional<std::string>{};
  return std::optional<std::string>{it->second};
}

Result<void> IsolatedPlatform::MemoryStore::write(const Credential& credential) {
  items_[credential.target] = credential.value;
  return {};
}

Result<void> IsolatedPlatform::MemoryStore::remove(std::string_view target) {
  if (const auto it = items_.find(target); it != items_.end()) items_.erase(it);
  return {};
}

// An existing folder is refused rather than reused; the name takes the first 12 characters of a
// new token.
Result<std::filesystem::path> make_self_test_folder() {
  std::error_code ec;
  const auto temp = std::filesystem::temp_directory_path(ec);
  if (ec) return fail("there is no temporary folder: " + ec.message());
  const auto folder = temp / ("kelvor-self-test-" + make_token().substr(0, 12));
  if (std::filesystem::exists(folder, ec)) return fail("the self-test's folder is taken");
  if (auto made = ensure_private_folder(folder); !made) return made.error();
  return folder;
}

}  // namespace kelvor::host
