// Window-state memory: the update rules and the file.
#include "window/window_state.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace kelvor::host {
namespace {

namespace fs = std::filesystem;

WindowFacts normal(std::uint32_t w, std::uint32_t h, std::int32_t x, std::int32_t y) {
  return WindowFacts{.width = w, .height = h, .x = x, .y = y};
}

class WindowStateTest : public testing::Test {
 protected:
  void SetUp() override { memory.ensure("main", normal(1120, 740, 100, 50)); }
  const WindowState& main() { return *memory.find("main"); }
  WindowStateMemory memory;
};

TEST_F(WindowStateTest, MovesKeepThePreviousPlaceUnlessMinimizedOrRestoring) {
  memory.moved("main", 200, 80, false);
  EXPECT_EQ(main().x, 200);
  EXPECT_EQ(main().prev_x, 100);
  EXPECT_EQ(main().prev_y, 50);
  memory.moved("main", -32000, -32000, true);
  memory.set_restoring(true);
  memory.moved("main", 5, 5, false);
  memory.set_restoring(false);
  EXPECT_EQ(main().x, 200);
  EXPECT_EQ(main().y, 80);
  EXPECT_EQ(main().prev_x, 100);
}

TEST_F(WindowStateTest, ResizesCountOnlyInTheNormalState) {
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
  memory.refresh("main", WindowFacts{.width = 1920, .height = 1080, .x = 0, .y = 0, .maximized = true});
  EXPECT_TRUE(main().maximized);
  EXPECT_EQ(main().width, 1120u);
  EXPECT_EQ(main().x, 100);

  memory.refresh("main", WindowFacts{.width = 0, .height = 0, .x = 7, .y = 7, .minimized = true, .visible = false});
  EXPECT_FALSE(main().visible);
  EXPECT_EQ(main().width, 1120u) << "a minimized window's size is never taken";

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
  const auto t0 = WindowStateMemory::Clock::time_point{} + 10s;
  memory.observe("main", normal(1120, 740, 100, 50), t0);  // as created: nothing changes
  EXPECT_EQ(main().prev_x, 100);

  memory.observe("main", normal(1120, 740, 160, 90), t0);
  EXPECT_EQ(main().x, 160);
  EXPECT_EQ(main().prev_x, 100);
  memory.observe("main", normal(1300, 800, 160, 90), t0);
  EXPECT_EQ(main().width, 1300u);
  EXPECT_EQ(main().prev_x, 100) << "a resize in place is no move";

  // Full-screen does not hold resizes back; only maximized and minimized do.
  memory.observe("main", WindowFacts{.width = 1920, .height = 1080, .x = 0, .y = 0, .fullscreen = true}, t0);
  EXPECT_EQ(main().width, 1920u);
  EXPECT_EQ(main().x, 0);

  // What the window does within the grace period of a restore is the restore's own doing.
  memory.begin_restore(t0);
  memory.observe("main", normal(800, 600, 5, 5), t0 + restore_grace - 1ms);
  EXPECT_EQ(main().width, 1920u);
  EXPECT_EQ(main().x, 0);
  memory.observe("main", normal(1000, 650, 20, 30), t0 + restore_grace);
  EXPECT_EQ(main().width, 1000u);
  EXPECT_EQ(main().x, 20);
  EXPECT_EQ(main().prev_x, 0) << "the former place is the recorded one, not the restore's";
}

TEST_F(WindowStateTest, AMaximizedRecordPlacesTheWindowAtItsNormalPlace) {
  using namespace std::chrono_literals;
  const auto t = WindowStateMemory::Clock::time_point{} + 10s;
  const std::vector<Rect> screen{{0, 0, 1920, 1080}};
  memory.observe("main", normal(1120, 740, 100, 50), t);
  memory.observe("main", WindowFacts{.width = 1920, .height = 1050, .x = 0, .y = 0, .maximized = true}, t);
  memory.observe("main", WindowFacts{.width = 1920, .height = 1050, .x = 0, .y = 30, .maximized = true}, t);
  memory.refresh("main", WindowFacts{.width = 1920, .height = 1050, .x = 0, .y = 30, .maximized = true});
  EXPECT_EQ(memory.placement("main", screen), (WindowPlacement{.normal = {100, 50, 1120, 740}, .maximized = true}));

  // Unmaximized again, the place is the window's own once more.
  memory.observe("main", normal(1120, 740, 100, 50), t);
  memory.refresh("main", normal(1120, 740, 100, 50));
  EXPECT_EQ(memory.placement("main", screen), (WindowPlacement{.normal = {100, 50, 1120, 740}}));
  EXPECT_FALSE(memory.placement("other", screen).has_value());
}

TEST_F(WindowStateTest, FileRoundTripsWithTwoSpaceIndentAndNoLeftovers) {
  const fs::path dir = fs::path(testing::TempDir()) / "window-state-test" / "zare.didozazod.ozivude";
  fs::remove_all(dir.parent_path());
  const fs::path file = dir / window_state_file;
  memory.moved("main", -1200, 40, false);
  ASSERT_TRUE(memory.save(file).ok());
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1) << "no temporary file left";

  std::string text;
  {
    // Closed before the folder goes: Windows keeps an open file from being removed.
    std::ifstream in(file);
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  EXPECT_NE(text.find("{\n  \"main\": {\n    \""), std::string::npos) << text;

  WindowStateMemory loaded;
  loaded.load(file);
  ASSERT_NE(loaded.find("main"), nullptr);
  EXPECT_EQ(*loaded.find("main"), main());
  EXPECT_EQ(loaded.find("main")->x, -1200);
  fs::remove_all(dir.parent_path());
}

TEST(WindowStateFile, AnythingUnreadableCountsAsNoRecord) {
  const char* texts[] = {
      "",
      "{",
      "[]",
      R"({"main": 1})",
      R"({"main": {"width": 1}})",
      R"({"main": {"width": -5, "height": 1, "x": 0, "y": 0, "prev_x": 0, "prev_y": 0, "maximized": false,
          "visible": true, "decorated": true, "fullscreen": false}})",
      R"({"main": {"width": 5000000000, "height": 1, "x": 0, "y": 0, "prev_x": 0, "prev_y": 0, "maximized": false,
          "visible": true, "decorated": true, "fullscreen": false}})",
      R"({"main": {"width": 10, "height": 1, "x": 0, "y": 0, "prev_x": 0, "prev_y": 0, "maximized": "yes",
          "visible": true, "decorated": true, "fullscreen": false}})",
  };
  for (const char* text : texts) EXPECT_FALSE(WindowStateMemory::parse(text).has_value()) << text;

  WindowStateMemory memory;
  memory.load(fs::path(testing::TempDir()) / "no-such-dir" / window_state_file);
  memory.load(fs::path(testing::TempDir()));  // a directory, not a file
  EXPECT_TRUE(memory.records().empty());
}

TEST(WindowPlacement, APlaceOnNoScreenIsMovedOntoOne) {
  const std::vector<Rect> screens{{0, 0, 1920, 1080}, {1920, 0, 1280, 1024}};
  const struct {
    Rect from;
    Rect to;
  } cases[] = {
      {{100, 100, 1120, 740}, {100, 100, 1120, 740}},      // on the first screen
      {{2000, 100, 1120, 740}, {2000, 100, 1120, 740}},    // on the second
      {{-1000, 100, 1120, 740}, {-1000, 100, 1120, 740}},  // mostly off, but a strip can be grabbed
      {{-3000, 100, 1120, 740}, {400, 170, 1120, 740}},    // on a screen since unplugged
      {{100, 5000, 1120, 740}, {400, 170, 1120, 740}},
      {{3190, 1000, 1120, 740}, {400, 170, 1120, 740}},  // a 10-pixel corner is not enough
  };
  for (const auto& c : cases) {
    const Rect placed = place_on_screens(c.from, screens);
    EXPECT_EQ(placed.x, c.to.x) << c.from.x << "," << c.from.y;
    EXPECT_EQ(placed.y, c.to.y) << c.from.x << "," << c.from.y;
  }
}

}  // namespace
}  // namespace kelvor::host
