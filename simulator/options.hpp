/*
 * Holds every setting the program runs with. Each field starts from a built-in default, several of
 * them paths taken from build macros, and parse_options overwrites them option by option.
 */
#pragma once
// The command line.
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "seed.hpp"
#include "staff_api.hpp"

namespace kelvor::sim {

struct Options {
  enum class Command { serve, totp, help } command = Command::serve;
  std::string data_dir = KELVOR_SIM_DEFAULT_DATA_DIR;
  std::string host = "127.0.0.1";
  int port = 8443;
  // 0 lets the system choose a free port, as the help text says.
  int control_port = 0;
  std::string cert = KELVOR_SIM_DEFAULT_CERT;
  std::string key = KELVOR_SIM_DEFAULT_KEY;
  std::string ui_dir = KELVOR_SIM_DEFAULT_UI_DIR;
  // When empty, the Host header of each request is used instead, per the help text.
  std::string public_url;
  std::string release_dir;
  std::string update_key = KELVOR_SIM_DEFAULT_UPDATE_KEY;
  std::vector<std::string> release_dirs;
  SeedOptions seed;
  std::int64_t idle_ms = 60000;
  std::int64_t heartbeat_ms = 20000;
  std::int64_t job_delay_ms = 2000;
  int scan_cap = 5000;
  bool reissue_demo = false;
  // totp command
  std::string totp_name;
  bool totp_reset = false;
};

// Options, or the text of what was wrong.
std::variant<Options, std::string> parse_options(int argc, const char* const* argv);
std::string help_text();

}  // namespace kelvor::sim
