/*
 * Builds the application context, runs a builder on a thread with a chosen stack size, and runs
 * named start-up steps. build_app_context refuses a table without a page at exactly /index.html,
 * or whose page does not decompress, then fills the rest from the build's configuration.
 * build_on_worker hands run_with_stack a job whose result run_job always fills, exceptions
 * included, and blocks until that thread ends. StartupSteps runs its steps in the order they were
 * added and stops at the first failure, prefixing the step's name.
 */
#include "app/app_context.hpp"

#include "bridge/web_policy.hpp"

#include <kelvor/config.hpp>

#include <optional>

#ifdef _WIN32
#include <process.h>
#include <windows.h>
#else
#include <pthread.h>
#endif

namespace kelvor::host {

Result<AppContext> build_app_context(std::span<const EmbeddedAsset> assets) {
  AssetTable table(assets);
  // find falls back through other names and finally to the page, so the entry's own path is
  // compared too; only an entry named exactly /index.html passes.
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
      .extra_ca_pem = std::string(kelvor::config::extra_ca_pem),
  };
}

namespace {

// The caller's job, shared with the worker thread. build borrows the caller's function, which
// stays alive because the caller joins the thread before returning; result stays empty until
// run_job fills it.
struct WorkerJob {
  const std::function<Result<AppContext>()>* build;
  std::optional<Result<AppContext>> result;
};

// No exception may leave a thread's entry point, so every kind is turned into a failure and result
// always holds a value when this returns.
void run_job(WorkerJob& job) noexcept {
  try {
    job.result.emplace((*job.build)());
  } catch (const std::exception& e) {
    job.result.emplace(fail(e.what()));
  } catch (...) {
    job.result.emplace(fail("building the application context failed"));
  }
}

// The standard library's threads cannot be given a stack size, so this one thread is made
// with each system's own call.
#ifdef _WIN32
unsigned __stdcall thread_main(void* arg) {
  run_job(*static_cast<WorkerJob*>(arg));
  return 0;
}

bool run_with_stack(WorkerJob& job, std::size_t stack_size) {
  // The reservation flag makes stack_size the reserved size rather than the committed one; the
  // caller then waits for the thread and closes the handle.
  const std::uintptr_t handle = _beginthreadex(nullptr, static_cast<unsigned>(stack_size), thread_main, &job,
                                               STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  if (handle == 0) return false;
  WaitForSingleObject(reinterpret_cast<HANDLE>(handle), INFINITE);
  CloseHandle(reinterpret_cast<HANDLE>(handle));
  return true;
}
#else
void* thread_main(void* arg) {
  run_job(*static_cast<WorkerJob*>(arg));
  return nullptr;
}

bool run_with_stack(WorkerJob& job, std::size_t stack_size) {
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return false;
  pthread_t thread;
  // Setting the size fails for a value the system refuses, and then no thread is made; the
  // attribute object is destroyed on either path.
  const bool made =
      pthread_attr_setstacksize(&attr, stack_size) == 0 && pthread_create(&thread, &attr, thread_main, &job) == 0;
  pthread_attr_destroy(&attr);
  if (made) pthread_join(thread, nullptr);
  return made;
}
#endif

}  // namespace

Result<AppContext> build_on_worker(const std::function<Result<AppContext>()>& build, std::size_t stack_size) {
  WorkerJob job{&build, std::nullopt};
  if (!run_with_stack(job, stack_size)) return fail(std::string(thread_failure));
  // A value is present here, since run_job sets it before the thread ends and run_with_stack
  // returned only after joining.
  return std::move(*job.result);
}

// Steps run in the order they are added; the same name may be added twice.
void StartupSteps::add(std::string name, std::function<Result<void>()> setup) {
  steps_.emplace_back(std::move(name), std::move(setup));
}

Result<void> StartupSteps::run_all() {
  for (auto& [name, setup] : steps_) {
    // A step "http bridge" failing with "x" gives "http bridge: x", and no later step runs.
    if (auto started = setup(); !started) return fail(name + ": " + started.error().message);
  }
  return {};
}

std::vector<std::string> StartupSteps::names() const {
  std::vector<std::string> out;
  for (const auto& step : steps_) out.push_back(step.first);
  return out;
}

}  // namespace kelvor::host
