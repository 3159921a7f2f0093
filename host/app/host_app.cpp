#include "app/host_app.hpp"

#include "app/durable_file.hpp"
#include "app/file_save.hpp"

#include "bridge/page_script.hpp"
#include "bridge/protocol.hpp"
#include "bridge/shell_queries.hpp"

namespace kelvor::host {

HostApp::HostApp(AppContext context, Platform& platform, TransferEngineFactory engines)
    : context_(std::move(context)),
      platform_(platform),
      engines_(std::move(engines)),
      router_(std::string(app_origin), context_.permissions),
      token_(make_token()) {
  // The shell's own read-only queries are there from the start, ahead of every service.
  register_shell_queries(router_, [this] { return window_ ? window_->facts() : WindowFacts{}; });
}

HostApp::~HostApp() = default;

HostApp::Started HostApp::start(const Handover& mine) {
  std::optional<InstanceRole> role;
  services_ = ServiceList{};
  services_.add("single instance", [&]() -> Result<void> {
    role = platform_.claim_instance(mine);
    if (*role != InstanceRole::first) return fail("another instance runs");
    return {};
  });
  services_.add("window state", [this]() -> Result<void> {
    window_state_path_ = platform_.config_dir() / std::string(window_state_file);
    window_state_.load(window_state_path_);
    register_window_state_operations();
    return {};
  });
  services_.add("http bridge", [this]() -> Result<void> {
    http_ = std::make_unique<HttpBridge>(engines_(TransferOptions{
        .scope_base = context_.service_url,
        .trust = platform_.tls_trust(),
        .cookie_file = platform_.data_dir() / ".cookies",
    }));
    http_->register_with(router_);
    // The bridge's requests and bodies are the only resources the page holds.
    router_.add({.name = "resource_close", .number_args = {"rid"}, .run = [this](Call call, Responder respond) {
                   http_->close(call.args["rid"].get<std::uint64_t>(), std::move(respond));
                 }});
    return {};
  });
  // The updater arrives with its own work; its place in the order is kept here.
  services_.add("updater", []() -> Result<void> { return {}; });
  services_.add("process", [this]() -> Result<void> {
    router_.add({.name = "process_restart", .run = [this](Call, Responder respond) {
                   restart_ = true;
                   respond(Reply{Json(nullptr)});
                   if (window_) window_->close();
                 }});
    return {};
  });
  services_.add("commands", [this]() -> Result<void> {
    devices_ = std::make_unique<DeviceCommands>(platform_.credentials());
    devices_->register_with(router_);
    register_file_save();
    return {};
  });
  if (auto started = services_.start_all(); !started) {
    // Handed over, or no answer from the running instance: end quietly.
    if (role && *role != InstanceRole::first) return {Outcome::ended_quietly, {}};
    return {Outcome::failed, started.error().message};
  }
  return {Outcome::run, {}};
}

void HostApp::register_file_save() {
  router_.add({.name = "file_save",
               .text_args = {"name", "type", "text"},
               .run = [this](Call call, Responder respond) {
                 auto request = read_file_save(call.args);
                 if (!request) return respond(request.error());
                 if (!window_) return respond(fail("file_save: there is no window to ask over"));
                 auto text = std::make_shared<std::string>(std::move(request.value().text));
                 window_->ask_save_path(request.value().question,
                                        [text, respond = std::move(respond)](std::optional<std::filesystem::path> path) {
                                          if (!path) return respond(Reply{Json{{"saved", false}}});
                                          auto written = replace_file(*path, *text);
                                          if (!written) return respond(written.error());
                                          respond(Reply{Json{{"saved", true}}});
                                        });
               }});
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
                   if (auto placement = window_state_.placement(label, window_->screens())) {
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
  const auto placement = window_state_.placement(label, window.screens());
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
}

void HostApp::window_changed() {
  if (window_) window_state_.observe(context_.window.label, window_->facts(), WindowStateMemory::Clock::now());
}

void HostApp::window_closing() {
  if (window_) window_state_.refresh(context_.window.label, window_->facts());
}

void HostApp::detach() { window_ = nullptr; }

void HostApp::another_start(const Handover&) {
  // The other start's arguments and folder are not used.
  if (window_) window_->bring_forward();
}

void HostApp::on_message(std::string_view text, std::string_view view_uri, Delivery deliver) {
  // The answer may come from any thread; the backend hears it on the main thread.
  auto shared = std::make_shared<Delivery>(std::move(deliver));
  Responder respond = [this, shared](Answer answer) {
    Result<std::string> text = answer ? encode_reply(answer.value()) : Result<std::string>(answer.error());
    platform_.post_to_main([shared, text = std::move(text)]() mutable { (*shared)(std::move(text)); });
  };
  auto call = decode_message(text, MessageSource{.window = context_.window.label, .view_uri = view_uri}, token_);
  if (!call) {
    respond(call.error());
    return;
  }
  router_.dispatch(std::move(call.value()), respond);
}

std::string HostApp::page_script(std::string_view post) const { return kelvor::host::page_script(token_, post); }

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
