// The instance listener and the main-thread queue on a real GLib main loop, without a display:
// what a later start, or any process of the same user, can do to the running instance's loop.
#include "single_instance.hpp"
#include "main_queue.hpp"

#include "base/identity.hpp"

#include <glib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace kelvor::host::gtk {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class SingleInstanceTest : public testing::Test {
 protected:
  void SetUp() override {
    fs::remove_all(dir);
    fs::create_directories(dir);
    ASSERT_EQ(first.claim({}), SingleInstance::Role::first);
    first.listen([this](const Handover& h) {
      heard.push_back(h);
      heard_on_main = heard_on_main && std::this_thread::get_id() == main;
    });
  }
  void TearDown() override {
    first.release();
    fs::remove_all(dir);
  }

  // Turns the main loop until `done`; a tick wakes it to look, since other threads set what
  // `done` reads without waking it.
  void spin_until(const std::function<bool()>& done) {
    const guint tick = g_timeout_add(
        10, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
    for (int turns = 0; !done() && turns < 5000; ++turns) g_main_context_iteration(nullptr, TRUE);
    g_source_remove(tick);
    ASSERT_TRUE(done()) << "the main loop never got there";
  }

  // A raw connection to the running instance, as any process of this user can make.
  [[nodiscard]] int connect_raw() const {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string path =
        (dir / (std::string(identity::identifier) + std::string(identity::instance_socket_suffix))).string();
    path.copy(addr.sun_path, sizeof addr.sun_path - 1);
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    // Only so that a listener that never answers fails the test instead of hanging it.
    timeval guard{20, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &guard, sizeof guard);
    return fd;
  }

  const fs::path dir = fs::path(testing::TempDir()) /
                       ("instance-" + std::string(testing::UnitTest::GetInstance()->current_test_info()->name()));
  const std::thread::id main = std::this_thread::get_id();
  SingleInstance first{dir, 200ms};
  std::vector<Handover> heard;
  bool heard_on_main = true;
};

TEST_F(SingleInstanceTest, ALaterStartIsHeardOnTheMainLoopAndAnswered) {
  const std::string long_argument(handover_max_bytes, 'x');
  const struct {
    Handover sent;
    Handover heard;
  } cases[] = {
      {{"/home/staff", {"--from-test", ""}}, {"/home/staff", {"--from-test", ""}}},
      {{"/", {}}, {"/", {}}},
      // Arguments the running instance would ignore anyway are left off rather than the start refused.
      {{"/tmp", {"--a", long_argument, "--b"}}, {"/tmp", {"--a"}}},
  };
  for (const auto& c : cases) {
    std::atomic<bool> done = false;
    SingleInstance::Role role{};
    std::thread second([&] {
      role = SingleInstance(dir).claim(c.sent);
      done = true;
    });
    spin_until([&] { return done && heard.size() == 1; });
    second.join();
    EXPECT_EQ(role, SingleInstance::Role::handed_over);
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_EQ(heard[0], c.heard);
    heard.clear();
  }
  EXPECT_TRUE(heard_on_main);
}

// A start (or any process) that connects and then sends a byte at a time, for as long as it
// likes: the loop goes on with its other work while it does.
TEST_F(SingleInstanceTest, AConnectionThatTricklesDoesNotHoldTheLoop) {
  std::mutex mutex;
  std::condition_variable changed;
  bool connected = false;
  std::atomic<bool> loop_ran = false;
  std::atomic<bool> trickler_gave_up = false;
  std::thread trickler([&] {
    const int fd = connect_raw();
    (void)!::send(fd, "/", 1, MSG_NOSIGNAL);
    {
      std::lock_guard lock(mutex);
      connected = true;
    }
    changed.notify_all();
    // Goes on until the loop has been seen to run, or gives up after 400 bytes.
    for (int sent = 1; !loop_ran && sent < 400; ++sent) {
      std::this_thread::sleep_for(25ms);
      if (::send(fd, "x", 1, MSG_NOSIGNAL) != 1) break;
    }
    trickler_gave_up = !loop_ran;
    ::close(fd);
  });
  {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return connected; });
  }
  // The pending connection is the loop's first business; this comes after it.
  g_idle_add(
      [](gpointer ran) -> gboolean {
        static_cast<std::atomic<bool>*>(ran)->store(true);
        return G_SOURCE_REMOVE;
      },
      &loop_ran);
  spin_until([&] { return loop_ran.load(); });
  trickler.join();
  EXPECT_FALSE(trickler_gave_up) << "the loop ran only once the trickling connection let go";
}

// Answered only for a whole hand-over: one that runs past the cap, or is still unfinished at
// the deadline, is dropped without an answer, and the next start is heard as ever.
TEST_F(SingleInstanceTest, AHandOverTooLargeOrTooSlowIsDroppedUnanswered) {
  const struct {
    const char* what;
    std::string sent;
    bool finished;  // the sender says it is done
  } cases[] = {
      {"one byte past the cap", std::string(handover_max_bytes + 1, 'x'), true},
      {"a megabyte", std::string(1 << 20, 'x'), true},
      {"never finished", "/home/staff", false},
  };
  for (const auto& c : cases) {
    std::atomic<bool> done = false;
    ssize_t answer = -2;
    std::thread sender([&] {
      const int fd = connect_raw();
      for (std::size_t at = 0; at < c.sent.size();) {
        const ssize_t n = ::send(fd, c.sent.data() + at, c.sent.size() - at, MSG_NOSIGNAL);
        if (n <= 0) break;  // the listener hung up
        at += static_cast<std::size_t>(n);
      }
      if (c.finished) ::shutdown(fd, SHUT_WR);
      char ack = 0;
      answer = ::recv(fd, &ack, 1, 0);
      ::close(fd);
      done = true;
    });
    spin_until([&] { return done.load(); });
    sender.join();
    EXPECT_LE(answer, 0) << c.what << ": answered as if handed over";
    EXPECT_TRUE(heard.empty()) << c.what;

    SingleInstance::Role role{};
    std::thread second([&] { role = SingleInstance(dir).claim({"/", {}}); });
    spin_until([&] { return heard.size() == 1; });
    second.join();
    EXPECT_EQ(role, SingleInstance::Role::handed_over) << c.what;
    heard.clear();
  }
}

// Once the loop has returned nobody owns the default context, and GLib's own invoke would run
// a task right on the worker that posts it.
TEST(MainQueue, ATaskFromAWorkerAlwaysWaitsForTheMainThread) {
  MainQueue queue;
  const auto main = std::this_thread::get_id();
  std::vector<std::thread::id> ran_on;
  const auto post_from_worker = [&] {
    std::thread worker([&] { queue.post([&] { ran_on.push_back(std::this_thread::get_id()); }); });
    worker.join();
  };

  post_from_worker();
  EXPECT_TRUE(ran_on.empty()) << "it ran on the worker";
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  ASSERT_EQ(ran_on.size(), 1u) << "the loop runs what was posted";

  post_from_worker();
  EXPECT_EQ(ran_on.size(), 1u) << "it ran on the worker";
  queue.run_pending();  // as the program does after its loop
  ASSERT_EQ(ran_on.size(), 2u);
  for (const auto& id : ran_on) EXPECT_EQ(id, main);
}

}  // namespace
}  // namespace kelvor::host::gtk
