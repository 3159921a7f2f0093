/*
 * Checks for, downloads and installs updates, streaming each package to a file in a private
 * temporary folder. Each running download is an InFlight shared by the fetch's write sink, its
 * completion callback, close and the destructor. The InFlight's own mutex and finished flag let
 * end run the caller's done at most once, whichever side finishes first. A finished download is
 * kept in downloads_ as a folder and file path. install verifies that file, renames it or extracts
 * the installer within the same folder, verifies it again and starts it. close, drop_all and the
 * destructor cancel transfers and delete folders, except a folder whose installer was started.
 */
#include "updater/updater.hpp"

#include "base/utf8.hpp"
#include "updater/installer.hpp"
#include "updater/package.hpp"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <mutex>
#include <random>

#ifndef _WIN32
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace kelvor::host::updater {

namespace fs = std::filesystem;

// A download under way: its file, its transfer and the caller waiting for it. Whichever comes
// first, the end of the transfer or a close, finishes it; the other finds it finished.
struct Updater::InFlight {
  std::mutex mutex;
  // Set once, by end or the destructor. The write sink then refuses further pieces, and a late
  // completion does nothing.
  bool finished = false;
  std::filesystem::path folder;
  std::filesystem::path file;
  std::ofstream out;
  // Bytes written so far; checked against the size cap before each piece is written.
  std::uint64_t written = 0;
  // Stored only when the fetch had not already finished by the time hooks_.fetch returned.
  FetchCancel cancel;
  // Moved out by end so it runs at most once. drop_all empties it so a cancel reaches no caller.
  std::function<void(Result<std::uint64_t>)> done;
};

Updater::Updater(UpdaterSettings settings, UpdaterHooks hooks)
    : settings_(std::move(settings)), hooks_(std::move(hooks)) {}

Updater::~Updater() {
  std::error_code ec;
  // A folder whose installer was started is left alone; remove_stale_update_folders clears it on a
  // later start.
  for (const auto& [id, download] : downloads_)
    if (!download.launched) fs::remove_all(download.folder, ec);
  for (const auto& [id, flight] : in_flight_) {
    std::lock_guard lock(flight->mutex);
    // Marking each flight finished makes its write sink refuse later pieces. Its done is never
    // called.
    flight->finished = true;
    flight->out.close();
    fs::remove_all(flight->folder, ec);
  }
}

void Updater::check(std::function<void(Result<nlohmann::json>)> done) {
  if (!settings_.enabled) return done(nlohmann::json(nullptr));
  auto endpoint = feed_endpoint(settings_.endpoint, settings_.build);
  if (!endpoint) return done(endpoint.error());
  FetchSink sink;
  // The feed has its own size cap. The rate and stall limits are the same ones the package
  // download uses.
  sink.max_bytes = feed_max_bytes;
  sink.min_rate = fetch_min_rate;
  sink.stall_seconds = fetch_stall_seconds;
  hooks_.fetch(*endpoint, feed_request_headers(settings_.build.current_version), std::move(sink),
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
                 if (!*read) return done(nlohmann::json(nullptr));
                 const Update& update = **read;
                 nlohmann::json answer{{"currentVersion", update.current_version},
                                       {"version", update.version},
                                       {"date", update.date ? nlohmann::json(*update.date) : nlohmann::json(nullptr)},
                                       {"body", update.body ? nlohmann::json(*update.body) : nlohmann::json(nullptr)},
                                       {"rawJson", nlohmann::json::parse(update.raw_json)}};
                 {
                   std::lock_guard lock(mutex_);
                   const std::uint64_t id = new_id();
                   answer["rid"] = id;
                   updates_.emplace(id, update);
                 }
                 done(std::move(answer));
               });
}

void Updater::end(const std::shared_ptr<InFlight>& flight, Result<std::uint64_t> outcome) {
  std::function<void(Result<std::uint64_t>)> done;
  {
    std::lock_guard lock(flight->mutex);
    // The second finisher returns here. For example, close ends the flight with "cancelled", then
    // the transfer's completion arrives and finds it finished.
    if (flight->finished) return;
    flight->finished = true;
    flight->out.close();
    if (!outcome) {
      std::error_code ec;
      // Only a failure removes the folder. On success the folder holds the package that install
      // will use.
      fs::remove_all(flight->folder, ec);
    }
    done = std::move(flight->done);
  }
  // done is called outside the flight's lock. It is empty when drop_all cleared it.
  if (done) done(std::move(outcome));
}

void Updater::download(std::uint64_t rid, Progress progress, std::function<void(Result<std::uint64_t>)> done) {
  std::optional<Update> update;
  auto flight = std::make_shared<InFlight>();
  {
    std::lock_guard lock(mutex_);
    if (auto it = updates_.find(rid); it != updates_.end()) update = it->second;
    // There is one transfer per update id: a second download of the same rid is refused while the
    // first runs.
    if (update && in_flight_.contains(rid)) return done(fail("the update is already being downloaded"));
    if (update) in_flight_.emplace(rid, flight);
  }
  if (!update) return done(fail("no such update"));
  const auto forget = [this, rid, flight] {
    std::lock_guard lock(mutex_);
    // The entry is erased only if it is still this flight. After a close and a new download of the
    // same rid, a different flight sits under rid, and it must stay.
    if (auto it = in_flight_.find(rid); it != in_flight_.end() && it->second == flight) in_flight_.erase(it);
  };
  // The package goes to disk as it comes, in a folder only this user can enter.
  auto folder = make_private_folder(update_folder_prefix);
  if (!folder) {
    forget();
    return done(folder.error());
  }
  flight->folder = *folder;
  flight->file = *folder / "package";
  flight->out.open(flight->file, std::ios::binary | std::ios::trunc);
  // done is stored before the open check so end can deliver the error below.
  flight->done = std::move(done);
  if (!flight->out) {
    forget();
    // After forget, end sees a failure and removes the new folder.
    return end(flight, fail("could not write the update package in " + path_to_utf8(*folder)));
  }

  const std::uint64_t max_bytes = settings_.max_package_bytes;
  FetchSink sink;
  sink.max_bytes = max_bytes;
  sink.min_rate = fetch_min_rate;
  sink.stall_seconds = fetch_stall_seconds;
  sink.progress = std::move(progress);
  sink.write = [flight, max_bytes](std::span<const std::uint8_t> piece) -> Result<void> {
    std::lock_guard lock(flight->mutex);
    if (flight->finished) return fail("the download was cancelled");
    // The cap is checked before writing: with a cap of 100 and 90 bytes written, a 20-byte piece
    // fails and nothing of it is written.
    if (flight->written + piece.size() > max_bytes) return fail("the update package is too large");
    flight->out.write(reinterpret_cast<const char*>(piece.data()), static_cast<std::streamsize>(piece.size()));
    if (!flight->out) return fail("could not write the update package");
    flight->written += piece.size();
    return {};
  };
  FetchCancel cancel = hooks_.fetch(
      update->url, package_request_headers(settings_.build.current_version), std::move(sink),
      [this, rid, flight, forget, signature = update->signature, version = update->version](Result<FetchReply> reply) {
        // forget runs first, so the rid can be downloaded again whatever the outcome.
        forget();
        {
          std::lock_guard lock(flight->mutex);
          if (flight->finished) return;
          flight->out.close();
          // A stream error that shows only when closing turns a good reply into a failure.
          if (reply && !flight->out) reply = fail("could not write the update package");
        }
        if (!reply) return end(flight, reply.error());
        if (reply->status < 200 || reply->status > 299)
          return end(flight, fail("the update package answered status " + std::to_string(reply->status)));
        // A package that is not ours is dropped here, before anyone is offered it.
        if (auto ok = verify_package_file(settings_.key, flight->file, signature, version); !ok)
          return end(flight, ok.error());
        std::uint64_t id = 0;
        {
          std::lock_guard lock(mutex_);
          id = new_id();
          downloads_.emplace(id, Download{rid, flight->folder, flight->file});
        }
        // end with an id keeps the folder, which is now owned by downloads_.
        end(flight, id);
      });
  std::lock_guard lock(flight->mutex);
  // The fetch may finish before it returns. Then finished is already set and the cancel is
  // dropped.
  if (!flight->finished) flight->cancel = std::move(cancel);
}

Result<Launch> Updater::launch_for(const UpdaterSettings& settings, std::string_view package,
                                   const fs::path& installer) {
  const bool restart = settings.restart_after_install;
  Launch launch;
  if (settings.installer == InstallerKind::makeself) {
    launch.program = installer;
    launch.arguments = makeself_arguments(restart, settings.app_arguments);
  } else if (package_form(package) == PackageForm::msi) {
    auto msi = msi_invocation(settings.systemroot, path_to_utf8(installer), settings.app_arguments);
    if (!msi) return msi.error();
    launch.program = path_from_utf8(msi->program);
    launch.windows_line = msi->parameters;
    return launch;
  } else {
    auto arguments = nsis_arguments(restart, settings.app_arguments);
    // Building NSIS arguments can fail, and the failure is passed to the caller.
    if (!arguments) return arguments.error();
    launch.program = installer;
    launch.arguments = std::move(*arguments);
  }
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
  auto installed = start_installer(rid, bytes_rid);
  std::lock_guard lock(mutex_);
  if (!installed) {
    installing_ = false;  // nothing ran: the update stays offered
    return installed;
  }
  // The download is used up; what is left of this run cannot install it again.
  downloads_.erase(bytes_rid);
  updates_.erase(rid);
  return {};
}

Result<void> Updater::start_installer(std::uint64_t rid, std::uint64_t bytes_rid) {
  std::optional<Update> update;
  Download download;
  {
    std::lock_guard lock(mutex_);
    const auto u = updates_.find(rid);
    const auto d = downloads_.find(bytes_rid);
    if (u == updates_.end() || d == downloads_.end() || d->second.update != rid)
      return fail("nothing was downloaded for this update");
    update = u->second;
    // The Download is copied so no lock is held during verification and file work.
    download = d->second;
  }
  const auto verify = [&](const fs::path& file) {
    return verify_package_file(settings_.key, file, update->signature, update->version);
  };
  if (auto ok = verify(download.file); !ok) return ok;

  // The package's form is told by its first bytes.
  std::string head(8, '\0');
  {
    std::ifstream in(download.file, std::ios::binary);
    in.read(head.data(), static_cast<std::streamsize>(head.size()));
    // gcount trims head when the file is shorter than 8 bytes: a 3-byte file leaves a 3-byte head.
    head.resize(static_cast<std::size_t>(in.gcount()));
  }
  const PackageForm form = package_form(head);
  const bool windows = settings_.installer == InstallerKind::nsis;
  const std::string plain_name =
      windows ? (form == PackageForm::msi ? "KelvorManager.msi" : "KelvorManager-setup.exe") : "KelvorManager.run";
  fs::path installer;
  std::error_code ec;
  if (form == PackageForm::zip) {
    // An archive is read whole to take its installer out (the signature covered the archive).
    std::string bytes;
    {
      std::ifstream in(download.file, std::ios::binary);
      // The whole archive is read into memory for place_installer.
      bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    static constexpr std::string_view windows_kinds[] = {".exe", ".msi"};
    static constexpr std::string_view linux_kinds[] = {".run"};
    const std::span<const std::string_view> kinds =
        windows ? std::span<const std::string_view>(windows_kinds) : std::span<const std::string_view>(linux_kinds);
    // The installer is extracted into the download's own folder, so removing the folder removes it
    // too.
    auto placed = place_installer(bytes, download.folder, kinds, plain_name);
    if (!placed) return placed.error();
    installer = *placed;
    // The installer taken out says how it is started (an .msi or a program).
    std::ifstream in(installer, std::ios::binary);
    // head is re-read from the extracted installer, so launch_for chooses MSI or a program by what
    // will run.
    head.assign(8, '\0');
    in.read(head.data(), static_cast<std::streamsize>(head.size()));
    head.resize(static_cast<std::size_t>(in.gcount()));
  } else {
    // The package itself is the installer: renamed in its folder, never copied; what runs is
    // what was checked, so the renamed file is verified once more.
    installer = download.folder / plain_name;
    // After an earlier failed attempt the file was already renamed and recorded, so the paths are
    // equal and the rename is skipped.
    if (download.file != installer) {
      fs::rename(download.file, installer, ec);
      if (ec) return fail("could not place the installer: " + ec.message());
      std::lock_guard lock(mutex_);
      // The new path is recorded so a retry or a close finds the file.
      if (auto d = downloads_.find(bytes_rid); d != downloads_.end()) d->second.file = installer;
    }
    if (auto ok = verify(installer); !ok) return ok;
  }
  fs::permissions(installer, fs::perms::owner_read | fs::perms::owner_write | fs::perms::owner_exec,
                  fs::perm_options::replace, ec);
  if (ec) return fail("could not mark the installer runnable: " + ec.message());

  // Only the form of head matters to launch_for, so these few bytes stand for the package.
  auto launch = launch_for(settings_, head, installer);
  if (!launch) return launch.error();
  if (auto started = hooks_.start(*launch); !started) return started;
  {
    // The folder is the installer's from now on; the next start removes it.
    std::lock_guard lock(mutex_);
    // launched keeps close and the destructor from deleting the folder the running installer is
    // using.
    if (auto d = downloads_.find(bytes_rid); d != downloads_.end()) d->second.launched = true;
  }
  // quit runs after launched is set, so any cleanup while the program ends leaves the folder in
  // place.
  hooks_.quit();
  return {};
}

bool Updater::close(std::uint64_t rid) {
  std::shared_ptr<InFlight> flight;
  std::optional<Download> dropped;
  bool known = false;
  {
    std::lock_guard lock(mutex_);
    // An id found only in in_flight_ is still cancelled, but the method answers false.
    known = updates_.erase(rid) > 0;
    if (auto it = in_flight_.find(rid); it != in_flight_.end()) {
      flight = it->second;
      in_flight_.erase(it);
    }
    if (auto it = downloads_.find(rid); it != downloads_.end()) {
      dropped = it->second;
      downloads_.erase(it);
      known = true;
    }
  }
  if (dropped && !dropped->launched) {
    std::error_code ec;
    // The folder is deleted outside mutex_.
    fs::remove_all(dropped->folder, ec);
  }
  if (flight) {
    // The transfer stops here; the caller still waiting hears why.
    FetchCancel cancel;
    {
      std::lock_guard lock(flight->mutex);
      // cancel is copied under the flight's lock and called without it, so the transfer's own
      // callback can still take that lock.
      cancel = flight->cancel;
    }
    if (cancel) cancel();
    // If the completion finished first, end does nothing here.
    end(flight, fail("the download was cancelled"));
  }
  return known;
}

void Updater::drop_all() {
  std::vector<std::uint64_t> held;
  {
    std::lock_guard lock(mutex_);
    // Ids are collected first because close takes mutex_ itself.
    for (const auto& [id, update] : updates_) held.push_back(id);
    for (const auto& [id, download] : downloads_) held.push_back(id);
    for (const auto& [id, flight] : in_flight_) {
      std::lock_guard flight_lock(flight->mutex);
      // With done cleared, closing these downloads reports nothing to their callers. Each is
      // cancelled through close of its update id, since in_flight_ is keyed by update id.
      flight->done = nullptr;
    }
  }
  for (const std::uint64_t id : held) close(id);
}

// With the host's hook, ids come from the host. Otherwise a local counter starts at 1.
std::uint64_t Updater::new_id() { return hooks_.new_id ? hooks_.new_id() : next_rid_++; }

Result<void> updates_apply(const fs::path& data_dir, const fs::path& program) {
  std::error_code ec;
  const fs::path versions = fs::weakly_canonical(data_dir / "versions", ec);
  // Links and ".." are resolved, so a link into versions is judged by its target.
  const fs::path real = fs::weakly_canonical(program, ec);
  // With versions "/d/versions" and program "/d/versions/1.2/app", every part of versions matches
  // and rest points at "1.2", so the program passes. The program "/d/versions" itself leaves rest
  // at end and fails.
  const auto [mismatch, rest] = std::mismatch(versions.begin(), versions.end(), real.begin(), real.end());
  if (ec || mismatch != versions.end() || rest == real.end())
    return fail(path_to_utf8(program) + " is not a per-user install under " + path_to_utf8(versions));
  return {};
}

namespace {

// One spelling of a Windows folder: backslashes, ASCII lower case, no trailing separator.
std::string folder_key(std::string_view path) {
  // For example, "C:/Apps/X/" becomes "c:\apps\x". The size check keeps a lone "\".
  std::string out(path);
  for (char& c : out) {
    if (c == '/') c = '\\';
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  while (out.size() > 1 && out.back() == '\\') out.pop_back();
  return out;
}

}  // namespace

Result<void> installed_by_setup(std::string_view install_location, std::string_view program) {
  const std::string folder = folder_key(install_location);
  const std::string path = folder_key(program);
  const std::size_t slash = path.rfind('\\');
  // The program's folder, everything before its last backslash, must equal the install location.
  // "C:\Apps\X\" and "c:/apps/x/app.exe" match. A program in a subfolder fails, and so does an
  // empty location.
  if (folder.empty() || slash == std::string::npos || path.substr(0, slash) != folder)
    return fail(std::string(program) + " is not the copy the setup installed");
  return {};
}

Result<fs::path> make_private_folder(std::string_view prefix) {
  std::error_code ec;
  const fs::path base = fs::temp_directory_path(ec);
  if (ec) return fail("no temporary folder: " + ec.message());
#ifndef _WIN32
  std::string pattern = path_to_utf8(base / (std::string(prefix) + "XXXXXX"));
  // mkdtemp rewrites the XXXXXX in the string in place.
  if (!mkdtemp(pattern.data())) return fail("could not make a temporary folder");  // mode 0700
  return path_from_utf8(pattern);
#else
  // The per-user temporary folder is the user's alone; a fresh name keeps it new.
  std::random_device random;
  // create_directory answers false when the name exists, so up to 16 fresh random names are tried.
  for (int attempt = 0; attempt < 16; ++attempt) {
    const fs::path path = base / (std::string(prefix) + std::to_string(random()) + std::to_string(random()));
    if (fs::create_directory(path, ec)) return path;
  }
  return fail("could not make a temporary folder");
#endif
}

void remove_stale_update_folders(const fs::path& temp) {
  std::error_code ec;
  for (fs::directory_iterator it(temp, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path path = it->path();
    // Only entries whose names start with update_folder_prefix are touched.
    if (!path_to_utf8(path.filename()).starts_with(update_folder_prefix)) continue;
    // Never through a link, and only this user's own folders.
    const auto status = fs::symlink_status(path, ec);
    if (ec || status.type() != fs::file_type::directory) continue;
#ifndef _WIN32
    struct stat info {};
    // On POSIX, lstat checks the owner without following a link. A folder owned by another user is
    // skipped.
    if (::lstat(path.c_str(), &info) != 0 || info.st_uid != ::getuid()) continue;
#endif
    // A separate error code keeps a failed removal from stopping the loop, whose condition tests
    // ec.
    std::error_code removed;
    fs::remove_all(path, removed);  // an installer still running keeps its folder until the next start
  }
}

}  // namespace kelvor::host::updater
