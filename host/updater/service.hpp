// The updater as the host's service: check, download and install, with resource ids the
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
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace kelvor::host::updater {

struct FetchReply {
  long status = 0;
  std::string body;
};
using Progress = std::function<void(std::uint64_t received, std::optional<std::uint64_t> total)>;
// One GET carried by the host's transfer engine; `done` is called once, on any thread.
using Fetch = std::function<void(const std::string& url, const std::vector<Header>& headers, Progress progress,
                                 std::function<void(Result<FetchReply>)> done)>;

// A program to start: its path and arguments, and the same arguments as one Windows line.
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

  // Answers null (no update) or {rid, currentVersion, version, date, body, rawJson}.
  void check(std::function<void(Result<nlohmann::json>)> done);
  // Answers the id of the downloaded, verified bytes.
  void download(std::uint64_t rid, Progress progress, std::function<void(Result<std::uint64_t>)> done);
  // Verifies again, writes the installer into a new private folder, verifies the written file,
  // starts it and ends the program. Answers only when something failed. Once an installer has
  // started, the downloaded bytes are used up and every later install does nothing.
  Result<void> install(std::uint64_t rid, std::uint64_t bytes_rid);
  // Drops an update or downloaded bytes the interface no longer holds; false when `rid` is
  // not the updater's.
  bool close(std::uint64_t rid);

  // How the installer of a package is started; pure.
  static Result<Launch> launch_for(const UpdaterSettings& settings, std::string_view package,
                                   const std::filesystem::path& installer);

 private:
  struct Download {
    std::uint64_t update;
    std::string bytes;
  };
  std::uint64_t new_id();
  Result<void> start_installer(std::uint64_t rid, std::uint64_t bytes_rid);

  UpdaterSettings settings_;
  UpdaterHooks hooks_;
  std::mutex mutex_;
  std::uint64_t next_rid_ = 1;
  std::map<std::uint64_t, Update> updates_;
  std::map<std::uint64_t, Download> downloads_;
  bool installing_ = false;  // an install is under way or its installer has started
};

// Whether this copy updates itself: on Linux only a per-user install, whose program lies under
// `<data_dir>/versions/`; a system package or a build tree is updated by whoever put it there.
Result<void> updates_apply(const std::filesystem::path& data_dir);
Result<void> updates_apply(const std::filesystem::path& data_dir, const std::filesystem::path& program);

// A new folder only this user can enter (0700), under the system's temporary folder.
Result<std::filesystem::path> make_private_folder(std::string_view prefix);

}  // namespace kelvor::host::updater
