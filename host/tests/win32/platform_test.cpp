// The Windows backend's platform half, run under Wine: the Credential Manager store, the
// single-instance handover between two processes, the known folders and the window state in
// them, the main-thread queue, starting a program through the shell, the installer-kind marker.
#include "win32/platform.hpp"
#include "base/identity.hpp"
#include "device/device_commands.hpp"
#include "device/utf16_blob.hpp"
#include "updater/feed.hpp"
#include "updater/installer.hpp"
#include "win32/installer_kind.hpp"
#include "win32/wide.hpp"

#include <gtest/gtest.h>

#include <windows.h>

#include <wincred.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

namespace kelvor::host::win32 {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The folder of the running test executable, joined with name, so the probe is found beside the
// tests whatever the working directory.
fs::path beside_me(const wchar_t* name) {
  wchar_t self[MAX_PATH * 4];
  GetModuleFileNameW(nullptr, self, static_cast<DWORD>(std::size(self)));
  return fs::path(self).parent_path() / name;
}

// Whole file as bytes; a file that cannot be opened reads as an empty string, which the polling
// checks rely on before the file exists.
std::string slurp(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Pumps this thread's messages until `done` or a generous bound (Wine's first start is slow).
template <class Done>
bool pump_until(Done done, std::chrono::milliseconds bound = 30s) {
  const auto until = std::chrono::steady_clock::now() + bound;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    // Waits up to 20 ms or until input arrives, then drains every message; posted main-thread
    // tasks and single-instance handovers reach this thread only while it dispatches here.
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
  }
  return true;
}

// Owns a child process handle, closed on destruction; a failed start leaves process null, which
// the tests assert against.
struct Child {
  HANDLE process = nullptr;
  ~Child() {
    if (process) CloseHandle(process);
  }
  bool exited() const { return WaitForSingleObject(process, 0) == WAIT_OBJECT_0; }
  // Meaningful only once exited() holds; before that the system reports the still-running code.
  DWORD status() const {
    DWORD code = 0;
    GetExitCodeProcess(process, &code);
    return code;
  }
};

// Starts the probe with `args`, in `cwd`; the caller pumps messages while it runs.
Child start_probe(const std::vector<std::string>& args, const fs::path& cwd) {
  const fs::path probe = beside_me(L"instance_probe.exe");
  // The probe's own path is argv[0], and the line is quoted the way the updater quotes, so the
  // probe parses back exactly args.
  std::vector<std::string> all{narrow(probe.wstring())};
  all.insert(all.end(), args.begin(), args.end());
  std::wstring line = widen(updater::windows_command_line(all));
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  const std::wstring dir = cwd.wstring();
  if (!CreateProcessW(probe.wstring().c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, dir.c_str(), &startup,
                      &info))
    return {};
  // Only the process handle is kept; the thread handle is closed at once.
  CloseHandle(info.hThread);
  return Child{info.hProcess};
}

// Removes what an earlier run left, then creates the folder empty; names may hold spaces to
// exercise quoting.
fs::path fresh_folder(const std::string& name) {
  const fs::path dir = fs::temp_directory_path() / ("kelvor-win32-test-" + name);
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

// --- the Credential Manager ---

class CredentialStoreTest : public ::testing::Test {
 protected:
  void TearDown() override {
    // Deletes every nickname these tests write, ignoring ones not present, so each test starts
    // with none stored.
    for (const char* n : {"steve_01", "alex", "odd_blob"})
      CredDeleteW(widen(device_target(n)).c_str(), CRED_TYPE_GENERIC, 0);
  }
  // True when a generic credential exists under exactly this target, read through the system API
  // rather than the store.
  static bool stored(std::string_view target) {
    CREDENTIALW* cred = nullptr;
    if (!CredReadW(widen(target).c_str(), CRED_TYPE_GENERIC, 0, &cred)) return false;
    CredFree(cred);
    return true;
  }
  SecretStore store;
  DeviceCommands commands{store};
};

TEST_F(CredentialStoreTest, RoundTripsWritesTheFieldsAndDeletes) {
  // Quotes and backslashes, control characters, an embedded NUL kept by the explicit length of 21,
  // characters outside ASCII, the largest value accepted and the empty value.
  const std::string values[] = {
      R"({"deviceId":"d-1","token":"x\"y\\z"})",
      std::string("tab\tnew line\nnul\0end", 21),
      "Grüße, 世界, 🙂",
      std::string(512, 'a'),  // the most the commands take: a 1024-byte blob
      "",
  };
  for (const std::string& value : values) {
    SCOPED_TRACE(value.substr(0, 40));
    ASSERT_TRUE(commands.set("steve_01", value)) << commands.set("steve_01", value).error().message;
    auto got = commands.get("steve_01");
    ASSERT_TRUE(got) << got.error().message;
    EXPECT_EQ(got->get<std::string>(), value);

    // What the Credential Manager holds, read without the store.
    CREDENTIALW* raw = nullptr;
    // The literal target, so any change in how the store names targets fails here.
    ASSERT_TRUE(CredReadW(L"steve_01.zare.didozazod.ozivude", CRED_TYPE_GENERIC, 0, &raw));
    EXPECT_EQ(raw->Type, static_cast<DWORD>(CRED_TYPE_GENERIC));
    EXPECT_EQ(std::wstring(raw->UserName), L"steve_01");
    EXPECT_EQ(raw->Persist, static_cast<DWORD>(CRED_PERSIST_ENTERPRISE));
    EXPECT_EQ(raw->AttributeCount, 0u);
    EXPECT_EQ(raw->Flags, 0u);
    // The blob is the UTF-16LE form of the value: two bytes per 'a', so 512 of them make the
    // 1024-byte blob.
    const auto blob = encode_utf16le(value);
    EXPECT_EQ(std::vector<std::uint8_t>(raw->CredentialBlob, raw->CredentialBlob + raw->CredentialBlobSize), *blob);
    CredFree(raw);
  }

  // Writing replaces; deleting twice succeeds twice; then nothing is stored.
  ASSERT_TRUE(commands.set("alex", "first"));
  ASSERT_TRUE(commands.set("alex", "second"));
  EXPECT_EQ(commands.get("alex")->get<std::string>(), "second");
  // A removal answers null each time, the second removes nothing and still succeeds.
  for (int i = 0; i < 2; ++i) {
    auto removed = commands.remove("steve_01");
    ASSERT_TRUE(removed) << removed.error().message;
    EXPECT_TRUE(removed->is_null());
  }
  EXPECT_TRUE(commands.get("steve_01")->is_null());
  EXPECT_FALSE(stored("steve_01.zare.didozazod.ozivude"));
}

TEST_F(CredentialStoreTest, RefusesBadArgumentsAndTouchesNothing) {
  // Stored first, so the final check shows that no refused call altered an existing value.
  ASSERT_TRUE(commands.set("alex", "kept"));
  struct Case {
    const char* name;
    std::string value;
    const char* error;
  };
  // Only 300 characters yet over 512 bytes in UTF-8, so the limit counts bytes, not characters.
  std::string accents;  // 300 two-byte characters: 600 bytes
  for (int i = 0; i < 300; ++i) accents += "é";
  // "Al" is both too long and a bad name, and the size error is the one reported. The refused
  // names cover a capital, two characters, seventeen characters, a hyphen and a space.
  const Case cases[] = {
      {"alex", std::string(513, 'b'), "too long"},
      {"Al", std::string(513, 'b'), "too long"},  // the size is checked first
      {"alex", accents, "too long"},
      {"Steve", "v", "not a nickname"},
      {"ab", "v", "not a nickname"},
      {"abcdefghijklmnopq", "v", "not a nickname"},
      {"steve-01", "v", "not a nickname"},
      {"steve 01", "v", "not a nickname"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto set = commands.set(c.name, c.value);
    ASSERT_FALSE(set);
    EXPECT_EQ(set.error().message, c.error);
    // Name errors apply to reading and removing too; size errors concern only writing.
    if (std::string_view(c.error) == "not a nickname") {
      EXPECT_EQ(commands.get(c.name).error().message, "not a nickname");
      EXPECT_EQ(commands.remove(c.name).error().message, "not a nickname");
    }
  }
  EXPECT_EQ(commands.get("alex")->get<std::string>(), "kept");

  // The store itself takes only this program's targets, the target's own nickname as the user
  // name, and values the commands would pass.
  const Credential refused[] = {
      {"alex.example.org", "alex", "v"},
      {"Alex.zare.didozazod.ozivude", "Alex", "v"},
      {"alex.zare.didozazod.ozivude", "steve_01", "v"},
      {"alex.zare.didozazod.ozivude", "alex", std::string(513, 'c')},
  };
  // The store refuses directly a target outside this program's suffix, a capitalised nickname, a
  // user name differing from the target's nickname, and a value over 512 bytes.
  for (const Credential& c : refused) {
    SCOPED_TRACE(c.target + " " + c.user);
    EXPECT_FALSE(store.write(c));
  }
  // The bare suffix with no nickname is refused as a target.
  EXPECT_FALSE(store.read("zare.didozazod.ozivude"));
  EXPECT_FALSE(store.remove("alex.example.org"));
  EXPECT_FALSE(stored("alex.example.org"));
  EXPECT_EQ(commands.get("alex")->get<std::string>(), "kept");
}

TEST_F(CredentialStoreTest, AnOddBlobWrittenByAnotherToolFailsToRead) {
  std::wstring target = L"odd_blob.zare.didozazod.ozivude";
  std::wstring user = L"odd_blob";
  // Three bytes, an odd count, cannot be whole UTF-16 code units, so the store must fail the read
  // rather than return part of it.
  BYTE blob[3] = {'a', 0, 'b'};
  CREDENTIALW cred{};
  cred.Type = CRED_TYPE_GENERIC;
  cred.TargetName = target.data();
  cred.UserName = user.data();
  cred.CredentialBlob = blob;
  cred.CredentialBlobSize = sizeof blob;
  cred.Persist = CRED_PERSIST_LOCAL_MACHINE;
  ASSERT_TRUE(CredWriteW(&cred, 0));
  EXPECT_FALSE(commands.get("odd_blob"));
}

// --- single instance ---

TEST(SingleInstanceTest, ASecondStartHandsItsArgumentsToTheFirstAndExitsZero) {
  // Claims the guard and listens before the second start, so the handover has a receiver.
  SingleInstance first;
  ASSERT_EQ(first.claim(this_start()), SingleInstance::Role::first);
  std::vector<Handover> received;
  first.listen([&](const Handover& h) { received.push_back(h); });

  // The receiver window is there, hidden, and never takes activation.
  HWND receiver = FindWindowW(SingleInstance::class_name().c_str(), SingleInstance::window_title().c_str());
  ASSERT_NE(receiver, nullptr);
  EXPECT_FALSE(IsWindowVisible(receiver));
  // Every one of the four extended styles must be set on the receiver.
  const LONG_PTR ex = GetWindowLongPtrW(receiver, GWL_EXSTYLE);
  for (const LONG_PTR bit :
       std::initializer_list<LONG_PTR>{WS_EX_LAYERED, WS_EX_TRANSPARENT, WS_EX_TOOLWINDOW, WS_EX_NOACTIVATE})
    EXPECT_TRUE(ex & bit) << std::hex << bit;

  const fs::path cwd = fresh_folder("second start");
  // A space, non-ASCII text, an empty argument, a quote and a trailing backslash, each of which
  // the command-line quoting must carry through unchanged.
  const std::vector<std::string> args{"--flag", "two words", "Grüße", "", "quo\"te", "trail\\"};
  Child second = start_probe(args, cwd);
  ASSERT_NE(second.process, nullptr);
  // The handover reaches the listener only while this thread pumps messages.
  ASSERT_TRUE(pump_until([&] { return second.exited(); }));
  // 0 means the probe found this instance; it returns 2 when it became the first instead.
  EXPECT_EQ(second.status(), 0u);
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(fs::path(widen(received[0].working_directory)), cwd);
  EXPECT_EQ(received[0].arguments, args);
}

TEST(SingleInstanceTest, WithoutAReceiverTheSecondStartGivesUpQuietly) {
  // A first instance that holds the mutex but has no receiver window yet.
  HANDLE mutex = CreateMutexW(nullptr, TRUE, SingleInstance::mutex_name().c_str());
  ASSERT_NE(mutex, nullptr);
  Child second = start_probe({"ignored"}, fs::temp_directory_path());
  ASSERT_NE(second.process, nullptr);
  ASSERT_TRUE(pump_until([&] { return second.exited(); }));
  EXPECT_EQ(second.status(), 0u);  // never 2: it did not take over as the first instance
  CloseHandle(mutex);

  // Once the mutex is let go, the next start is the first again, and hands over after release.
  SingleInstance again;
  // release alone lets go of the guard: a further claim succeeds while again still exists.
  EXPECT_EQ(again.claim({}), SingleInstance::Role::first);
  again.release();
  SingleInstance after;
  EXPECT_EQ(after.claim({}), SingleInstance::Role::first);
}

// --- folders, window state, main thread, shell ---

TEST(WinPlatformTest, FoldersAreTheIdentifiersUnderRoamingAndLocalAppData) {
  WinPlatform platform;
  // Wide, as the system has them: the narrow environment is the code page's rendering.
  const wchar_t* roaming = _wgetenv(L"APPDATA");
  const wchar_t* local = _wgetenv(L"LOCALAPPDATA");
  ASSERT_TRUE(roaming && local);
  EXPECT_EQ(platform.config_dir(), fs::path(roaming) / "zare.didozazod.ozivude");
  EXPECT_EQ(platform.data_dir(), fs::path(local) / "zare.didozazod.ozivude");
  EXPECT_NE(platform.config_dir(), platform.data_dir());
}

TEST(WinPlatformTest, WindowStateIsWrittenAndReadBackUnderAppData) {
  WinPlatform platform;
  const fs::path file = platform.config_dir() / std::string(window_state_file);
  // Removed first, so save must create the folder itself.
  fs::remove_all(platform.config_dir());
  WindowStateMemory memory;
  memory.ensure("main", WindowFacts{.width = 1200, .height = 800, .x = 40, .y = 30, .maximized = true});
  ASSERT_TRUE(memory.save(file));
  ASSERT_TRUE(fs::exists(file));

  WindowStateMemory later;
  // A fresh memory loaded from the file must give back equal facts, including maximized and width.
  later.load(file);
  ASSERT_NE(later.find("main"), nullptr);
  EXPECT_EQ(*later.find("main"), *memory.find("main"));
  EXPECT_TRUE(later.find("main")->maximized);
  EXPECT_EQ(later.find("main")->width, 1200u);
  fs::remove_all(platform.config_dir());
}

TEST(WinPlatformTest, PostedTasksRunOnTheMainThreadInOrder) {
  WinPlatform platform;
  const auto main_id = std::this_thread::get_id();
  std::vector<int> ran;
  bool off_main = false;
  // All 50 tasks are posted from one other thread and that thread is joined before pumping, so all
  // are queued before any runs; they must run in posting order on this thread.
  std::thread worker([&] {
    for (int i = 0; i < 50; ++i)
      platform.post_to_main([&, i] {
        off_main = off_main || std::this_thread::get_id() != main_id;
        ran.push_back(i);
      });
  });
  worker.join();
  ASSERT_TRUE(pump_until([&] { return ran.size() == 50; }));
  EXPECT_FALSE(off_main);
  for (int i = 0; i < 50; ++i) EXPECT_EQ(ran[static_cast<std::size_t>(i)], i);
}

TEST(WinPlatformTest, StartsAProgramThroughTheShellWithItsCommandLineIntact) {
  WinPlatform platform;
  const fs::path out = fresh_folder("shell open") / "args.bin";
  const std::vector<std::string> args{"/P", "two words", "quo\"te", "trail\\", "", "Grüße"};
  // The probe's --write-args mode writes every argument after the file name, NUL-separated.
  std::vector<std::string> all{"--write-args", narrow(out.wstring())};
  all.insert(all.end(), args.begin(), args.end());
  // As the updater starts it: on its transfer worker, where nobody set up COM, with the launch's
  // one command line (the arguments alone are not what reaches the shell).
  const updater::Launch launch{
      .program = beside_me(L"instance_probe.exe"), .arguments = {}, .windows_line = updater::windows_command_line(all)};
  // Starts as a failure, so a thread that never assigned would show as one.
  Result<void> started = fail("not run");
  std::thread([&] { started = platform.start_installer(launch); }).join();
  ASSERT_TRUE(started) << started.error().message;
  std::string expected;
  for (std::size_t i = 0; i < args.size(); ++i) expected += (i ? std::string(1, '\0') : "") + args[i];
  // The probe may write its file after start_installer returns, so this polls for the full
  // content.
  ASSERT_TRUE(pump_until([&] { return fs::exists(out) && slurp(out) == expected; }));

  // A program that does not exist must fail with a message naming the installer.
  auto missing = platform.start_installer(
      {.program = fresh_folder("none") / "absent-setup.exe", .arguments = {"/P"}, .windows_line = "/P"});
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().message.find("cannot start the installer"), std::string::npos);
}

TEST(WinPlatformTest, RestartLetsGoOfTheGuardAndStartsTheProgramAgain) {
  const fs::path marker = fresh_folder("restart") / "starts.txt";
  // The probe writes "started first" and restarts; the new start finds the marker, writes
  // "restarted first" and exits.
  Child program = start_probe({"--restart", narrow(marker.wstring())}, fs::temp_directory_path());
  ASSERT_NE(program.process, nullptr);
  ASSERT_TRUE(pump_until([&] { return program.exited(); }));
  // The probe returns 1 if restart returns, so exit 0 shows restart ended the process itself.
  EXPECT_EQ(program.status(), 0u);
  ASSERT_TRUE(pump_until([&] { return slurp(marker).find("restarted") != std::string::npos; }));
  // Both lines say first: the new start found the guard free.
  EXPECT_EQ(slurp(marker), "started first\nrestarted first\n");
}

TEST(WinPlatformTest, OnlyTheCopyTheSetupRecordedUpdatesItself) {
  // The setup's uninstall entry names the folder it installed into; the test program stands for
  // the installed one when the entry names its folder.
  const std::wstring key = L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" + widen(identity::identifier);
  const auto record = [&](const std::wstring& folder) {
    // REG_SZ size is in bytes and includes the terminating NUL: a four-character folder takes ten
    // bytes.
    ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, key.c_str(), L"InstallLocation", REG_SZ, folder.c_str(),
                              static_cast<DWORD>((folder.size() + 1) * sizeof(wchar_t))),
              ERROR_SUCCESS);
  };
  WinPlatform platform;
  RegDeleteTreeW(HKEY_CURRENT_USER, key.c_str());
  EXPECT_FALSE(platform.updates_apply()) << "a build tree, no setup ever ran";
  record(fresh_folder("elsewhere").wstring());
  EXPECT_FALSE(platform.updates_apply()) << "the setup installed another copy";
  // The test program's own folder, so this copy counts as the installed one.
  record(beside_me(L"x").parent_path().wstring());
  const auto here = platform.updates_apply();
  EXPECT_TRUE(here) << here.error().message;
  RegDeleteTreeW(HKEY_CURRENT_USER, key.c_str());
}

TEST(WinPlatformTest, TheExecutablesMarkerPicksTheNsisTargetFirst) {
  ASSERT_EQ(installer_kind(), "nsis");
  // The NSIS-specific target comes first, then the generic one as a fallback.
  const auto names = updater::target_names({"0.3.0", "windows", "x86_64", installer_kind()});
  EXPECT_EQ(names, (std::vector<std::string>{"windows-x86_64-nsis", "windows-x86_64"}));

  // The program itself carries the same marker, when this build has it.
  const fs::path program = fs::weakly_canonical(beside_me(L"..\\..\\kelvor-manager.exe"));
  if (!fs::exists(program)) GTEST_SKIP() << "no kelvor-manager.exe in this build";
  // Loaded as data and image resources, so none of its code runs while its marker is read.
  HMODULE loaded =
      LoadLibraryExW(program.wstring().c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  ASSERT_NE(loaded, nullptr);
  EXPECT_EQ(installer_kind(loaded), "nsis");
  FreeLibrary(loaded);
}

}  // namespace
}  // namespace kelvor::host::win32
