// When the web view's page process ends without being asked to (a crash, the system killing
// it for memory), the window would stay blank for good. The page is loaded again, but only a
// few times within a short span: a page that keeps dying is not reloaded forever, and the
// window says what happened instead.
#pragma once

#include <chrono>
#include <deque>
#include <string>

namespace kelvor::host {

class PageRecovery {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr int max_reloads = 3;
  static constexpr std::chrono::seconds span{60};

  enum class Action { reload, give_up };
  // The page process ended at `now`.
  Action page_ended(Clock::time_point now);

 private:
  std::deque<Clock::time_point> reloads_;
  bool given_up_ = false;
};

// Why the page process ended, as the web view reports it.
enum class PageEnd { crashed, out_of_memory, other };

// The plain text the window shows in place of the page after giving up.
std::string page_failure_text(PageEnd why);

}  // namespace kelvor::host
