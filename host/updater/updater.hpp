// The updater as the page sees it: check, download and install, with resource ids the
// interface holds. The transfer and the starting of a program come from the host; this keeps
// every rule (status table, feed, verification after the download and again on the written
// file, the private folder, the installer's arguments, ending once it runs).
#pragma once

#include "base/result.hpp"
#include "updater/feed.hpp"
#include "updater/minisign.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace kelvor::host::updater {

struct FetchReply {
  long status = 0;
  std::string body;  // kept in memory only when the fetch had no writer
};
using Progress = std::function<void(std::uint64_t received, std::optional<std::uint64_t> total)>;

// Where a fetch's body goes and what it may cost; the host's transfer ends at a limit.
struct FetchSink {
  std::uint64_t max_bytes = 0;  // more ends the transfer with a failure
  std::uint32_t min_rate = 0;   // bytes a second over stall_seconds; less ends it as stalled
  std::uint32_t stall_seconds = 0;
  // Each piece of a 2xx body in order; a failure ends the transfer with it. Without a writer the
  // body is kept in FetchReply::body.
  std::function<Result<void>(std::span<const std::uint8_t>)> write;
  Progress progress;
};
// Ends a fetch: the transfer stops, and `done` is not called after it returns.
using FetchCancel = std::function<void()>;
// One GET carried by the host's transfer engine; `done` is called once, on any thread, unless
// the fetch is cancelled first.
using Fetch = std::function<FetchCancel(const std::string& url, const std::vector<Header>& headers, FetchSink sink,
                                        std::function<void(Result<FetchReply>)> done)>;

// What a feed and a package may cost: an endless or trickling reply is given up on.
inline constexpr std::uint64_t feed_max_bytes = 1u << 20;
inline constexpr std::uint64_t package_max_bytes = 512ull << 20;
inline constexpr std::uint32_t fetch_min_rate = 64;  // a trickle of a few bytes a second is a stall
inline constexpr std::uint32_t fetch_stall_seconds = 30;

// The prefix of the private folders that downloads and installers are kept in.
inline constexpr std::string_view update_folder_prefix = "kelvor-manager-update-";

// A program to start: its path and arguments, and the same arguments as one Windows line
// (for msiexec, the line alone: its quoting is not the C runtime's).
struct Launch {
  std::filesystem::path program;
  std::vector<std::string> arguments;
  std::string windows_line;
};

enum class InstallerKind { nsis, makeself };

struct UpdaterSettings {
  std::string endpoint;  // may hold the placeholders
  PublicKey key;
  BuildFacts build;
  InstallerKind installer = InstallerKind::makeself;
  bool restart_after_install = true;
  std::vector<std::string> app_arguments;  // the program's own start arguments, for the restart
  std::string systemroot;                  // Windows: where msiexec lives
  std::uint64_t max_package_bytes = package_max_bytes;
  // False where updates belong to someone else (a system package, a build tree): every check
  // answers no update.
  bool enabled = true;
};

struct UpdaterHooks {
  Fetch fetch;
  // Starts the installer without waiting for it.
  std::function<Result<void>(const Launch&)> start;
  // Ends the program with status 0; called once the installer has started.
  std::function<void()> quit;
  // Ids for updates and downloads, shared with the host's other resources; without it the
  // updater counts its own.
  std::function<std::uint64_t()> new_id;
};

class Updater {
 public:
  Updater(UpdaterSettings settings, UpdaterHooks hooks);
  // Removes the folders of downloads never handed to an installer.
  ~Updater();
  Updater(Updater&&) = delete;

  // Answers null (no update) or {rid, currentVersion, version, date, body, rawJson}.
  void check(std::function<void(Result<nlohmann::json>)> done);
  // Answers the id of the downloaded, verified package, which is kept in a file of a new private
  // folder, never in memory.
  void download(std::uint64_t rid, Progress progress, std::function<void(Result<std::uint64_t>)> done);
  // Verifies the file again, makes it the installer in its folder (or takes the installer out of
  // a ZIP there), verifies that file, starts it and ends the program. Answers only when
  // something failed. Once an installer has started, the download is used up and every later
  // install does nothing.
  Result<void> install(std::uint64_t rid, std::uint64_t bytes_rid);
  // Drops an update or downloaded package the interface no longer holds: an update's download
  // still under way is ended (its transfer stops, its caller hears "the download was
  // cancelled") and a package's folder removed. False when `rid` is not the updater's.
  bool close(std::uint64_t rid);
  // Drops every update and package the interface holds, as close does, but a download under
  // way ends without answering its caller: the page that asked is gone.
  void drop_all();

  // How the installer of a package is started; pure.
  static Result<Launch> launch_for(const UpdaterSettings& settings, std::string_view package,
                                   const std::filesystem::path& installer);

 private:
  struct Download {
    std::uint64_t update;
    std::filesystem::path folder;
    std::filesystem::path file;  // the package, or the installer made of it
    bool launched = false;       // its installer runs: the folder is the installer's now
  };
  struct InFlight;
  std::uint64_t new_id();
  static void end(const std::shared_ptr<InFlight>& flight, Result<std::uint64_t> outcome);
  Result<void> start_installer(std::uint64_t rid, std::uint64_t bytes_rid);

  UpdaterSettings settings_;
  UpdaterHooks hooks_;
  std::mutex mutex_;
  std::uint64_t next_rid_ = 1;
  std::map<std::uint64_t, Update> updates_;
  std::map<std::uint64_t, Download> downloads_;
  std::map<std::uint64_t, std::shared_ptr<InFlight>> in_flight_;  // by the update's id
  bool installing_ = false;  // an install is under way or its installer has started
};

// Removes what earlier runs left in `temp`: folders of downloads and installers, this user's
// own, never following a link. Called at start, before any download of this run.
void remove_stale_update_folders(const std::filesystem::path& temp);

// Whether a Linux copy updates itself: only a per-user install, whose program lies under
// `<data_dir>/versions/`.
Result<void> updates_apply(const std::filesystem::path& data_dir, const std::filesystem::path& program);
// Whether a Windows copy updates itself: only the one the setup installed, whose program lies
// directly in the folder the setup recorded (its uninstall entry's InstallLocation). Both are
// Windows paths in UTF-8; case and the kind of slash do not matter.
Result<void> installed_by_setup(std::string_view install_location, std::string_view program);

// A new folder only this user can enter (0700), under the system's temporary folder.
Result<std::filesystem::path> make_private_folder(std::string_view prefix);

}  // namespace kelvor::host::updater
