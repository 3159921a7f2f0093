// The three device commands over a credential store that records what it was asked.
#include "device/device_commands.hpp"
#include "base/identity.hpp"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

namespace kelvor::host {
namespace {

// An in-memory store; each operation adds to calls whether or not it succeeds, and while failure
// holds text every operation fails with that text and leaves items untouched.
class MemoryStore : public CredentialStore {
 public:
  Result<std::optional<std::string>> read(std::string_view target) override {
    ++calls;
    if (failure) return fail(*failure);
    const auto it = items.find(std::string(target));
    // A missing target is success with an empty optional, unlike a store failure.
    if (it == items.end()) return std::optional<std::string>{};
    return std::optional<std::string>{it->second.value};
  }
  Result<void> write(const Credential& credential) override {
    ++calls;
    if (failure) return fail(*failure);
    // Keyed by target, so writing the same target again replaces the old credential.
    items[credential.target] = credential;
    return {};
  }
  Result<void> remove(std::string_view target) override {
    ++calls;
    if (failure) return fail(*failure);
    // Erasing a target that is not there still succeeds.
    items.erase(std::string(target));
    return {};
  }

  std::map<std::string, Credential> items;
  std::optional<std::string> failure;
  int calls = 0;
};

class DeviceCommandsTest : public testing::Test {
 protected:
  MemoryStore store;
  // Members are built in declaration order, so store exists before commands is constructed over
  // it.
  DeviceCommands commands{store};
};

TEST_F(DeviceCommandsTest, WritesOneCredentialPerNicknameUnderItsTargetName) {
  ASSERT_TRUE(commands.set("steve_01", R"({"token":"t","expiresAt":1})").ok());
  ASSERT_EQ(store.items.size(), 1u);
  const Credential& written = store.items.begin()->second;
  // The target is the nickname, a dot, then the app identifier; user is the bare nickname.
  EXPECT_EQ(written.target, "steve_01.zare.didozazod.ozivude");
  EXPECT_EQ(written.user, "steve_01");
  EXPECT_EQ(commands.get("steve_01")->get<std::string>(), R"({"token":"t","expiresAt":1})");
  // The set and the get made one store call each.
  EXPECT_EQ(store.calls, 2) << "one store operation per command";
}

TEST_F(DeviceCommandsTest, NothingStoredIsNullNotAnError) {
  const auto got = commands.get("neverseen");
  ASSERT_TRUE(got.ok());
  EXPECT_TRUE(got->is_null());
  // Deleting twice shows that removing nothing answers null both times, never an error.
  for (int i = 0; i < 2; ++i) {
    const auto deleted = commands.remove("neverseen");
    ASSERT_TRUE(deleted.ok());
    EXPECT_TRUE(deleted->is_null());
  }
}

TEST_F(DeviceCommandsTest, ValueIsKeptExactly) {
  // NUL, control characters and two- and four-byte UTF-8 must all come back unchanged.
  const std::string value =
      std::string("quote \" backslash \\ tab \t nl \n nul ") + '\0' + " bell \x07 \xc5\xbc\xf0\x9f\x98\x80";
  ASSERT_TRUE(commands.set("steve", value).ok());
  EXPECT_EQ(commands.get("steve")->get<std::string>(), value);
  ASSERT_TRUE(commands.remove("steve").ok());
  EXPECT_TRUE(commands.get("steve")->is_null());
}

TEST_F(DeviceCommandsTest, SizeIsCountedInUtf8BytesAndCheckedBeforeTheNickname) {
  // 512 bytes is the largest value accepted; each refused case below is over it.
  EXPECT_TRUE(commands.set("steve", std::string(512, 'a')).ok());
  const struct {
    std::string name;
    std::string value;
  } refused[] = {
      {"steve", std::string(513, 'a')},
      {"Not A Nickname!", std::string(513, 'a')},
      {"steve",
       [] {
         // Three hundred é are 300 characters but 600 bytes, so counting bytes refuses what
         // counting characters would allow.
         std::string s;
         for (int i = 0; i < 300; ++i) s += "\xc3\xa9";  // 300 characters, 600 bytes
         return s;
       }()},
  };
  // The invalid nickname with a long value still answers "too long", so the size check runs first.
  const int calls = store.calls;
  for (const auto& r : refused) {
    const auto set = commands.set(r.name, r.value);
    ASSERT_FALSE(set.ok());
    EXPECT_EQ(set.error().message, "too long");
  }
  EXPECT_EQ(store.calls, calls) << "nothing written";
  EXPECT_EQ(commands.get("steve")->get<std::string>(), std::string(512, 'a')) << "old value kept";
}

TEST_F(DeviceCommandsTest, OnlyNormalisedNicknamesReachTheStore) {
  // Accepted nicknames are 3 to 16 characters of lowercase letters, digits and underscore: "abc"
  // and 16 hex digits pass, while "st" and 17 characters fail.
  for (const std::string name : {"abc", "steve_01", "0123456789abcdef", "___"}) {
    EXPECT_TRUE(commands.set(name, "v").ok()) << name;
  }
  const int calls = store.calls;
  for (const std::string& name :
       std::vector<std::string>{"Steve", "st", "", "0123456789abcdefg", "ste-ve", "ste ve", " steve", "st\xc3\xa9ve",
                                "steve.", "steve\n", std::string("ste\0ve", 6)}) {
    // All three calls run to build the list before any result is checked, so each one must refuse
    // without touching the store.
    for (const auto& result : {commands.get(name), commands.set(name, "v"), commands.remove(name)}) {
      ASSERT_FALSE(result.ok()) << name;
      EXPECT_EQ(result.error().message, "not a nickname") << name;
    }
  }
  EXPECT_EQ(store.calls, calls) << "nothing read, written or deleted";
}

TEST_F(DeviceCommandsTest, StoreFailuresAreReportedInTheStoresWords) {
  // The store's own text is passed on unchanged as the error message.
  store.failure = "the Secret Service is not running";
  for (const auto& result : {commands.get("steve"), commands.set("steve", "v"), commands.remove("steve")}) {
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().message, "the Secret Service is not running");
  }
}

// Through the router, as the page calls them.
TEST_F(DeviceCommandsTest, StoredBytesThatAreNotUtf8AreAnErrorNotReplacedText) {
  // Written by another tool, or damaged: an overlong slash, a lone continuation byte, a cut sequence.
  for (const std::string value : {std::string("ab\xc0\xaf"), std::string("\x80"), std::string("ok\xe2\x82")}) {
    // Writes the bytes straight into the store, skipping set's checks, so that get alone decides;
    // it refuses them instead of substituting replacement characters.
    store.items["steve_01.zare.didozazod.ozivude"] = Credential{"steve_01.zare.didozazod.ozivude", "steve_01", value};
    const auto got = commands.get("steve_01");
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().message, "the stored credential is not valid UTF-8");
  }
}

TEST_F(DeviceCommandsTest, RouterRefusesMissingOrNonTextArguments) {
  // A router with the main window's grants; register_with adds the device commands to it.
  Router router(std::string(app_origin), main_window_permissions());
  commands.register_with(router);
  const Caller page{.window = "main", .origin = std::string(app_origin), .top_frame = true, .trusted = true};
  const auto call = [&](std::string command, Json args) {
    std::optional<Answer> answer;
    router.dispatch(Call{.caller = page, .command = std::move(command), .args = std::move(args)},
                    [&](Answer a) { answer.emplace(std::move(a)); });
    EXPECT_TRUE(answer.has_value());
    return std::move(*answer);
  };
  const auto set = call("device_set", {{"name", "steve"}, {"value", "v"}});
  ASSERT_TRUE(set.ok());
  EXPECT_EQ(std::get<Json>(*call("device_get", {{"name", "steve"}})), "v");

  const struct {
    const char* command;
    Json args;
    std::vector<std::string> named;
  } refused[] = {
      {"device_get", Json::object(), {"name", "device_get"}},
      {"device_get", {{"name", 5}}, {"name", "device_get"}},
      {"device_set", {{"name", "steve"}}, {"value", "device_set"}},
      {"device_set", {{"name", "steve"}, {"value", nullptr}}, {"value", "device_set"}},
      {"device_delete", {{"name", Json::array({"steve"})}}, {"name", "device_delete"}},
      {"device_delete", Json::array(), {"device_delete"}},
      {"device_list", Json::object(), {"device_list"}},
  };
  // Each refusal must name both the argument and the command; device_list is not registered, so
  // only its name is expected.
  const int calls = store.calls;
  for (const auto& r : refused) {
    const auto answer = call(r.command, r.args);
    ASSERT_FALSE(answer.ok()) << r.command << " " << r.args;
    for (const auto& word : r.named)
      EXPECT_NE(answer.error().message.find(word), std::string::npos) << answer.error().message;
  }
  // No refused call reached the store.
  EXPECT_EQ(store.calls, calls);
}

}  // namespace
}  // namespace kelvor::host
