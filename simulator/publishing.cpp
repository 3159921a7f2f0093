/*
 * Publisher serves the resource pack and the signed update feed, working from meta rows in the
 * database and files in data_dir/updates. The constructor loads or creates the minisign key, so a
 * key exists before any signing. pack() builds the archive lazily from the stored generation and
 * left-out icons, then caches it until publish_pack stores new values and drops the cache.
 * publish_update writes a package and its signature to updates/ and stores the release as JSON
 * under update_release. update_feed reads that row back and shapes it into the feed, and
 * update_file serves the files by bare name.
 */
#include "publishing.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "crypto.hpp"
#include "pictures.hpp"
#include "seed.hpp"

namespace kelvor::sim {

namespace fs = std::filesystem;

namespace {

bool write_private_file(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  // Narrows the file to owner read and write before the text goes in; returns false when it cannot
  // be opened or when the write leaves the stream bad.
  if (!out) return false;
  ::chmod(path.c_str(), 0600);
  out << text;
  return static_cast<bool>(out);
}

std::optional<std::string> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Whether `path` lies beneath `root`; both are real paths.
bool beneath(const fs::path& path, const fs::path& root) {
  // std::mismatch walks root's components against path's; path is beneath only when every root
  // component matched and path has at least one more, so /srv/rel holds /srv/rel/a.zip but neither
  // /srv/rel itself nor /srv/release/a.zip.
  const auto [r, p] = std::mismatch(root.begin(), root.end(), path.begin(), path.end());
  return r == root.end() && p != path.end();
}

}  // namespace

// The control interface names the file, so it could otherwise publish, and the service then
// serve to anyone, whatever the simulator may read: its own update key and control token too.
// Only the release folders and the data folder's updates/ hold what may be published.
std::optional<std::string> Publisher::read_package(const std::string& given) const {
  // Relative paths are refused outright; canonical resolves links and dot segments so the root
  // check compares real locations, and it fails when the file does not exist.
  const fs::path path(given);
  if (!path.is_absolute()) return std::nullopt;
  std::error_code ec;
  const fs::path real = fs::canonical(path, ec);
  if (ec) return std::nullopt;
  // The allowed roots are the configured release folders plus data_dir/updates; a root that cannot
  // be canonicalised is skipped rather than failing the whole check.
  std::vector<std::string> roots = config_.release_dirs;
  roots.push_back((fs::path(config_.data_dir) / "updates").string());
  const bool allowed = std::any_of(roots.begin(), roots.end(), [&](const std::string& root) {
    std::error_code root_ec;
    const fs::path real_root = fs::canonical(root, root_ec);
    return !root_ec && beneath(real, real_root);
  });
  if (!allowed) return std::nullopt;
  // Opened without following a link put in its place since, and read only if a regular file.
  const int fd = ::open(real.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  std::string bytes;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    char buffer[65536];
    // Reads until read returns 0 at end of file; a negative return discards everything read so far
    // and yields nothing.
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) != 0;) {
      if (n < 0) {
        ::close(fd);
        return std::nullopt;
      }
      bytes.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return bytes;
  }
  ::close(fd);
  return std::nullopt;
}

Publisher::Publisher(Database& db, PublishingConfig config) : db_(db), config_(std::move(config)) { load_update_key(); }

PackInfo Publisher::pack() {
  if (!pack_) {
    // atoi gives 0 for text it cannot parse, so a missing, non-numeric or non-positive generation
    // reads as 1.
    const int generation = std::max(1, std::atoi(meta_get(db_, "pack_generation", "1").c_str()));
    std::vector<std::string> without;
    // Parsing without exceptions yields a discarded value on bad JSON, which is not an array, so a
    // corrupt pack_without row leaves nothing out; entries that are not strings are skipped.
    const Json left_out = Json::parse(meta_get(db_, "pack_without", "[]"), nullptr, false);
    if (left_out.is_array())
      for (const auto& r : left_out)
        if (r.is_string()) without.push_back(r.get<std::string>());
    std::string bytes = build_pack(generation, without);
    // The file name and SHA-1 are computed once from the built bytes and kept in pack_ until
    // publish_pack resets it.
    pack_ = PackInfo{generation, "KelvorPackage-" + std::to_string(generation) + ".zip", bytes, sha1_hex(bytes)};
  }
  return *pack_;
}

PackInfo Publisher::publish_pack(const std::vector<std::string>& without) {
  {
    meta_set(db_, "pack_without", Json(without).dump());
    // The new generation is one past the stored one, counting a missing or invalid value as 1, so
    // the first publish on a fresh database gives 2. Resetting pack_ makes the pack() call below
    // rebuild from the values just stored.
    const int generation = std::max(1, std::atoi(meta_get(db_, "pack_generation", "1").c_str())) + 1;
    meta_set(db_, "pack_generation", std::to_string(generation));
    pack_.reset();
  }
  return pack();
}

// The configured key file is tried first, then data_dir/update.key. Only when neither parses is a
// new key generated, with its secret saved owner-only as update.key and its public half as
// update.pub.
void Publisher::load_update_key() {
  if (!config_.update_key_file.empty())
    if (auto text = read_file(config_.update_key_file))
      if (auto key = minisign_read_secret(*text)) {
        update_key_ = *key;
        return;
      }
  const fs::path own = fs::path(config_.data_dir) / "update.key";
  if (auto text = read_file(own))
    if (auto key = minisign_read_secret(*text)) {
      update_key_ = *key;
      return;
    }
  update_key_ = minisign_generate();
  write_private_file(own, minisign_secret_file(update_key_));
  std::ofstream(fs::path(config_.data_dir) / "update.pub") << minisign_public_file(update_key_);
}

std::string Publisher::update_public_key_line() const { return minisign_public_line(update_key_); }

Json Publisher::publish_update(const UpdateRequest& r, std::int64_t now) {
  const fs::path dir = fs::path(config_.data_dir) / "updates";
  fs::create_directories(dir);
  std::string file = "KelvorManager_" + r.version + "_x64-setup.exe";
  std::string package;
  if (!r.package_file.empty()) {
    auto bytes = read_package(r.package_file);
    if (!bytes) throw std::invalid_argument("package");
    package = std::move(*bytes);
    // The served name keeps the given file's kind (.run, .zip, .msi, .exe).
    const std::string ext = fs::path(r.package_file).extension().string();
    // An extension replaces the default .exe name only when it has one to four alphanumeric
    // characters after the dot; otherwise the name stays as set above.
    if (ext.size() > 1 && ext.size() <= 5 &&
        std::all_of(ext.begin() + 1, ext.end(), [](char ch) { return std::isalnum(static_cast<unsigned char>(ch)); }))
      file = "KelvorManager_" + r.version + "_x86_64" + ext;
  } else {
    // A stand-in installer: the bytes matter only for the signature.
    package = "MZ\x90";
    package += "\nKelvor Manager " + r.version + " installer (simulated)\n";
    package += std::string(4096, '\0');
  }
  // foreign_key signs with a freshly generated key that is never stored, so the signature does not
  // match the key from update_public_key_line.
  const MinisignKey key = r.foreign_key ? minisign_generate() : update_key_;
  // The trusted comment carries whole seconds, the served file name and the signed version, which
  // differs from the feed's version when trusted_version is set; now = 5999 gives timestamp:5.
  const std::string trusted = "timestamp:" + std::to_string(now / 1000) + "\tfile:" + file +
                              "\tversion:" + (r.trusted_version.empty() ? r.version : r.trusted_version);
  const std::string signature = minisign_sign(key, package, trusted);
  std::ofstream(dir / file, std::ios::binary | std::ios::trunc) << package;
  std::ofstream(dir / (file + ".minisig"), std::ios::binary | std::ios::trunc) << signature;
  const std::time_t secs = static_cast<std::time_t>(now / 1000);
  char date[32];
  // pub_date is UTC in ISO 8601 form with a Z suffix.
  std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%SZ", std::gmtime(&secs));
  Json release{{"version", r.version},
               {"notes", r.notes},
               {"pub_date", date},
               {"file", file},
               {"signature", base64_encode(signature)},
               {"targets", r.targets},
               {"flat", r.flat}};
  // meta_set upserts by key, so this release replaces any earlier one.
  meta_set(db_, "update_release", release.dump());
  return release;
}

// Removing the row makes update_feed return nothing; the files already written to updates/ stay in
// place and remain readable through update_file.
void Publisher::withdraw_update() { db_.prepare("DELETE FROM meta WHERE key = 'update_release'").run(); }

std::optional<Json> Publisher::update_feed(const std::string& origin) {
  const std::string text = meta_get(db_, "update_release");
  if (text.empty()) return std::nullopt;
  const Json release = Json::parse(text, nullptr, false);
  if (!release.is_object()) return std::nullopt;
  const std::string url = origin + "/manager/" + release.value("file", "");
  Json feed{{"version", release["version"]}, {"notes", release["notes"]}, {"pub_date", release["pub_date"]}};
  // With flat, url and signature sit at the top of the feed; otherwise each target string becomes
  // a key under platforms, all sharing the same url and signature.
  if (release.value("flat", false)) {
    feed["url"] = url;
    feed["signature"] = release["signature"];
  } else {
    Json platforms = Json::object();
    for (const auto& t : release["targets"])
      platforms[t.get<std::string>()] = Json{{"url", url}, {"signature", release["signature"]}};
    feed["platforms"] = platforms;
  }
  return feed;
}

std::optional<std::string> Publisher::update_file(const std::string& name) const {
  // Only names of 1 to 128 letters, digits, dots, underscores and hyphens that do not start with a
  // dot are read, so a name holds no separator and cannot leave updates/.
  if (name.empty() || name.size() > 128 || name[0] == '.' || !std::all_of(name.begin(), name.end(), [](char ch) {
        return std::isalnum(static_cast<unsigned char>(ch)) || ch == '.' || ch == '_' || ch == '-';
      }))
    return std::nullopt;
  return read_file(fs::path(config_.data_dir) / "updates" / name);
}

}  // namespace kelvor::sim
