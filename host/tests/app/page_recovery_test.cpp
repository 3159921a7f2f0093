// A page process that dies is loaded again, but a page that keeps dying is given up on.
#include "app/page_recovery.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace kelvor::host {
namespace {

using namespace std::chrono_literals;
using Action = PageRecovery::Action;

// Checks the verdicts PageRecovery gives on successive endings of the page process, and the text
// shown once it gives up. The first test feeds each case's end times, as offsets from a fixed
// start, into a fresh PageRecovery and compares the Action returned for each ending in turn. The
// second checks that the text for every PageEnd kind says the page is not loaded again and tells
// the staff member to restart the program.
TEST(PageRecovery, ReloadsAFewTimesWithinTheSpanThenGivesUpForGood) {
  struct Case {
    const char* what;
    std::vector<std::chrono::seconds> ends;  // when the page process ended, from the start
    std::vector<Action> expected;
  };
  // Three endings close together are each reloaded and the fourth gives up. Endings 30 s apart
  // never build up to a give-up. Once given up, even 600 s of quiet still answers give_up.
  const Case cases[] = {
      {"one crash", {0s}, {Action::reload}},
      {"three quick crashes are each reloaded", {0s, 1s, 2s}, {Action::reload, Action::reload, Action::reload}},
      {"the fourth within the span gives up",
       {0s, 1s, 2s, 3s},
       {Action::reload, Action::reload, Action::reload, Action::give_up}},
      {"crashes spread wider than the span are always reloaded",
       {0s, 30s, 60s, 90s, 120s, 150s},
       {Action::reload, Action::reload, Action::reload, Action::reload, Action::reload, Action::reload}},
      {"once given up, it stays given up even after a quiet while",
       {0s, 1s, 2s, 3s, 600s},
       {Action::reload, Action::reload, Action::reload, Action::give_up, Action::give_up}},
  };
  for (const Case& c : cases) {
    PageRecovery recovery;
    const auto start = PageRecovery::Clock::time_point{} + 1000h;
    for (std::size_t i = 0; i < c.ends.size(); ++i) {
      EXPECT_EQ(recovery.page_ended(start + c.ends[i]), c.expected[i]) << c.what << ", end " << i;
    }
  }
}

TEST(PageRecovery, FailureTextSaysWhatHappenedAndWhatToDo) {
  for (PageEnd why : {PageEnd::crashed, PageEnd::out_of_memory, PageEnd::other}) {
    const std::string text = page_failure_text(why);
    EXPECT_NE(text.find("not loaded again"), std::string::npos) << text;
    EXPECT_NE(text.find("start Kelvor Manager again"), std::string::npos) << text;
  }
  // Only the out-of-memory text must also name memory; the loop above checks the parts every kind
  // shares.
  EXPECT_NE(page_failure_text(PageEnd::out_of_memory).find("memory"), std::string::npos);
}

}  // namespace
}  // namespace kelvor::host
