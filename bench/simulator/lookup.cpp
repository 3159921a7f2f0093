// Timing of the simulator, run by scripts/bench only: first-start seeding at full size, then
// lookup latency over the seeded data with and without a search phrase.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/sim_process.hpp"

using kelvor::sim::test::Json;
using kelvor::sim::test::SimProcess;
using Clock = std::chrono::steady_clock;

namespace {

// Percentiles of one kind of lookup, in milliseconds.
struct Figures {
  double p50, p95, max;
};

// Sorts its own copy and picks by truncated rank, index floor(q × (n − 1)); for 300 samples p50 is
// entry 149, p95 is floor(284.05) = 284, and max is entry 299.
Figures summary(std::vector<double> ms) {
  std::sort(ms.begin(), ms.end());
  auto at = [&](double q) { return ms[static_cast<std::size_t>(q * static_cast<double>(ms.size() - 1))]; };
  return {at(0.5), at(0.95), ms.back()};
}

}  // namespace

int main(int argc, char** argv) {
  // Each round makes three lookups, so the default 300 makes 900 requests.
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 300;
  const auto t0 = Clock::now();
  // The clock runs around the constructor, so "ready" includes everything the SimProcess
  // constructor does before it returns, seeding included.
  SimProcess sim({"--players", "600", "--events", "300000", "--scan-cap", "5000"});
  const double ready_s = std::chrono::duration<double>(Clock::now() - t0).count();
  // Line-buffered so that each figure reaches a pipe as soon as it is printed.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  std::printf("first start: %s; ready after %.2f s\n", sim.seeded_line().c_str(), ready_s);

  const std::string token = sim.sign_in("DemoNoCode");
  auto client = sim.client();
  client->set_keep_alive(true);
  client->set_tcp_nodelay(true);
  httplib::Headers auth{{"Authorization", "Bearer " + token}};
  // Times one request on the kept-alive connection; a failed lookup is reported but its time is
  // still counted.
  auto call = [&](const Json& body) {
    const auto start = Clock::now();
    auto r = client->Post("/api/staff/lookup", auth, body.dump(), "application/json");
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    if (!r || r->status != 200) std::fprintf(stderr, "lookup failed\n");
    return ms;
  };
  // Up to 100 players, with an empty query, supply the names the lookups cycle through.
  auto list = client->Post("/api/staff/players", auth, R"({"query":"","limit":100})", "application/json");
  std::vector<std::string> names;
  if (!list || list->status != 200) {
    std::fprintf(stderr, "players failed: %s\n", list ? list->body.c_str() : httplib::to_string(list.error()).c_str());
    return 1;
  }
  const Json listed = Json::parse(list->body);
  for (const auto& p : listed["players"]) names.push_back(p["name"]);

  const char* phrases[] = {"diamond", "spawn", "gg", "minecraft:stone", "nether hub", "home"};
  std::vector<double> plain, phrase, busy;
  // Round i looks up name i mod the number of names, on pages 1, 2, 3 in turn, cycling the six
  // phrases. For example, i = 4 gives page 2 without a phrase, "minecraft:stone" on page 1, and
  // page 1 for DemoCreator.
  for (int i = 0; i < rounds; ++i) {
    const std::string& name = names[static_cast<std::size_t>(i) % names.size()];
    plain.push_back(call({{"name", name}, {"page", 1 + i % 3}}));
    phrase.push_back(call({{"name", name}, {"page", 1}, {"q", phrases[i % 6]}}));
    busy.push_back(call({{"name", "DemoCreator"}, {"page", 1 + i % 2}, {"q", phrases[i % 6]}}));
  }
  auto print = [](const char* what, const Figures& f) {
    std::printf("%-44s p50 %6.2f ms   p95 %6.2f ms   max %6.2f ms\n", what, f.p50, f.p95, f.max);
  };
  std::printf("%d lookups each, one keep-alive HTTPS connection, 100 recently seen players:\n", rounds);
  print("without a phrase (pages 1-3)", summary(plain));
  print("with a phrase", summary(phrase));
  print("with a phrase, busiest player (scan cap)", summary(busy));
  return 0;
}
