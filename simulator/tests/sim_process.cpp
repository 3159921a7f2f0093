/*
 * Runs the simulator executable as a child process on system-chosen ports and lets tests call it.
 * A background thread reads the child's stdout through a pipe. From it the thread keeps the
 * "Seeded" line and the demo JSON, and takes the ports from each KELVOR_READY line, waking waiters
 * through a mutex and condition variable. The constructor returns only after the first ready line.
 * Staff calls go over HTTPS to port_. Control calls go over plain HTTP to control_port_, with a
 * token read from the data folder.
 */
#include "sim_process.hpp"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "crypto.hpp"
#include "totp.hpp"

extern char** environ;

namespace kelvor::sim::test {

namespace fs = std::filesystem;

// If the secret does not decode, an empty key is used. The code is for the current Unix second.
std::string current_code(const std::string& base32_secret) {
  auto key = base32_decode(base32_secret);
  const auto now =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  return totp_code(key.value_or(Bytes{}), now);
}

SimProcess::SimProcess(std::vector<std::string> extra_args, std::string data_dir) {
  crypto_init();
  // Without a folder, a new temporary one is made and removed by the destructor. A given folder is
  // left in place.
  if (data_dir.empty()) {
    char tmpl[] = "/tmp/kelvor-sim-test-XXXXXX";
    if (!mkdtemp(tmpl)) throw std::runtime_error("mkdtemp failed");
    data_dir_ = tmpl;
    own_dir_ = true;
  } else {
    data_dir_ = data_dir;
  }
  // Port 0 lets the simulator choose both ports; the real ones come back in the ready line.
  // extra_args come after these defaults.
  std::vector<std::string> args = {
      KELVOR_SIM_EXE, "--data",   data_dir_, "--port",         "0",   "--control-port", "0",  "--players",
      "120",          "--events", "20000",   "--job-delay-ms", "300", "--scan-cap",     "500"};
  args.insert(args.end(), extra_args.begin(), extra_args.end());
  std::vector<char*> argv;
  // argv points into the strings of args, which stay alive through posix_spawn.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  int fds[2];
  if (pipe(fds) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // In the child, stdout becomes the pipe's write end, and the read end is closed.
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  const int rc = posix_spawn(&pid_, KELVOR_SIM_EXE, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent must close its copy of the write end. Otherwise read would never return 0 after the
  // child exits, and the reader thread would never end.
  close(fds[1]);
  if (rc != 0) throw std::runtime_error("cannot start the simulator");
  out_fd_ = fds[0];
  // The reader must be running before wait_ready, since only it can see the ready line. The wait
  // is up to 60 s.
  reader_ = std::thread([this] { read_output(); });
  if (!wait_ready(1, 60000)) throw std::runtime_error("the simulator did not get ready");
}

SimProcess::~SimProcess() {
  if (pid_ > 0) {
    // Terminating and reaping the child closes the pipe, so the reader's read returns 0. That lets
    // the join below finish, and the order matters.
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
  }
  if (reader_.joinable()) reader_.join();
  if (out_fd_ >= 0) close(out_fd_);
  if (own_dir_) {
    std::error_code ec;
    fs::remove_all(data_dir_, ec);
  }
}

// Keeps the pipe drained; the demo line carries secrets, so nothing read here is printed.
void SimProcess::read_output() {
  std::string buffer;
  char chunk[4096];
  for (;;) {
    const ssize_t n = read(out_fd_, chunk, sizeof chunk);
    if (n <= 0) break;
    // buffer keeps any partial line until the chunk holding its newline arrives.
    buffer.append(chunk, static_cast<std::size_t>(n));
    std::size_t nl;
    while ((nl = buffer.find('\n')) != std::string::npos) {
      const std::string line = buffer.substr(0, nl);
      buffer.erase(0, nl + 1);
      std::lock_guard lock(mutex_);
      if (line.rfind("Seeded ", 0) == 0) seeded_line_ = line;
      if (line.rfind("KELVOR_DEMO_JSON ", 0) == 0) {
        // 17 and 13 are the lengths of the "KELVOR_DEMO_JSON " and "KELVOR_READY " prefixes.
        // Parsing without exceptions turns bad JSON into a discarded value.
        demo_ = Json::parse(line.substr(17), nullptr, false);
      } else if (line.rfind("KELVOR_READY ", 0) == 0) {
        const Json ready = Json::parse(line.substr(13), nullptr, false);
        const std::string url = ready.value("url", "");
        const std::string curl = ready.value("controlUrl", "");
        // The port is the number after the last colon of the URL, so a URL ending ":43567" gives
        // 43567.
        port_ = std::atoi(url.substr(url.rfind(':') + 1).c_str());
        control_port_ = std::atoi(curl.substr(curl.rfind(':') + 1).c_str());
        // Every ready line is counted, so after a restart a caller waits for count 2.
        ++ready_count_;
        cv_.notify_all();
      }
    }
  }
  std::lock_guard lock(mutex_);
  // ended_ wakes waiters once output stops, so a child that dies does not keep them waiting until
  // the timeout.
  ended_ = true;
  cv_.notify_all();
}

bool SimProcess::wait_ready(int count, int timeout_ms) {
  std::unique_lock lock(mutex_);
  // The result is true only if the count was reached. Timing out or the end of output gives false.
  return cv_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return ready_count_ >= count || ended_; }) &&
         ready_count_ >= count;
}

std::string SimProcess::password(const std::string& name) const {
  // Throws when the demo JSON names no such account.
  for (const auto& a : demo_["accounts"])
    if (a["name"] == name) return a["password"];
  throw std::runtime_error("no demo account " + name);
}

std::string SimProcess::totp_secret(const std::string& name) const {
  for (const auto& a : demo_["accounts"])
    if (a["name"] == name) return a.value("totpSecret", "");
  throw std::runtime_error("no demo account " + name);
}

std::unique_ptr<httplib::SSLClient> SimProcess::client() const {
  // A new client is made per call. It verifies the server certificate against KELVOR_SIM_CA and
  // has a 20 s read timeout.
  auto c = std::make_unique<httplib::SSLClient>("127.0.0.1", port_);
  c->set_ca_cert_path(KELVOR_SIM_CA);
  c->enable_server_certificate_verification(true);
  c->set_read_timeout(20, 0);
  return c;
}

namespace {
Answer to_answer(const httplib::Result& r) {
  Answer a;
  // With no reply, status stays 0 and body stays null.
  if (!r) return a;
  a.status = r->status;
  a.raw = r->body;
  a.content_type = r->get_header_value("Content-Type");
  a.body = Json::parse(r->body, nullptr, false);
  if (a.body.is_discarded()) a.body = nullptr;
  return a;
}
}  // namespace

Answer SimProcess::post(const std::string& endpoint, const Json& body, const std::string& token) const {
  auto c = client();
  httplib::Headers h;
  // A bearer header is sent only when a token is given.
  if (!token.empty()) h.emplace("Authorization", "Bearer " + token);
  return to_answer(c->Post(("/api/staff/" + endpoint).c_str(), h, body.dump(), "application/json"));
}

Answer SimProcess::get(const std::string& path) const { return to_answer(client()->Get(path.c_str())); }

std::string SimProcess::sign_in(const std::string& name) const {
  Json body{{"name", name}, {"password", password(name)}};
  const std::string secret = totp_secret(name);
  if (!secret.empty()) {
    // A code is good once; the tests sign one account in more often than codes change.
    control("forget-codes");
    body["code"] = current_code(secret);
  }
  auto a = post("login", body);
  if (a.status != 200) throw std::runtime_error("sign-in failed: " + std::to_string(a.status) + " " + a.raw);
  return a.body["token"];
}

std::string SimProcess::control_token() const {
  // The token is read fresh from the first line of the file on every call.
  std::ifstream in(fs::path(data_dir_) / "control-token");
  std::string token;
  std::getline(in, token);
  return token;
}

Json SimProcess::control(const std::string& action, const Json& body) const {
  httplib::Client c("127.0.0.1", control_port_);
  httplib::Headers h{{"Authorization", "Bearer " + control_token()}};
  auto r = c.Post(("/control/" + action).c_str(), h, body.dump(), "application/json");
  // Throws on no reply or a non-200 status. The parse below throws on a body that is not JSON.
  if (!r || r->status != 200) throw std::runtime_error("control " + action + " failed");
  return Json::parse(r->body);
}

}  // namespace kelvor::sim::test
