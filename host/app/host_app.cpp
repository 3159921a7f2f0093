#include "app/host_app.hpp"

#include "app/file_save.hpp"
#include "base/durable_file.hpp"
#include "base/utf8.hpp"

#include "bridge/app_window_queries.hpp"
#include "bridge/page_script.hpp"
#include "bridge/protocol.hpp"
#include "http/update_fetch.hpp"

#include <kelvor/config.hpp>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>

namespace kelvor::host {
namespace {

// One answer's way back to the backend. Whichever thread answers, or lets go of the last copy
// of the responder unanswered, the delivery runs and is destroyed on the main thread, once.
class AnswerSlot {
 public:
  AnswerSlot(Platform& platform, HostApp::Delivery deliver)
      : platform_(platform), deliver_(std::make_shared<HostApp::Delivery>(std::move(deliver))) {}
  AnswerSlot(const AnswerSlot&) = delete;
  AnswerSlot& operator=(const AnswerSlot&) = delete;
  ~AnswerSlot() {
    if (deliver_) platform_.post_to_main([dropped = std::move(deliver_)] {});
  }

  void answer(Result<std::string> text) {
    std::shared_ptr<HostApp::Delivery> deliver;
    {
      std::lock_guard lock(mutex_);
      deliver.swap(deliver_);
    }
    if (!deliver) return;  // answered before
    platform_.post_to_main(
        [deliver = std::move(deliver), text = std::move(text)]() mutable { (*deliver)(std::move(text)); });
  }

 private:
  Platform& platform_;
  std::mutex mutex_;
  std::shared_ptr<HostApp::Delivery> deliver_;
};

PermissionSet granted_in(PermissionSet permissions, bool self_test) {
  if (self_test) permissions.granted.insert(std::string(self_test_command));
  return permissions;
}

}  // namespace

HostApp::HostApp(AppContext context, Platform& platform, TransferEngineFactory engines, bool self_test)
    : context_(std::move(context)),
      platform_(platform),
      engines_(std::move(engines)),
      router_(std::string(app_origin), granted_in(context_.permissions, self_test)),
      token_(make_token()) {
  if (self_test) {
    self_test_ = std::make_unique<SelfTest>(std::string(kelvor::config::version),
                                            context_.service_url + std::string(heartbeat_path), SelfTest::Clock::now());
  }
  // The read-only queries about the program and its window are there from the start, ahead of
  // every service.
  register_app_window_queries(router_, [this] { return window_ ? window_->facts() : WindowFacts{}; });
}

HostApp::~HostApp() {
  self_test_watch_.reset();
  *alive_ = false;
}

HostApp::Started HostApp::start(const Handover& mine) {
  std::optional<InstanceRole> role;
  startup_ = StartupSteps{};
  startup_.add("single instance", [&]() -> Result<void> {
    role = platform_.claim_instance(mine);
    if (*role != InstanceRole::first) return fail("another instance runs");
    return {};
  });
  startup_.add("window state", [this]() -> Result<void> {
    // The program's own folders are the user's alone, those left readable by earlier builds too;
    // a folder that cannot be made so does not stop the start.
    (void)ensure_private_folder(platform_.config_dir());
    (void)ensure_private_folder(platform_.data_dir());
    window_state_path_ = platform_.config_dir() / std::string(window_state_file);
    window_state_.load(window_state_path_);
    register_window_state_operations();
    return {};
  });
  startup_.add("http bridge", [this]() -> Result<void> {
    http_ = std::make_unique<HttpBridge>(engines_(TransferOptions{
                                             .scope_base = context_.service_url,
                                             .trust = platform_.tls_trust(),
                                             .cookie_file = platform_.data_dir() / ".cookies",
                                         }),
                                         [this] { return resource_ids_.draw(ResourceIds::Holder::http); });
    http_->register_with(router_);
    // The page holds the bridge's requests and bodies and the updater's updates and downloads;
    // each id says whose it is. Closing what is gone, or was never given, succeeds.
    router_.add({.name = "resource_close", .number_args = {"rid"}, .run = [this](Call call, Responder respond) {
                   const auto rid = call.args["rid"].get<std::uint64_t>();
                   if (ResourceIds::holder_of(rid) == ResourceIds::Holder::http)
                     return http_->close(rid, std::move(respond));
                   if (updater_) updater_->close(rid);
                   respond(Reply{Json(nullptr)});
                 }});
    return {};
  });
  startup_.add("updater", [this, &mine]() -> Result<void> {
    register_updater(mine);
    return {};
  });
  startup_.add("process", [this]() -> Result<void> {
    router_.add({.name = "process_restart", .run = [this](Call, Responder respond) {
                   restart_ = true;
                   respond(Reply{Json(nullptr)});
                   if (window_) window_->close();
                 }});
    return {};
  });
  startup_.add("commands", [this]() -> Result<void> {
    devices_ = std::make_unique<DeviceCommands>(platform_.credentials());
    devices_->register_with(router_);
    register_file_save();
    // The page script's first message in each new document. What the document before held
    // (requests, bodies, updates, downloads) goes, so that nothing of it is read or sent by
    // what comes after; the ids it knew name nothing from now on.
    router_.add({.name = "page_opened", .needs_grant = false, .run = [this](Call, Responder respond) {
                   http_->drop_all();
                   if (updater_) updater_->drop_all();
                   respond(Reply{Json(nullptr)});
                 }});
    return {};
  });
  if (self_test_) {
    startup_.add("self-test", [this]() -> Result<void> {
      register_self_test();
      return {};
    });
  }
  if (auto started = startup_.run_all(); !started) {
    // Handed over, or no answer from the running instance: end quietly.
    if (role && *role != InstanceRole::first) return {Outcome::ended_quietly, {}};
    return {Outcome::failed, started.error().message};
  }
  return {Outcome::run, {}};
}

void HostApp::register_updater(const Handover& mine) {
  updater::UpdaterSettings settings;
  settings.endpoint = context_.service_url + "/manager/latest.json";
#ifdef _WIN32
  settings.build = {std::string(kelvor::config::version), "windows", "x86_64", "nsis"};
  settings.installer = updater::InstallerKind::nsis;
#else
  settings.build = {std::string(kelvor::config::version), "linux", "x86_64", "run"};
  settings.installer = updater::InstallerKind::makeself;
#endif
  settings.app_arguments = mine.arguments;
#ifdef _WIN32
  // Where msiexec lives, for a Windows Installer package.
  settings.systemroot = environment_utf8("SystemRoot").value_or("");
#endif
  const std::string_view key_text = kelvor::config::update_pubkey;
  auto key = key_text.empty() ? Result<updater::PublicKey>(fail("this build has no update key"))
                              : updater::parse_public_key(key_text);
  if (key) settings.key = *key;
  const auto where = platform_.updates_apply();
  settings.enabled = key.ok() && where.ok();
  if (!settings.enabled && !self_test_) {
    // Said once: a copy that is not an installed one is updated by whoever put it there.
    std::fprintf(stderr, "kelvor-manager: updates are off: %s\n",
                 key ? where.error().message.c_str() : key.error().message.c_str());
  }

  // Downloads and installers an earlier run left behind go now, before this run makes any. Not
  // in a self-test, which runs beside an instance that may be downloading.
  std::error_code temp_error;
  if (const auto temp = std::filesystem::temp_directory_path(temp_error); !temp_error && !self_test_)
    updater::remove_stale_update_folders(temp);

  TransferEngine& engine = http_->engine();
  updater::UpdaterHooks hooks;
  // The feed and the package may be on this machine or its network only for a build whose own
  // service is (the simulator's); a release build fetches them from the internet alone.
  const auto service = parse_url(context_.service_url);
  hooks.fetch = fetch_through(engine, update_address_rule(service && is_local_host(service->host)));
  hooks.start = [this](const updater::Launch& launch) { return platform_.start_installer(launch); };
  // Ends the program the ordinary way (the window's state is written), with status 0.
  hooks.quit = [this] {
    platform_.post_to_main([this] {
      if (window_) window_->close();
    });
  };
  hooks.new_id = [this] { return resource_ids_.draw(ResourceIds::Holder::updater); };
  updater_ = std::make_unique<updater::Updater>(std::move(settings), std::move(hooks));

  const auto answer_json = [](Responder respond) {
    return [respond = std::move(respond)](Result<Json> r) {
      respond(r ? Answer(Reply{std::move(r.value())}) : Answer(r.error()));
    };
  };
  // Installing writes and verifies the package on the engine's worker, never on the main thread;
  // it answers only a failure: on success the program ends.
  const auto install = [this, &engine](std::uint64_t rid, std::uint64_t bytes, Responder respond) {
    engine.post([this, rid, bytes, respond = std::move(respond)] {
      if (auto installed = updater_->install(rid, bytes); !installed) respond(installed.error());
    });
  };
  router_.add({.name = "updater_check", .run = [this, answer_json](Call, Responder respond) {
                 updater_->check(answer_json(std::move(respond)));
               }});
  router_.add({.name = "updater_download", .number_args = {"rid"}, .run = [this](Call call, Responder respond) {
                 updater_->download(call.args["rid"].get<std::uint64_t>(), nullptr,
                                    [respond = std::move(respond)](Result<std::uint64_t> id) {
                                      respond(id ? Answer(Reply{Json(id.value())}) : Answer(id.error()));
                                    });
               }});
  router_.add(
      {.name = "updater_install", .number_args = {"rid", "bytesRid"}, .run = [install](Call call, Responder respond) {
         install(call.args["rid"].get<std::uint64_t>(), call.args["bytesRid"].get<std::uint64_t>(), std::move(respond));
       }});
  router_.add({.name = "updater_download_and_install",
               .number_args = {"rid"},
               .run = [this, install](Call call, Responder respond) {
                 const auto rid = call.args["rid"].get<std::uint64_t>();
                 updater_->download(rid, nullptr,
                                    [install, rid, respond = std::move(respond)](Result<std::uint64_t> id) {
                                      if (!id) return respond(id.error());
                                      install(rid, id.value(), respond);
                                    });
               }});
}

void HostApp::register_file_save() {
  router_.add({.name = "file_save", .text_args = {"name", "type", "text"}, .run = [this](Call call, Responder respond) {
                 auto request = read_file_save(std::move(call.args));
                 if (!request) return respond(request.error());
                 if (!window_) return respond(fail("file_save: there is no window to ask over"));
                 // One dialog at a time: a page that asks again while one is open is refused, not
                 // answered with a stack of dialogs.
                 if (*save_dialog_open_) return respond(fail("file_save: a save dialog is already open"));
                 *save_dialog_open_ = true;
                 auto text = std::make_shared<std::string>(std::move(request.value().text));
                 window_->ask_save_path(request.value().question,
                                        [text, open = save_dialog_open_,
                                         respond = std::move(respond)](std::optional<std::filesystem::path> path) {
                                          *open = false;
                                          if (!path) return respond(Reply{Json{{"saved", false}}});
                                          // The staff member's own document, not the program's.
                                          auto written = replace_file(*path, *text, FileAccess::as_umask);
                                          if (!written) return respond(written.error());
                                          respond(Reply{Json{{"saved", true}}});
                                        });
               }});
}

void HostApp::register_self_test() {
  self_test_->register_with(router_, [this] { self_test_check(); });
  self_test_watch_ = std::make_unique<SelfTestWatch>(platform_, [this, alive = alive_] {
    if (!*alive) return;
    self_test_->expire(SelfTest::Clock::now());
    self_test_check();
  });
}

void HostApp::self_test_check() {
  if (!self_test_ || !self_test_->finished() || self_test_closing_ || !window_) return;
  self_test_closing_ = true;
  window_->close();
}

void HostApp::register_window_state_operations() {
  const std::string label(context_.window.label);
  router_.add({.name = "window_state_save", .run = [this, label](Call, Responder respond) {
                 if (window_) window_state_.refresh(label, window_->facts());
                 auto saved = window_state_.save(window_state_path_);
                 respond(saved ? Answer(Reply{Json(nullptr)}) : Answer(saved.error()));
               }});
  router_.add({.name = "window_state_restore", .run = [this, label](Call, Responder respond) {
                 if (window_) {
                   if (auto placement = window_state_.placement(label, window_->screens(), minimum_size())) {
                     window_state_.begin_restore(WindowStateMemory::Clock::now());
                     window_->apply(*placement);
                   }
                 }
                 respond(Reply{Json(nullptr)});
               }});
  router_.add({.name = "window_state_filename",
               .run = [](Call, Responder respond) { respond(Reply{Json(std::string(window_state_file))}); }});
}

bool HostApp::attach(MainWindow& window) {
  window_ = &window;
  const std::string_view label = context_.window.label;
  const auto placement = window_state_.placement(label, window.screens(), minimum_size());
  if (!placement) return context_.window.visible;
  restored_ = true;
  window_state_.begin_restore(WindowStateMemory::Clock::now());
  window.apply(*placement);
  return placement->visible;
}

void HostApp::window_shown() {
  if (!window_) return;
  // The restore's own moves and resizes follow the showing, not the request.
  if (restored_) window_state_.begin_restore(WindowStateMemory::Clock::now());
  window_state_.ensure(context_.window.label, window_->facts());
  if (self_test_) {
    self_test_->set_facts(window_->system_facts());
    const WindowFacts shown = window_->facts();
    self_test_->window_shown(SelfTest::Clock::now(),
                             "shown at " + std::to_string(shown.width) + " x " + std::to_string(shown.height));
    self_test_check();
  }
}

void HostApp::window_changed() {
  if (window_) window_state_.observe(context_.window.label, window_->facts(), WindowStateMemory::Clock::now());
}

void HostApp::window_closing() {
  if (window_) window_state_.refresh(context_.window.label, window_->facts());
}

void HostApp::detach() {
  window_ = nullptr;
  self_test_watch_.reset();
  if (stopped_) return;
  stopped_ = true;
  // Joins the engine's worker; the requests it held, and their responders, go with it here.
  http_.reset();
}

void HostApp::another_start(const Handover&) {
  // The other start's arguments and folder are not used.
  if (window_) window_->bring_forward();
}

void HostApp::on_message(std::string_view text, std::string_view view_uri, Delivery deliver) {
  // The answer may come from any thread; the backend hears it on the main thread.
  auto slot = std::make_shared<AnswerSlot>(platform_, std::move(deliver));
  Responder respond = [slot](Answer answer) {
    slot->answer(answer ? encode_reply(answer.value()) : Result<std::string>(answer.error()));
  };
  if (stopped_) {
    respond(fail("the host is closing"));
    return;
  }
  auto call = decode_message(text, MessageSource{.window = context_.window.label, .view_uri = view_uri}, token_);
  if (!call) {
    respond(call.error());
    return;
  }
  router_.dispatch(std::move(call.value()), respond);
}

std::string HostApp::page_script(std::string_view post) const {
  std::string script = kelvor::host::page_script(token_, post);
  if (self_test_) script += self_test_->page_script();
  return script;
}

Result<AssetResponse> HostApp::answer_asset(std::string_view uri, std::string_view path) const {
  return kelvor::host::answer_asset(context_.assets, uri, path, context_.content_policy);
}

std::string HostApp::start_uri() const { return std::string(app_origin) + "/" + std::string(context_.window.content); }

Result<void> HostApp::finish() {
  // Written whole or not at all; the bridge saves its cookies as it goes.
  auto saved = window_state_.save(window_state_path_);
  http_.reset();
  return saved;
}

}  // namespace kelvor::host
