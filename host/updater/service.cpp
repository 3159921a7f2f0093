/*
 * Runs an update as a chain of calls tied together by ids. check fetches the feed and stores the
 * offered Update under a new id. download fetches that update's package into memory, verifies it
 * and stores the bytes under another id. install writes the bytes out, verifies the file, starts
 * it through the host's hooks and quits. updates_, downloads_, installing_ and the id counter are
 * shared by the fetch callbacks and the callers, and are used only under mutex_. Each Download
 * remembers which update id it came from, and install refuses a pair that does not match.
 */
#include "updater/service.hpp"

#include "updater/installer.hpp"
#include "updater/package.hpp"

#include <algorithm>
#include <fstream>
#include <random>
#include <sstream>

#ifndef _WIN32
#include <stdlib.h>
#endif

namespace kelvor::host::updater {

namespace fs = std::filesystem;

Updater::Updater(UpdaterSettings settings, UpdaterHooks hooks)
    : settings_(std::move(settings)), hooks_(std::move(hooks)) {}

void Updater::check(std::function<void(Result<nlohmann::json>)> done) {
  // A disabled updater answers null without fetching, the same answer as "no update".
  if (!settings_.enabled) return done(nlohmann::json(nullptr));
  auto endpoint = feed_endpoint(settings_.endpoint, settings_.build);
  if (!endpoint) return done(endpoint.error());
  hooks_.fetch(*endpoint, feed_request_headers(settings_.build.current_version), nullptr,
               [this, done = std::move(done)](Result<FetchReply> reply) {
                 if (!reply) return done(reply.error());
                 switch (classify_feed_status(reply->status)) {
                   case FeedAnswer::no_update:
                     return done(nlohmann::json(nullptr));
                   case FeedAnswer::failure:
                     return done(fail("the update feed answered status " + std::to_string(reply->status)));
                   case FeedAnswer::feed:
                     break;
                 }
                 auto read = read_feed(reply->body, settings_.build);
                 if (!read) return done(read.error());
                 // read_feed fails when the feed cannot be read. It gives an empty optional when
                 // the feed offers nothing for this build.
                 if (!*read) return done(nlohmann::json(nullptr));
                 const Update& update = **read;
                 nlohmann::json answer{{"currentVersion", update.current_version},
                                       {"version", update.version},
                                       {"date", update.date ? nlohmann::json(*update.date) : nlohmann::json(nullptr)},
                                       {"body", update.body ? nlohmann::json(*update.body) : nlohmann::json(nullptr)},
                                       {"rawJson", nlohmann::json::parse(update.raw_json)}};
                 {
                   std::lock_guard lock(mutex_);
                   // new_id is called here with mutex_ held, which keeps next_rid_ from being
                   // raised by two callbacks at once.
                   const std::uint64_t id = new_id();
                   answer["rid"] = id;
                   // The stored copy, not the JSON, is what download and install read later.
                   updates_.emplace(id, update);
                 }
                 done(std::move(answer));
               });
}

void Updater::download(std::uint64_t rid, Progress progress, std::function<void(Result<std::uint64_t>)> done) {
  std::optional<Update> update;
  {
    std::lock_guard lock(mutex_);
    // The Update is copied out so the fetch runs without the lock.
    if (auto it = updates_.find(rid); it != updates_.end()) update = it->second;
  }
  if (!update) return done(fail("no such update"));
  hooks_.fetch(update->url, package_request_headers(settings_.build.current_version), std::move(progress),
               [this, rid, update = *update, done = std::move(done)](Result<FetchReply> reply) {
                 if (!reply) return done(reply.error());
                 // Only a 2xx status counts as a package, so 304 or 404 fails here.
                 if (reply->status < 200 || reply->status > 299)
                   return done(fail("the update package answered status " + std::to_string(reply->status)));
                 // A package that is not ours is dropped here, before anyone is offered it.
                 if (auto ok = verify_package(settings_.key, reply->body, update.signature, update.version); !ok)
                   return done(ok.error());
                 std::lock_guard lock(mutex_);
                 const std::uint64_t id = new_id();
                 // The Download keeps rid so start_installer can refuse bytes offered for another
                 // update.
                 downloads_.emplace(id, Download{rid, std::move(reply->body)});
                 done(id);
               });
}

Result<Launch> Updater::launch_for(const UpdaterSettings& settings, std::string_view package,
                                   const fs::path& installer) {
  const bool restart = settings.restart_after_install;
  Launch launch;
  // The makeself setting wins over the package's bytes. Otherwise the bytes decide between msiexec
  // and a plain setup program.
  if (settings.installer == InstallerKind::makeself) {
    launch.program = installer;
    launch.arguments = makeself_arguments(restart, settings.app_arguments);
  } else if (package_form(package) == PackageForm::msi) {
    auto msi = msi_invocation(settings.systemroot, installer.string(), settings.app_arguments);
    if (!msi) return msi.error();
    launch.program = msi->program;
    launch.windows_line = msi->parameters;
    // The MSI case returns early: msi_invocation supplies the whole parameter line, and arguments
    // stays empty.
    return launch;
  } else {
    launch.program = installer;
    launch.arguments = nsis_arguments(restart, settings.app_arguments);
  }
  // For makeself and NSIS, the Windows line is built from the same argument list.
  launch.windows_line = windows_command_line(launch.arguments);
  return launch;
}

Result<void> Updater::install(std::uint64_t rid, std::uint64_t bytes_rid) {
  {
    // One installer per run: a second "Restart now" while the first is starting, or after it
    // started and the program is on its way out, does nothing.
    std::lock_guard lock(mutex_);
    if (installing_) return {};
    installing_ = true;
  }
  // mutex_ is released first because start_installer locks it itself, and std::mutex cannot be
  // locked twice by one thread.
  auto installed = start_installer(rid, bytes_rid);
  std::lock_guard lock(mutex_);
  if (!installed) {
    installing_ = false;  // nothing ran: the update stays offered
    return installed;
  }
  // The download is used up; what is left of this run cannot install it again.
  downloads_.erase(bytes_rid);
  // Both ids go, so neither close nor a later install finds them.
  updates_.erase(rid);
  return {};
}

Result<void> Updater::start_installer(std::uint64_t rid, std::uint64_t bytes_rid) {
  std::optional<Update> update;
  std::string bytes;
  {
    std::lock_guard lock(mutex_);
    const auto u = updates_.find(rid);
    const auto d = downloads_.find(bytes_rid);
    // All three conditions must hold: the update exists, the bytes exist, and the bytes were
    // downloaded for this rid.
    if (u == updates_.end() || d == downloads_.end() || d->second.update != rid)
      return fail("nothing was downloaded for this update");
    update = u->second;
    // The bytes are copied so verification and file work run without holding mutex_.
    bytes = d->second.bytes;
  }
  // The stored bytes are checked against the signature again right before they are used.
  if (auto ok = verify_package(settings_.key, bytes, update->signature, update->version); !ok) return ok;

  auto folder = make_private_folder("kelvor-manager-update-");
  if (!folder) return folder.error();
  // The installer setting, not the platform, picks the allowed extensions and the file name.
  const bool windows = settings_.installer == InstallerKind::nsis;
  static constexpr std::string_view windows_kinds[] = {".exe", ".msi"};
  static constexpr std::string_view linux_kinds[] = {".run"};
  const std::span<const std::string_view> kinds =
      windows ? std::span<const std::string_view>(windows_kinds) : std::span<const std::string_view>(linux_kinds);
  const bool msi = package_form(bytes) == PackageForm::msi;
  auto installer = place_installer(
      bytes, *folder, kinds, windows ? (msi ? "KelvorManager.msi" : "KelvorManager-setup.exe") : "KelvorManager.run");
  if (!installer) return installer.error();

  // What runs is what was checked: read the written file back and verify it once more, unless
  // it came out of an archive (then the archive was what the signature covered).
  std::string written;
  {
    std::ifstream in(*installer, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    written = out.str();
  }
  // For an archive, written holds the extracted installer, not the signed package, so neither
  // comparison can apply.
  if (package_form(bytes) != PackageForm::zip) {
    if (written != bytes) return fail("the installer was not written whole");
    if (auto ok = verify_package(settings_.key, written, update->signature, update->version); !ok) return ok;
  }
  std::error_code ec;
  // replace leaves exactly owner read, write and execute, and clears every group and other bit.
  fs::permissions(*installer, fs::perms::owner_read | fs::perms::owner_write | fs::perms::owner_exec,
                  fs::perm_options::replace, ec);
  if (ec) return fail("could not mark the installer runnable: " + ec.message());

  // launch_for receives the written bytes, so for an archive the MSI test looks at the extracted
  // installer.
  auto launch = launch_for(settings_, written, *installer);
  if (!launch) return launch.error();
  // quit runs only after a successful start. On failure the program keeps running, and install
  // clears installing_.
  if (auto started = hooks_.start(*launch); !started) return started;
  hooks_.quit();
  return {};
}

bool Updater::close(std::uint64_t rid) {
  std::lock_guard lock(mutex_);
  // Updates and downloads draw ids from the same new_id, so one rid is removed from whichever map
  // holds it. The sum is zero only when neither held it.
  return updates_.erase(rid) + downloads_.erase(rid) > 0;
}

// With the host's hook, ids come from the host. Otherwise a local counter hands out 1, 2, 3 and so
// on.
std::uint64_t Updater::new_id() { return hooks_.new_id ? hooks_.new_id() : next_rid_++; }

Result<void> updates_apply(const fs::path& data_dir, const fs::path& program) {
  std::error_code ec;
  // weakly_canonical resolves links and ".." in the part that exists, so a link into versions is
  // judged by its target.
  const fs::path versions = fs::weakly_canonical(data_dir / "versions", ec);
  const fs::path real = fs::weakly_canonical(program, ec);
  // With versions "/d/versions" and program "/d/versions/1.2/app", mismatch reaches versions.end()
  // and rest points at "1.2", so the program passes. The program "/d/versions" itself leaves rest
  // at end and fails.
  const auto [mismatch, rest] = std::mismatch(versions.begin(), versions.end(), real.begin(), real.end());
  if (ec || mismatch != versions.end() || rest == real.end())
    return fail(program.string() + " is not a per-user install under " + versions.string());
  return {};
}

Result<void> updates_apply(const fs::path& data_dir) {
#ifdef _WIN32
  (void)data_dir;
  return {};  // the installer installs per user
#else
  std::error_code ec;
  // On Linux, /proc/self/exe links to the running program's file.
  const fs::path program = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return fail("the program's own path is unknown");
  return updates_apply(data_dir, program);
#endif
}

Result<fs::path> make_private_folder(std::string_view prefix) {
  std::error_code ec;
  const fs::path base = fs::temp_directory_path(ec);
  if (ec) return fail("no temporary folder: " + ec.message());
#ifndef _WIN32
  std::string pattern = (base / (std::string(prefix) + "XXXXXX")).string();
  // mkdtemp rewrites the XXXXXX in place, which is why pattern is a writable string.
  if (!mkdtemp(pattern.data())) return fail("could not make a temporary folder");  // mode 0700
  return fs::path(pattern);
#else
  // The per-user temporary folder is the user's alone; a fresh name keeps it new.
  std::random_device random;
  // create_directory answers false when the name already exists, so up to 16 fresh random names
  // are tried.
  for (int attempt = 0; attempt < 16; ++attempt) {
    const fs::path path = base / (std::string(prefix) + std::to_string(random()) + std::to_string(random()));
    if (fs::create_directory(path, ec)) return path;
  }
  return fail("could not make a temporary folder");
#endif
}

}  // namespace kelvor::host::updater
