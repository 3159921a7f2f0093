/*
 * Decides, each time the page process ends, whether to reload it, counting reloads within a
 * sliding 60-second span; once it gives up it stays given up. Also builds the text shown instead
 * of the page.
 */
#include "app/page_recovery.hpp"

#include "base/identity.hpp"

namespace kelvor::host {

PageRecovery::Action PageRecovery::page_ended(Clock::time_point now) {
  if (given_up_) return Action::give_up;
  while (!reloads_.empty() && now - reloads_.front() >= span) reloads_.pop_front();
  if (reloads_.size() >= static_cast<std::size_t>(max_reloads)) {
    given_up_ = true;
    return Action::give_up;
  }
  reloads_.push_back(now);
  return Action::reload;
}

std::string page_failure_text(PageEnd why) {
  const std::string product(identity::product_name);
  std::string cause;
  switch (why) {
    case PageEnd::out_of_memory:
      cause = "The window's page ran out of memory";
      break;
    case PageEnd::crashed:
      cause = "The window's page stopped working";
      break;
    case PageEnd::other:
      cause = "The window's page was closed";
      break;
  }
  return cause + " several times in a short while, so it was not loaded again.\n\nClose this window and start " +
         product + " again.";
}

}  // namespace kelvor::host
