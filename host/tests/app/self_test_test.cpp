// The self-test's steps as the page and the clock drive them, and the report a maintainer sends.
#include "app/self_test.hpp"
#include "tests/app/fakes.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kelvor::host {
namespace {

using namespace std::chrono_literals;
using Step = SelfTest::Step;
using State = SelfTest::State;

// Drives SelfTest through its four steps in the order window, interface, bridge, service, using
// the calls the host makes: window_shown, page_report, expire and abort, each with an explicit
// time. The fixture builds a test at t0 for version 1.2.3. to_bridge passes the first two steps so
// that the bridge step is the one running. The tests show that the host judges each page report,
// refuses reports for steps not under way, times out a step at its limit, and marks every later
// step not_run once a step fails. The last test checks that SelfTestWatch ticks only through the
// platform's main-thread queue and stops when destroyed.
constexpr std::string_view heartbeat = "https://service.test/api/staff/heartbeat";

struct SelfTestSteps : testing::Test {
  SelfTest::Clock::time_point t0{};
  SelfTest test{"1.2.3", std::string(heartbeat), t0};

  // Through the window and the interface, to the bridge step.
  void to_bridge() {
    // The window passes at 100 ms and the interface report comes at 900 ms, so the report test
    // shows the interface taking 800 ms.
    test.window_shown(t0 + 100ms, "shown at 1120 x 740");
    ASSERT_TRUE(test.page_report("interface", true, "Kelvor Manager", std::nullopt, t0 + 900ms).ok());
  }
  // States come out in SelfTest::steps order, which is why the expected vectors read window,
  // interface, bridge, service.
  std::vector<State> states() const {
    std::vector<State> out;
    for (Step step : SelfTest::steps) out.push_back(test.outcome(step).state);
    return out;
  }
};

TEST_F(SelfTestSteps, WhatThePageReportsIsJudgedByTheHost) {
  struct Case {
    std::string name;
    std::string step;  // the step the page reports; the ones before it passed
    bool ok;
    std::string detail;
    std::optional<int> status;
    State state;
    std::string says;  // part of the step's detail
  };
  // The bridge passes only when its detail equals the version the test was built with. The service
  // passes on status 200, or on 401 (no session). Any other status, a missing status, or ok false
  // fails it.
  const std::vector<Case> cases{
      {"the bridge answers this program's version", "bridge", true, "1.2.3", {}, State::passed, "answered 1.2.3"},
      {"the bridge answers another version", "bridge", true, "1.2.4", {}, State::failed, "\"1.2.4\", not 1.2.3"},
      {"the round trip failed in the page", "bridge", false, "command refused", {}, State::failed, "command refused"},
      {"the heartbeat of a signed-in session", "service", true, "answered 200", 200, State::passed, "answered 200"},
      {"the heartbeat without a session", "service", true, "answered 401", 401, State::passed, "401 (no session"},
      {"an address that is not the heartbeat", "service", true, "answered 404", 404, State::failed, "answered 404"},
      {"a server error", "service", true, "answered 502", 502, State::failed, "answers 200 or 401"},
      {"no status at all", "service", true, "answered undefined", {}, State::failed, "gave no status"},
      {"the service out of reach", "service", false, "could not connect", {}, State::failed, "could not connect"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh test for each case, because a failed step finishes the test and every later report
    // would be refused.
    test = SelfTest("1.2.3", std::string(heartbeat), t0);
    to_bridge();
    // The service can only be reported once the bridge has passed, since a report for a step that
    // is not running is refused.
    if (c.step == "service") ASSERT_TRUE(test.page_report("bridge", true, "1.2.3", {}, t0 + 1s).ok());
    ASSERT_TRUE(test.page_report(c.step, c.ok, c.detail, c.status, t0 + 2s).ok());
    const auto& outcome = test.outcome(c.step == "bridge" ? Step::bridge : Step::service);
    EXPECT_EQ(outcome.state, c.state);
    EXPECT_NE(outcome.detail.find(c.says), std::string::npos) << outcome.detail;
    // passed() holds only when the last step, service, has passed.
    EXPECT_EQ(test.passed(), c.state == State::passed && c.step == "service");
    if (c.state != State::passed) {
      EXPECT_TRUE(test.finished()) << "a failed step ends the test";
      EXPECT_EQ(test.outcome(Step::service).state, c.step == "service" ? c.state : State::not_run);
    }
  }
}

TEST_F(SelfTestSteps, AReportOfAStepThatIsNotRunningIsRefusedAndChangesNothing) {
  // With the window passed, the interface is the step under way. So every one of these names is
  // refused, including the page's own later steps, and the states stay exactly as they were.
  for (const std::string step : {"window", "bridge", "service", "no such step"}) {
    SCOPED_TRACE(step);
    test = SelfTest("1.2.3", std::string(heartbeat), t0);
    test.window_shown(t0 + 100ms, "shown");
    // Only the page's steps, and only the one under way.
    EXPECT_FALSE(test.page_report(step, true, "1.2.3", 200, t0 + 1s).ok());
    EXPECT_EQ(states(), (std::vector<State>{State::passed, State::running, State::waiting, State::waiting}));
  }
}

TEST_F(SelfTestSteps, AStepPastItsLimitTimesOutAndTheRestAreNotRun) {
  to_bridge();
  const auto limit = SelfTest::time_limit(Step::bridge);
  // The limit counts from 900 ms, when the bridge started. One millisecond short leaves the step
  // running, and reaching the limit exactly times it out.
  test.expire(t0 + 900ms + limit - 1ms);
  EXPECT_FALSE(test.finished()) << "still within its limit";
  test.expire(t0 + 900ms + limit);
  EXPECT_EQ(states(), (std::vector<State>{State::passed, State::passed, State::timed_out, State::not_run}));
  EXPECT_TRUE(test.finished());
  EXPECT_FALSE(test.passed());
  // A late answer changes nothing, nor does the window closing afterwards.
  EXPECT_FALSE(test.page_report("bridge", true, "1.2.3", {}, t0 + 20s).ok());
  test.abort("the window was closed", t0 + 21s);
  EXPECT_EQ(test.outcome(Step::bridge).state, State::timed_out);
}

TEST_F(SelfTestSteps, AWindowThatNeverOpensFailsTheFirstStepWithTheReason) {
  // An abort before window_shown fails the window step, keeps the reason as its detail, and leaves
  // no step running.
  test.abort("the Microsoft Edge WebView2 Runtime is not installed for this user", t0 + 50ms);
  EXPECT_EQ(states(), (std::vector<State>{State::failed, State::not_run, State::not_run, State::not_run}));
  EXPECT_EQ(test.outcome(Step::window).detail, "the Microsoft Edge WebView2 Runtime is not installed for this user");
}

TEST_F(SelfTestSteps, TheReportNamesTheFactsEachStepItsResultAndTimeAndTheVerdict) {
  // The report shows DPI 144 as 150 %, its ratio to 96.
  test.set_facts({"Windows 11 (10.0.22631.2861)", "WebView2 Runtime 120.0.2210.91", 144});
  to_bridge();
  ASSERT_TRUE(test.page_report("bridge", true, "1.2.3", {}, t0 + 950ms).ok());
  // The service started at 950 ms with the bridge report. The report's 30000 ms and "30 s" show
  // its limit.
  test.expire(t0 + 950ms + SelfTest::time_limit(Step::service));
  // Each step's time is measured from the previous step's end: 100, 800 and 50 ms. The verdict
  // counts the passed steps out of four.
  EXPECT_EQ(test.report("https://service.test"),
            "Kelvor Manager 1.2.3 self-test\n"
            "service:    https://service.test\n"
            "system:     Windows 11 (10.0.22631.2861)\n"
            "web engine: WebView2 Runtime 120.0.2210.91\n"
            "DPI:        144 (150 %)\n"
            "\n"
            "window     passed       100 ms    shown at 1120 x 740\n"
            "interface  passed       800 ms    the page drew the interface (\"Kelvor Manager\")\n"
            "bridge     passed       50 ms     app_version answered 1.2.3\n"
            "service    TIMED OUT    30000 ms  no result within 30 s\n"
            "\n"
            "verdict: FAILED (3 of 4 steps passed)\n");
}

// The watch is given a 1 ms period and a tick that must run only when the platform runs its
// main-thread queue.
TEST(SelfTestWatch, TicksOnlyOnTheMainThreadAndNeverOnceGone) {
  fakes::FakePlatform platform{testing::TempDir()};
  int ticks = 0;
  {
    SelfTestWatch watch(
        platform, [&ticks] { ++ticks; }, 1ms);
    platform.run_main(true);
    // Any tick seen here can only have run inside run_main.
    EXPECT_GE(ticks, 1) << "posted to the main thread, and run there";
  }
  // Whatever was posted before it stopped is all there is.
  platform.run_main();
  const int after = ticks;
  std::unique_lock lock(platform.mutex);
  // Waits up to 50 ms on the platform's condition variable for anything new queued to the main
  // thread. False means nothing was posted after the watch was destroyed.
  EXPECT_FALSE(platform.posted.wait_for(lock, 50ms, [&] { return !platform.main_thread.empty(); }));
  EXPECT_EQ(ticks, after);
}

}  // namespace
}  // namespace kelvor::host
