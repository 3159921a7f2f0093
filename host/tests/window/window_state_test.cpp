// Window-state memory: the update rules and the file.
#include "window/window_state.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>

#ifndef _WIN32
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <csignal>
#endif

namespace kelvor::host {
namespace {

namespace fs = std::filesystem;

// Facts for a window in the normal state. Only size and place are set; the other members keep the
// defaults WindowFacts declares.
WindowFacts normal(std::uint32_t w, std::uint32_t h, std::int32_t x, std::int32_t y) {
  return WindowFacts{.width = w, .height = h, .x = x, .y = y};
}

// Each test starts from a "main" record of 1120x740 at (100, 50). main() dereferences find without
// a null check, so it relies on that record existing.
class WindowStateTest : public testing::Test {
 protected:
  void SetUp() override { memory.ensure("main", normal(1120, 740, 100, 50)); }
  const WindowState& main() { return *memory.find("main"); }
  WindowStateMemory memory;
};

TEST_F(WindowStateTest, MovesKeepThePreviousPlaceUnlessMinimizedOrRestoring) {
  // A move from (100, 50) to (200, 80) stores the old place as prev_x and prev_y.
  memory.moved("main", 200, 80, false);
  EXPECT_EQ(main().x, 200);
  EXPECT_EQ(main().prev_x, 100);
  EXPECT_EQ(main().prev_y, 50);
  // A move flagged minimized, and a move made while restoring is set, both leave x, y and the
  // previous place as they were.
  memory.moved("main", -32000, -32000, true);
  memory.set_restoring(true);
  memory.moved("main", 5, 5, false);
  memory.set_restoring(false);
  EXPECT_EQ(main().x, 200);
  EXPECT_EQ(main().y, 80);
  EXPECT_EQ(main().prev_x, 100);
}

TEST_F(WindowStateTest, ResizesCountOnlyInTheNormalState) {
  // Only this report counts, being neither minimized, maximized nor made while restoring. The
  // maximized, minimized and restoring reports after it leave 1300x800 in place.
  memory.resized("main", 1300, 800, false, false);
  memory.resized("main", 1920, 1080, false, true);  // maximized
  memory.resized("main", 0, 0, true, false);        // minimized
  memory.set_restoring(true);
  memory.resized("main", 900, 600, false, false);
  memory.set_restoring(false);
  EXPECT_EQ(main().width, 1300u);
  EXPECT_EQ(main().height, 800u);
}

TEST_F(WindowStateTest, ClosingMaximizedKeepsTheNormalSizeAndPlace) {
  // refresh takes the maximized flag but keeps the normal size 1120 and place 100.
  memory.refresh("main", WindowFacts{.width = 1920, .height = 1080, .x = 0, .y = 0, .maximized = true});
  EXPECT_TRUE(main().maximized);
  EXPECT_EQ(main().width, 1120u);
  EXPECT_EQ(main().x, 100);

  // A minimized, hidden report takes visible = false but not its 0x0 size.
  memory.refresh("main", WindowFacts{.width = 0, .height = 0, .x = 7, .y = 7, .minimized = true, .visible = false});
  EXPECT_FALSE(main().visible);
  EXPECT_EQ(main().width, 1120u) << "a minimized window's size is never taken";

  // A normal refresh takes size, place and flags. prev_x and prev_y still hold (100, 50), so
  // refresh does not count as a move.
  memory.refresh("main",
                 WindowFacts{.width = 1000, .height = 700, .x = 30, .y = 40, .fullscreen = false, .decorated = false});
  EXPECT_EQ(main(), (WindowState{.width = 1000,
                                 .height = 700,
                                 .x = 30,
                                 .y = 40,
                                 .prev_x = 100,
                                 .prev_y = 50,
                                 .maximized = false,
                                 .visible = true,
                                 .decorated = false,
                                 .fullscreen = false}));
}

// The backend only reports how the window stands; the memory decides what was a move.
TEST_F(WindowStateTest, ReportsAreSortedIntoMovesAndResizes) {
  using namespace std::chrono_literals;
  // Every report before the restore uses the same instant, so only changes in place and size
  // decide what is recorded.
  const auto t0 = WindowStateMemory::Clock::time_point{} + 10s;
  // Facts equal to the stored record are neither a move nor a resize, so prev_x stays 100.
  memory.observe("main", normal(1120, 740, 100, 50), t0);  // as created: nothing changes
  EXPECT_EQ(main().prev_x, 100);

  // A move from x 100 to 160 keeps the old x, 100, as prev_x.
  memory.observe("main", normal(1120, 740, 160, 90), t0);
  EXPECT_EQ(main().x, 160);
  EXPECT_EQ(main().prev_x, 100);
  // A new size at an unchanged place is taken as a resize only.
  memory.observe("main", normal(1300, 800, 160, 90), t0);
  EXPECT_EQ(main().width, 1300u);
  EXPECT_EQ(main().prev_x, 100) << "a resize in place is no move";

  // Full-screen does not hold resizes back; only maximized and minimized do.
  memory.observe("main", WindowFacts{.width = 1920, .height = 1080, .x = 0, .y = 0, .fullscreen = true}, t0);
  // The full-screen report at (0, 0) is taken both as a resize and as a move.
  EXPECT_EQ(main().width, 1920u);
  EXPECT_EQ(main().x, 0);

  // What the window does within the grace period of a restore is the restore's own doing.
  memory.begin_restore(t0);
  // One millisecond before restore_grace has passed since begin_restore(t0), the report is ignored
  // whole: width stays 1920 and x stays 0.
  memory.observe("main", normal(800, 600, 5, 5), t0 + restore_grace - 1ms);
  EXPECT_EQ(main().width, 1920u);
  EXPECT_EQ(main().x, 0);
  // At exactly t0 + restore_grace the grace has ended, so the report counts. prev_x becomes 0, the
  // recorded place, not the 5 of the ignored report.
  memory.observe("main", normal(1000, 650, 20, 30), t0 + restore_grace);
  EXPECT_EQ(main().width, 1000u);
  EXPECT_EQ(main().x, 20);
  EXPECT_EQ(main().prev_x, 0) << "the former place is the recorded one, not the restore's";
}

TEST_F(WindowStateTest, AMaximizedRecordPlacesTheWindowAtItsNormalPlace) {
  using namespace std::chrono_literals;
  const auto t = WindowStateMemory::Clock::time_point{} + 10s;
  // The work area holds 1120x740 at (100, 50) entirely, so placement has nothing to fit.
  const std::vector<Screen> screen{{.work_area = {0, 0, 1920, 1080}}};
  const Size minimum{900, 600};
  memory.observe("main", normal(1120, 740, 100, 50), t);
  // The maximized reports at y 0 and then y 30 do not touch the normal place. placement therefore
  // returns (100, 50, 1120, 740) with maximized set.
  memory.observe("main", WindowFacts{.width = 1920, .height = 1050, .x = 0, .y = 0, .maximized = true}, t);
  memory.observe("main", WindowFacts{.width = 1920, .height = 1050, .x = 0, .y = 30, .maximized = true}, t);
  memory.refresh("main", WindowFacts{.width = 1920, .height = 1050, .x = 0, .y = 30, .maximized = true});
  EXPECT_EQ(memory.placement("main", screen, minimum),
            (WindowPlacement{.normal = {100, 50, 1120, 740}, .maximized = true}));

  // Unmaximized again, the place is the window's own once more.
  memory.observe("main", normal(1120, 740, 100, 50), t);
  // After a normal refresh the maximized flag is cleared in the placement.
  memory.refresh("main", normal(1120, 740, 100, 50));
  EXPECT_EQ(memory.placement("main", screen, minimum), (WindowPlacement{.normal = {100, 50, 1120, 740}}));
  // A label with no record gives an empty optional.
  EXPECT_FALSE(memory.placement("other", screen, minimum).has_value());
}

TEST_F(WindowStateTest, FileRoundTripsWithTwoSpaceIndentAndNoLeftovers) {
  const fs::path dir = fs::temp_directory_path() / "window-state-test" / "zare.didozazod.ozivude";
  // Removing the parent first means save has to create the missing folders itself.
  fs::remove_all(dir.parent_path());
  const fs::path file = dir / window_state_file;
  // A negative x, -1200, must survive the round trip.
  memory.moved("main", -1200, 40, false);
  ASSERT_TRUE(memory.save(file).ok());
  // Exactly one entry, the state file itself, must remain in the folder after save.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1) << "no temporary file left";

  std::string text;
  {
    // Closed before the folder goes: Windows keeps an open file from being removed.
    std::ifstream in(file);
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // The text must contain "main" as the first member, indented two spaces, with its own members
  // indented four.
  EXPECT_NE(text.find("{\n  \"main\": {\n    \""), std::string::npos) << text;

  WindowStateMemory loaded;
  loaded.load(file);
  ASSERT_NE(loaded.find("main"), nullptr);
  // The loaded record must equal the in-memory one in every member.
  EXPECT_EQ(*loaded.find("main"), main());
  EXPECT_EQ(loaded.find("main")->x, -1200);
  fs::remove_all(dir.parent_path());
}

// Builds a file with a "main" record whose four flags are all valid, so each case differs only in
// the size and place members it passes.
std::string record(std::string_view members) {
  return R"({"main": {)" + std::string(members) + R"(, "maximized": false, "visible": true, "decorated": true,
      "fullscreen": false}})";
}

TEST(WindowStateFile, AnythingUnreadableOrAbsurdCountsAsNoRecord) {
  // Each text must make parse fail. The reasons cover: not JSON, not an object, a member that is
  // not an object, members missing, a flag of the wrong type, and negative or oversized numbers.
  const std::string texts[] = {
      "",
      "{",
      "[]",
      R"({"main": 1})",
      R"({"main": {"width": 1}})",
      record(R"("width": -5, "height": 1, "x": 0, "y": 0, "prev_x": 0, "prev_y": 0)"),
      record(R"("width": 5000000000, "height": 1, "x": 0, "y": 0, "prev_x": 0, "prev_y": 0)"),
      R"({"main": {"width": 10, "height": 1, "x": 0, "y": 0, "prev_x": 0, "prev_y": 0, "maximized": "yes",
          "visible": true, "decorated": true, "fullscreen": false}})",
      // Sizes no screen has: they would open a window the web view cannot paint.
      record(R"("width": 32767, "height": 32767, "x": 0, "y": 0, "prev_x": 0, "prev_y": 0)"),
      record(R"("width": 1120, "height": 16385, "x": 0, "y": 0, "prev_x": 0, "prev_y": 0)"),
      record(R"("width": 0, "height": 740, "x": 0, "y": 0, "prev_x": 0, "prev_y": 0)"),
      record(R"("width": 2147483648, "height": 740, "x": 0, "y": 0, "prev_x": 0, "prev_y": 0)"),
      // Places beyond any arrangement of screens.
      record(R"("width": 1120, "height": 740, "x": -2147483648, "y": 0, "prev_x": 0, "prev_y": 0)"),
      record(R"("width": 1120, "height": 740, "x": 0, "y": 0, "prev_x": 0, "prev_y": 2000000000)"),
  };
  for (const std::string& text : texts) EXPECT_FALSE(WindowStateMemory::parse(text).has_value()) << text;
  // The accepted bounds: a width of 16384 passes where 16385 and 32767 fail, places of magnitude
  // 131072 pass, and a prev of -32000 passes.
  EXPECT_TRUE(WindowStateMemory::parse(record(R"("width": 16384, "height": 1, "x": -131072, "y": 131072,
      "prev_x": -32000, "prev_y": -32000)"))
                  .has_value())
      << "the limits themselves, and a minimized window's parking place, are kept";

  WindowStateMemory memory;
  // A load from a missing folder or from a directory must not throw and leaves no records.
  memory.load(fs::temp_directory_path() / "no-such-dir" / window_state_file);
  memory.load(fs::temp_directory_path());  // a directory, not a file
  const fs::path big = fs::temp_directory_path() / "window-state-big.json";
  {
    // A valid record padded far beyond what a state file holds.
    std::ofstream out(big, std::ios::binary);
    // The record alone is valid; the window_state_max_bytes spaces after it push the file past the
    // limit, so it must be refused.
    out << record(R"("width": 1120, "height": 740, "x": 0, "y": 0, "prev_x": 0, "prev_y": 0)")
        << std::string(window_state_max_bytes, ' ');
  }
  memory.load(big);
  fs::remove(big);
  EXPECT_TRUE(memory.records().empty());
}

TEST(WindowPlacement, APlaceIsFittedToTheWorkAreaOfItsScreen) {
  // Two screens side by side: the second begins at x 1920 and is 1280x1024.
  const std::vector<Screen> two{{.work_area = {0, 0, 1920, 1080}}, {.work_area = {1920, 0, 1280, 1024}}};
  const std::vector<Screen> small{{.work_area = {0, 0, 800, 500}}};
  const std::vector<Screen> hidpi{{.work_area = {0, 0, 3840, 2160}, .scale = 2}};
  // 2^31, one past the largest int32, so these boxes overflow 32-bit arithmetic.
  const std::int64_t beyond = std::int64_t{1} << 31;
  // screens is a reference to vectors declared above, which outlive the loop.
  const struct {
    const char* what;
    const std::vector<Screen>& screens;
    Box from;
    Rect to;
  } cases[] = {
      {"on the first screen", two, {100, 100, 1120, 740}, {100, 100, 1120, 740}},
      {"on the second", two, {2000, 100, 1120, 740}, {2000, 100, 1120, 740}},
      {"mostly off, but a strip can be grabbed", two, {-1000, 100, 1120, 740}, {-1000, 100, 1120, 740}},
      {"on a screen since unplugged", two, {-3000, 100, 1120, 740}, {400, 170, 1120, 740}},
      {"below every screen", two, {100, 5000, 1120, 740}, {400, 170, 1120, 740}},
      {"a 10-pixel corner is not enough", two, {3190, 1000, 1120, 740}, {400, 170, 1120, 740}},
      {"larger than its screen", two, {0, 0, 32767, 32767}, {0, 0, 1920, 1080}},
      {"mostly on the second, larger than it", two, {2000, 10, 32767, 32767}, {2000, 10, 1280, 1024}},
      {"smaller than the minimum", two, {100, 100, 500, 300}, {100, 100, 900, 600}},
      {"wider than 2^31, reaching from far off", two, {-3000, -3000, beyond + 5, 2 * beyond - 1}, {0, 0, 1920, 1080}},
      {"far off and wider than 2^31", two, {-beyond, 0, beyond, 740}, {0, 170, 1920, 740}},
      {"a work area under the minimum", small, {0, 0, 1120, 740}, {0, 0, 900, 600}},
      {"the minimum is in logical pixels", hidpi, {0, 0, 1000, 700}, {0, 0, 1800, 1200}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(place_on_screens(c.from, c.screens, Size{900, 600}), c.to) << c.what;
  }
}

// A window's own reports are not bounded like the file is: a backend may report any size.
TEST_F(WindowStateTest, ASizeReportedBeyond2To31IsFittedNotWrapped) {
  // Values above 2^31 arrive as uint32. The placement cuts them to the 1920x1080 work area at the
  // recorded (100, 50), instead of reading them as negative ints.
  memory.resized("main", 3'000'000'000u, 4'000'000'000u, false, false);
  const std::vector<Screen> screen{{.work_area = {0, 0, 1920, 1080}}};
  EXPECT_EQ(memory.placement("main", screen, Size{900, 600}), (WindowPlacement{.normal = {100, 50, 1920, 1080}}));
}

// What the next start must open, whatever the file held: no smaller than the minimum, no
// larger than the work area (unless that is under the minimum), and enough of it on a screen.
void expect_sane(const std::optional<WindowPlacement>& placement, const std::vector<Screen>& screens,
                 const std::string& what) {
  // An empty placement passes with nothing to check.
  if (!placement) return;  // no record: the configured size, centred
  const Rect& r = placement->normal;
  const bool fits = std::any_of(screens.begin(), screens.end(), [&](const Screen& s) {
    const Rect& a = s.work_area;
    // The overlap is computed in 64 bits so that x + width cannot overflow int32.
    const std::int64_t across = std::min<std::int64_t>(std::int64_t{r.x} + r.width, std::int64_t{a.x} + a.width) -
                                std::max<std::int64_t>(r.x, a.x);
    const std::int64_t down = std::min<std::int64_t>(std::int64_t{r.y} + r.height, std::int64_t{a.y} + a.height) -
                              std::max<std::int64_t>(r.y, a.y);
    // Passes when some one screen shows at least 50 pixels across and down, and the size lies
    // between the minimum and the larger of the minimum and that work area. For example, a window
    // 1000 wide at x 1900 shows only min(2900, 1920) - 1900 = 20 pixels on the first screen.
    return r.width >= 900 && r.height >= 600 && r.width <= std::max(900, a.width) &&
           r.height <= std::max(600, a.height) && across >= 50 && down >= 50;
  });
  EXPECT_TRUE(fits) << what << ": " << r.x << "," << r.y << " " << r.width << "x" << r.height;
}

class WindowStateFileTest : public testing::Test {
 protected:
  // before holds "main" only. after holds "main" maximized over a normal 1500x900 at (-200, 60),
  // plus "other" at (4000, 4000), which lies beyond both screens in screens.
  void SetUp() override {
    fs::remove_all(dir);
    before.ensure("main", normal(1120, 740, 100, 50));
    after.ensure("main", normal(1500, 900, -200, 60));
    after.refresh("main", WindowFacts{.width = 1920, .height = 1050, .x = 0, .y = 0, .maximized = true});
    after.ensure("other", normal(900, 600, 4000, 4000));
  }
  void TearDown() override { fs::remove_all(dir); }

  std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  void write(const fs::path& path, std::string_view text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
  }

  // The folder is named after the running test, so tests do not share files.
  const fs::path dir = fs::temp_directory_path() /
                       (std::string("window-state-") + testing::UnitTest::GetInstance()->current_test_info()->name());
  const fs::path file = dir / window_state_file;
  // The state file's name with ".tmp" appended. The tests write this file themselves.
  const fs::path temp = fs::path(file).concat(".tmp");
  const std::vector<Screen> screens{{.work_area = {0, 0, 1920, 1050}}, {.work_area = {1920, 0, 1280, 1024}}};
  WindowStateMemory before;
  WindowStateMemory after;
};

TEST_F(WindowStateFileTest, AFileCutShortAtAnyByteOpensASaneWindow) {
  ASSERT_TRUE(after.save(file).ok());
  const std::string whole = read(file);
  // Every prefix from empty to whole is loaded. Each shorter prefix must give no records, and
  // whatever placement results must pass expect_sane.
  for (std::size_t length = 0; length <= whole.size(); ++length) {
    write(file, std::string_view(whole).substr(0, length));
    WindowStateMemory next;
    next.load(file);
    if (length < whole.size()) EXPECT_TRUE(next.records().empty()) << "cut at " << length;
    for (const char* label : {"main", "other"})
      expect_sane(next.placement(label, screens, Size{900, 600}), screens, "cut at " + std::to_string(length));
  }
}

// A save cut short at any step leaves the former file, whatever its temporary file holds.
TEST_F(WindowStateFileTest, ASaveCutShortAtAnyStepLeavesTheFormerRecord) {
  const std::string next_text = after.serialize();
  // Runs both over an earlier saved file and with no earlier file.
  for (const bool had_file : {true, false}) {
    for (std::size_t written = 0; written <= next_text.size(); ++written) {
      fs::remove_all(dir);
      if (had_file) ASSERT_TRUE(before.save(file).ok());
      fs::create_directories(dir);
      // A partly written temporary file with no rename after it; load must read only the state
      // file.
      write(temp, std::string_view(next_text).substr(0, written));  // the rename never came
      WindowStateMemory next;
      next.load(file);
      const std::string what = std::string(had_file ? "over a file" : "first save") + ", " + std::to_string(written) +
                               " bytes of the temporary file";
      if (had_file) {
        ASSERT_NE(next.find("main"), nullptr) << what;
        EXPECT_EQ(*next.find("main"), *before.find("main")) << what;
      } else {
        EXPECT_TRUE(next.records().empty()) << what;
      }
      expect_sane(next.placement("main", screens, Size{900, 600}), screens, what);
    }
  }
  // A file of that name may be anyone's: the save writes beside it under a name of its own.
  write(temp, "theirs");
  ASSERT_TRUE(after.save(file).ok());
  EXPECT_EQ(read(file), next_text);
  EXPECT_EQ(read(temp), "theirs");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 2) << "no temporary file left";
}

#ifndef _WIN32
// The same with a real writer: a child process saving, killed by the kernel (SIGXFSZ) as its
// write passes each byte in turn.
TEST_F(WindowStateFileTest, AWriterKilledAtEveryByteLeavesAWholeFile) {
  const std::size_t size = after.serialize().size();
  // Each limit from 0 to the full size. At size itself the whole text fits and the child must exit
  // normally.
  for (std::size_t limit = 0; limit <= size; ++limit) {
    ASSERT_TRUE(before.save(file).ok());
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      const rlimit no_core{0, 0};
      // RLIMIT_FSIZE caps files at limit bytes; a write past it raises SIGXFSZ, whose default
      // action ends the process. The core limit of 0 keeps that end from leaving a core file.
      const rlimit cap{limit, limit};
      ::setrlimit(RLIMIT_CORE, &no_core);
      ::setrlimit(RLIMIT_FSIZE, &cap);
      ::_exit(after.save(file).ok() ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    const bool killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ;
    // The child must be killed exactly when the new text does not fit under the cap.
    ASSERT_EQ(killed, limit < size) << "limit " << limit << ", status " << status;
    if (!killed) ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    WindowStateMemory next;
    next.load(file);
    ASSERT_NE(next.find("main"), nullptr) << "killed at " << limit;
    // A killed save leaves before's record; a finished save leaves after's.
    EXPECT_EQ(*next.find("main"), killed ? *before.find("main") : *after.find("main")) << "killed at " << limit;
    expect_sane(next.placement("main", screens, Size{900, 600}), screens, "killed at " + std::to_string(limit));
  }
}
#endif

}  // namespace
}  // namespace kelvor::host
