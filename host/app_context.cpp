/*
 * Builds the application context from the embedded interface, and runs such a build on a thread of
 * its own with a chosen stack size. The built context carries the window, the asset table, the
 * content policy, the permissions and the service settings. ServiceList keeps named setup steps
 * and starts them in the order they were added.
 */
#include "app_context.hpp"

#include "content_policy.hpp"

#include <kelvor/config.hpp>

#include <optional>

#include <pthread.h>

namespace kelvor::host {

Result<AppContext> build_app_context(std::span<const EmbeddedAsset> assets) {
  AssetTable table(assets);
  // The entry found must carry exactly the page's path, not merely be some entry that find
  // returns.
  if (!table.find("/index.html") || table.find("/index.html")->path != "/index.html") {
    return fail("the interface's page is not embedded");
  }
  // A damaged page would only show up as a blank window; check it now.
  if (auto page = table.serve("/index.html"); !page) return page.error();
  return AppContext{
      .window = main_window,
      .assets = table,
      .content_policy = content_policy(kelvor::config::service_url),
      .permissions = main_window_permissions(),
      .service_url = std::string(kelvor::config::service_url),
      .extra_ca = std::string(kelvor::config::extra_ca),
  };
}

namespace {

struct WorkerJob {
  const std::function<Result<AppContext>()>* build;
  std::optional<Result<AppContext>> result;
};

// Every path ends in an emplace, so the joining thread always finds a result; no exception leaves
// the thread's entry.
void* run_job(void* arg) noexcept {
  auto* job = static_cast<WorkerJob*>(arg);
  try {
    job->result.emplace((*job->build)());
  } catch (const std::exception& e) {
    job->result.emplace(fail(e.what()));
  } catch (...) {
    job->result.emplace(fail("building the application context failed"));
  }
  return nullptr;
}

}  // namespace

Result<AppContext> build_on_worker(const std::function<Result<AppContext>()>& build, std::size_t stack_size) {
  WorkerJob job{&build, std::nullopt};
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return fail(std::string(thread_failure));
  pthread_t thread;
  const bool made = pthread_attr_setstacksize(&attr, stack_size) == 0 &&
                    pthread_create(&thread, &attr, run_job, &job) == 0;
  pthread_attr_destroy(&attr);
  if (!made) return fail(std::string(thread_failure));
  // `job` lives on this stack, so the join must come before returning.
  pthread_join(thread, nullptr);
  return std::move(*job.result);
}

void ServiceList::add(std::string name, std::function<Result<void>()> setup) {
  services_.emplace_back(std::move(name), std::move(setup));
}

// The first failing setup stops the rest, and its error is prefixed with its name.
Result<void> ServiceList::start_all() {
  for (auto& [name, setup] : services_) {
    if (auto started = setup(); !started) return fail(name + ": " + started.error().message);
  }
  return {};
}

std::vector<std::string> ServiceList::names() const {
  std::vector<std::string> out;
  for (const auto& service : services_) out.push_back(service.first);
  return out;
}

}  // namespace kelvor::host
