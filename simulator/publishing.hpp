#pragma once
// What the service publishes besides its API: the resource pack (rebuilt for each generation) and
// the signed update feed with its packages, and the key that signs them. Its owner serialises
// every call with one lock.
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "database.hpp"
#include "minisign.hpp"

namespace kelvor::sim {

using Json = nlohmann::ordered_json;

struct PackInfo {
  int generation;
  std::string file_name;
  std::string bytes;
  std::string sha1;
};

struct UpdateRequest {
  std::string version;
  std::string notes;
  std::vector<std::string> targets{"windows-x86_64-nsis"};
  bool flat = false;            // url and signature at the top instead of platforms
  std::string trusted_version;  // the version named in the signature; the feed's by default
  bool foreign_key = false;     // sign with a key nobody trusts
  std::string package_file;     // publish this file (a real installer) instead of a stand-in
};

struct PublishingConfig {
  std::string data_dir;
  std::string update_key_file;            // minisign secret key; made in the data folder when empty or missing
  std::vector<std::string> release_dirs;  // where published packages may come from, besides data_dir/updates
};

class Publisher {
 public:
  Publisher(Database& db, PublishingConfig config);

  PackInfo pack();
  PackInfo publish_pack(const std::vector<std::string>& without);

  // Throws std::invalid_argument when the package file cannot be published: it must be a regular
  // file whose real path lies in the data folder's updates/ or a release folder.
  Json publish_update(const UpdateRequest& request, std::int64_t now_ms);
  void withdraw_update();
  // The feed object with absolute URLs under `origin`, or nothing when none is published.
  std::optional<Json> update_feed(const std::string& origin);
  std::optional<std::string> update_file(const std::string& name) const;
  std::string update_public_key_line() const;

 private:
  void load_update_key();
  std::optional<std::string> read_package(const std::string& given) const;

  Database& db_;
  PublishingConfig config_;
  std::optional<PackInfo> pack_;
  MinisignKey update_key_;
};

}  // namespace kelvor::sim
