/*
 * Turns the command line into an Options value or an error message, and supplies the help text.
 * parse_options walks the arguments once, left to right: a leading "totp" switches the command,
 * bare flags are set directly, and every other option takes the next argument as its value. That
 * value is checked on the spot and rejected with a message naming the option. Numbers go through
 * number, which requires the whole text to parse within a bounded range.
 */
#include "options.hpp"

#include <charconv>
#include <filesystem>
#include <regex>

namespace kelvor::sim {

namespace {
// Parses the whole text as a T within lo..hi inclusive, and writes out only on success, so a
// rejected value leaves the default in place. "80x", " 80" and "+80" all fail, because from_chars
// must stop at the end and accepts no leading space or plus sign.
template <class T>
bool number(const std::string& text, T& out, T lo, T hi) {
  T v{};
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || p != text.data() + text.size() || v < lo || v > hi) return false;
  out = v;
  return true;
}
}  // namespace

std::string help_text() {
  // The default data folder is a build macro spliced between two raw literals by literal
  // concatenation, so it must expand to a string literal.
  return R"(simulator: a simulated ZodidaZUD staff service over HTTPS, for development and tests.

Usage:
  simulator [options]                          serve the staff API, heads, the pack and updates
  simulator totp --data DIR --name NICK        print the current sign-in code of a demo account
  simulator totp --data DIR --reset            print the current one-time code for Reset Progress
  simulator --help                             this text

Options:
  --data DIR           data folder (database, keys, control token); default )" KELVOR_SIM_DEFAULT_DATA_DIR R"(
  --host ADDR          address to listen on (default 127.0.0.1)
  --port N             HTTPS port (default 8443; 0 picks a free port)
  --control-port N     loopback port of the control interface (default 0: a free port)
  --cert FILE          server certificate, PEM (default: the build's development certificate)
  --key FILE           its private key, PEM
  --public-url URL     the https origin clients know the service by, used in the feeds' links
                       (default: the Host header of each request)
  --ui-dir DIR         the built interface, served at / (default: the build's ui-dist)
  --update-key FILE    minisign secret key (unencrypted) that signs update packages; without a
                       readable one a key pair is made in the data folder
  --releases DIR       a folder of installers the control interface may publish or serve,
                       besides the data folder's updates/; may be given more than once
  --release-dir DIR    serve this release folder (scripts/release's output: latest.json and the
                       packages) as the update feed instead of the simulator's own publishing
  --players N          players to seed on first start (default 600)
  --events N           events to seed on first start (default 300000)
  --seed N             seed of the generated data (default 20250301)
  --idle-ms N          a session ends after more than N ms without a call (default 60000)
  --heartbeat-ms N     heartbeat interval told to the client (default 20000)
  --job-delay-ms N     time a map or announcement job takes (default 2000)
  --scan-cap N         newest events of a player that a phrase search looks through (default 5000)
  --reissue-demo       make new demo passwords and a new atomic password, and print them
  --help               this text

On first start the data folder is seeded and the demo accounts are printed once, with a line
"KELVOR_DEMO_JSON {...}" for programs. Every start prints "KELVOR_READY {...}" with the
service URL, the control URL and the control token file.
)";
}

std::variant<Options, std::string> parse_options(int argc, const char* const* argv) {
  Options o;
  int i = 1;
  // totp is recognised only as the very first argument, and option parsing then starts after it.
  if (argc > 1 && std::string(argv[1]) == "totp") {
    o.command = Options::Command::totp;
    i = 2;
  }
  for (; i < argc; ++i) {
    const std::string arg = argv[i];
    // Consumes the next argument as the value and moves i past it; it returns false when the
    // option is the last argument.
    auto value = [&](std::string& out) -> bool {
      if (i + 1 >= argc) return false;
      out = argv[++i];
      return true;
    };
    std::string v;
    if (arg == "--help" || arg == "-h") {
      o.command = Options::Command::help;
      // Returns at once, so arguments after --help are never examined.
      return o;
    } else if (arg == "--reissue-demo") {
      o.reissue_demo = true;
    } else if (arg == "--reset") {
      o.totp_reset = true;
    } else if (!value(v)) {
      return "unknown option or missing value: " + arg;
    } else if (arg == "--data") {
      o.data_dir = v;
    } else if (arg == "--host") {
      o.host = v;
    } else if (arg == "--port") {
      if (!number(v, o.port, 0, 65535)) return "--port takes 0 to 65535";
    } else if (arg == "--control-port") {
      if (!number(v, o.control_port, 0, 65535)) return "--control-port takes 0 to 65535";
    } else if (arg == "--cert") {
      o.cert = v;
    } else if (arg == "--key") {
      o.key = v;
    } else if (arg == "--ui-dir") {
      o.ui_dir = v;
    } else if (arg == "--public-url") {
      static const std::regex origin(
          R"(^https://[A-Za-z0-9.\-]+(:[0-9]{1,5})?$|^https://\[[0-9A-Fa-f:.]+\](:[0-9]{1,5})?$)");
      if (!std::regex_match(v, origin)) return "--public-url takes an https origin such as https://127.0.0.1:8443";
      o.public_url = v;
    } else if (arg == "--release-dir") {
      // The folder is checked here at parse time, so one without a latest.json file is rejected
      // before any later use.
      if (!std::filesystem::is_regular_file(std::filesystem::path(v) / "latest.json"))
        return "--release-dir takes a folder made by scripts/release (it holds latest.json)";
      o.release_dir = v;
    } else if (arg == "--update-key") {
      o.update_key = v;
    } else if (arg == "--releases") {
      // Repeated --releases options accumulate, while every other option keeps the last value
      // given.
      o.release_dirs.push_back(v);
    } else if (arg == "--players") {
      if (!number(v, o.seed.players, 1, 100000)) return "--players takes 1 to 100000";
    } else if (arg == "--events") {
      if (!number(v, o.seed.events, 0, 50000000)) return "--events takes 0 to 50000000";
    } else if (arg == "--seed") {
      // The explicit type stops the bounds 0 and UINT64_MAX from deducing conflicting types for T.
      if (!number<std::uint64_t>(v, o.seed.seed, 0, UINT64_MAX)) return "--seed takes a whole number";
    } else if (arg == "--idle-ms") {
      if (!number<std::int64_t>(v, o.idle_ms, 100, 86400000)) return "--idle-ms takes 100 to 86400000";
    } else if (arg == "--heartbeat-ms") {
      if (!number<std::int64_t>(v, o.heartbeat_ms, 100, 86400000)) return "--heartbeat-ms takes 100 to 86400000";
    } else if (arg == "--job-delay-ms") {
      if (!number<std::int64_t>(v, o.job_delay_ms, 0, 600000)) return "--job-delay-ms takes 0 to 600000";
    } else if (arg == "--scan-cap") {
      if (!number(v, o.scan_cap, 1, 10000000)) return "--scan-cap takes 1 to 10000000";
    } else if (arg == "--name") {
      o.totp_name = v;
    } else {
      return "unknown option: " + arg;
    }
  }
  // Checked only after all arguments are read, so --name or --reset may appear anywhere after
  // totp.
  if (o.command == Options::Command::totp && o.totp_name.empty() && !o.totp_reset)
    return "totp needs --name NICK or --reset";
  return o;
}

}  // namespace kelvor::sim
