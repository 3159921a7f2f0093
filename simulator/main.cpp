// The simulator's entry: options, first-start seeding, demo details, and the serve loop with
// clean restarts on request of the control interface.
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <thread>

#include "crypto.hpp"
#include "http_server.hpp"
#include "options.hpp"
#include "seed.hpp"
#include "staff_api.hpp"
#include "totp.hpp"

namespace fs = std::filesystem;
using namespace kelvor::sim;

namespace {

// g_mutex guards g_stop and g_restart; g_wake is notified whenever either is set, by the signal
// thread or by the restart callback.
std::mutex g_mutex;
std::condition_variable g_wake;
bool g_stop = false;
bool g_restart = false;

// Wall-clock milliseconds since the epoch, used as the seeding time and, divided by 1000, as the
// TOTP time.
std::int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

void print_demo(const DemoDetails& demo, const std::string& exe, const std::string& data_dir) {
  // Nothing is printed when there are no accounts and no atomic password.
  if (demo.accounts.empty() && demo.atomic_password.empty()) return;
  std::cout << "\nDemo accounts (passwords are shown only now; --reissue-demo makes new ones):\n";
  Json accounts = Json::array();
  for (const auto& a : demo.accounts) {
    std::printf("  %-14s %-10s password %s\n", a.name.c_str(), a.rank.c_str(), a.password.c_str());
    std::printf("  %-14s %-10s %s\n", "", "", a.purpose.c_str());
    Json j{{"name", a.name}, {"rank", a.rank}, {"password", a.password}, {"twoStep", !a.totp_secret.empty()}};
    if (!a.totp_secret.empty()) {
      const std::string uri = otpauth_uri("ZodidaZUD", a.name, a.totp_secret);
      std::printf("  %-14s %-10s authenticator: %s\n", "", "", uri.c_str());
      j["totpSecret"] = a.totp_secret;
      j["otpauth"] = uri;
    }
    accounts.push_back(j);
  }
  std::cout << "  Current sign-in code: " << exe << " totp --data " << data_dir << " --name <nickname>\n";
  Json reset{{"phrase", demo.reset_phrase}, {"totpSecret", demo.reset_totp_secret}};
  if (!demo.atomic_password.empty()) {
    std::cout << "  Reset Progress: atomic password " << demo.atomic_password << ", phrase \"" << demo.reset_phrase
              << "\", one-time code: " << exe << " totp --data " << data_dir << " --reset\n";
    reset["atomicPassword"] = demo.atomic_password;
  }
  // The same details as one JSON line behind a fixed marker; flushed so readers get it before
  // serving starts.
  std::cout << "KELVOR_DEMO_JSON " << Json{{"accounts", accounts}, {"reset", reset}}.dump() << "\n";
  std::cout.flush();
}

// Reads the secret straight from an existing database and never creates one.
int run_totp(const Options& o) {
  const fs::path db_path = fs::path(o.data_dir) / "simulator.db";
  if (!fs::exists(db_path)) {
    std::cerr << "simulator: no database in " << o.data_dir << "\n";
    return 1;
  }
  Database db(db_path.string());
  std::string secret;
  if (o.totp_reset) {
    secret = meta_get(db, "reset_totp_secret");
  } else {
    auto st = db.prepare("SELECT totp_secret FROM accounts WHERE name = ?");
    st.bind(1, o.totp_name);
    // A missing row or a NULL secret leaves secret empty.
    if (st.step() && !st.is_null(0)) secret = st.text(0);
  }
  auto key = base32_decode(secret);
  // An empty secret, or one that is not valid base32, ends with exit code 1.
  if (secret.empty() || !key) {
    std::cerr << "simulator: no two-step secret for that account\n";
    return 1;
  }
  std::cout << totp_code(*key, now_ms() / 1000) << "\n";
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  auto parsed = parse_options(argc, argv);
  // Option errors exit with 2; other failures exit with 1.
  if (auto* err = std::get_if<std::string>(&parsed)) {
    std::cerr << "simulator: " << *err << "\nTry simulator --help.\n";
    return 2;
  }
  Options o = std::get<Options>(parsed);
  if (o.command == Options::Command::help) {
    std::cout << help_text();
    return 0;
  }
  if (!crypto_init()) {
    std::cerr << "simulator: libsodium did not start\n";
    return 1;
  }
  try {
    // Runs before the data folder is created, so the totp command never creates one.
    if (o.command == Options::Command::totp) return run_totp(o);

    std::error_code ec;
    // Errors are ignored here; canonical below throws if the folder does not exist, and the catch
    // turns that into exit code 1.
    fs::create_directories(o.data_dir, ec);
    ::chmod(o.data_dir.c_str(), 0700);
    // Made absolute, so the database, token and printed paths do not depend on the working
    // directory.
    o.data_dir = fs::canonical(o.data_dir).string();
    const std::string db_path = (fs::path(o.data_dir) / "simulator.db").string();

    // Signals are taken by one thread so that shutdown runs outside a signal handler.
    sigset_t signals;
    // Blocking SIGINT and SIGTERM before any thread starts means every later thread inherits the
    // mask, so only sigwait receives them.
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    // Without this, writing to a closed connection would end the process.
    signal(SIGPIPE, SIG_IGN);
    std::thread([signals] {
      int sig = 0;
      sigwait(&signals, &sig);
      std::lock_guard lock(g_mutex);
      g_stop = true;
      g_wake.notify_all();
    }).detach();

    {
      // This scope closes the seeding connection before the serve loop opens its own.
      Database db(db_path);
      create_schema(db);
      if (!is_seeded(db)) {
        const auto t0 = std::chrono::steady_clock::now();
        seed_database(db, o.seed, now_ms());
        const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        std::printf("Seeded %d players and %d events in %.2f s.\n", o.seed.players, o.seed.events, secs);
      }
      print_demo(issue_demo(db, o.reissue_demo), fs::canonical("/proc/self/exe").string(), o.data_dir);
    }

    // A new control token each time the process starts; tests read it from the control-token file.
    const std::string token = random_token(32);
    const fs::path token_file = fs::path(o.data_dir) / "control-token";
    {
      std::ofstream out(token_file, std::ios::trunc);
      ::chmod(token_file.c_str(), 0600);
      out << token << "\n";
    }

    // What serve-release may name: the release folders and the updates the simulator publishes.
    std::vector<std::string> release_roots = o.release_dirs;
    // The simulator's own published updates are also allowed for serve-release.
    release_roots.push_back((fs::path(o.data_dir) / "updates").string());

    // After the first start these hold the bound ports, so a restart reuses them even when 0 was
    // asked for.
    int port = o.port, control_port = o.control_port;
    for (bool first = true;; first = false) {
      // Each pass opens a fresh database connection and builds a new StaffApi and frontend.
      Database db(db_path);
      // A restart asked for through the control interface ends every session; a crash does not.
      if (!first) db.exec("DELETE FROM sessions");
      StaffApi api(db, StaffApiConfig{o.data_dir, o.idle_ms, o.heartbeat_ms, o.job_delay_ms, o.scan_cap, o.update_key,
                                      o.release_dirs});
      HttpFrontend front(api,
                         FrontendConfig{o.host, port, control_port, o.cert, o.key, o.ui_dir, o.public_url, token,
                                        64 * 1024, o.release_dir, release_roots},
                         [] {
                           std::lock_guard lock(g_mutex);
                           g_restart = true;
                           g_wake.notify_all();
                         });
      if (auto err = front.start(); !err.empty()) {
        std::cerr << "simulator: " << err << "\n";
        return 1;
      }
      port = front.port();
      control_port = front.control_port();
      // IPv6 literals are bracketed so the URLs stay valid.
      const std::string host = o.host.find(':') != std::string::npos ? "[" + o.host + "]" : o.host;
      if (first)
        std::printf("Kelvor staff service simulator on https://%s:%d/\n", host.c_str(), port);
      else
        std::printf("Restarted.\n");
      // Printed on every start, restarts included; endl flushes it.
      std::cout << "KELVOR_READY "
                << Json{{"url", "https://" + host + ":" + std::to_string(port)},
                        {"controlUrl", "http://127.0.0.1:" + std::to_string(control_port)},
                        {"controlTokenFile", token_file.string()},
                        {"dataDir", o.data_dir}}
                       .dump()
                << std::endl;
      bool restart = false;
      {
        std::unique_lock lock(g_mutex);
        g_wake.wait(lock, [] { return g_stop || g_restart; });
        // A stop request wins over a pending restart.
        restart = g_restart && !g_stop;
        // Cleared so the next pass waits again.
        g_restart = false;
      }
      // Let the control reply that asked for the restart reach its caller.
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      front.stop();
      // front is destroyed at the end of the pass, and its destructor calls stop again on the
      // stopped servers.
      if (!restart) break;
    }
    return 0;
  } catch (const std::exception& e) {
    std::cerr << "simulator: " << e.what() << "\n";
    return 1;
  }
}
