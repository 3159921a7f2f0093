// GTK 3 + WebKitGTK 4.1 glue: the platform, the main window and the web view, each only
// translating between the toolkit and HostApp, which holds every rule.
#include "app.hpp"

#include "base/durable_file.hpp"
#include "app/host_app.hpp"
#include "base/identity.hpp"
#include "bridge/protocol.hpp"
#include "app/page_recovery.hpp"
#include "app/web_engine_env.hpp"
#include "gobject.hpp"
#include "main_queue.hpp"
#include "secret_store.hpp"
#include "service_trust.hpp"
#include "single_instance.hpp"
#include "updater/semver.hpp"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <kelvor/config.hpp>

#include <csignal>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <malloc.h>
#include <unistd.h>

namespace kelvor::host::gtk {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view message_handler = "kelvor";
// How the page script posts: WebKitGTK's script message handler with reply.
constexpr std::string_view post_expression =
    "((handler) => handler.postMessage.bind(handler))(window.webkit.messageHandlers.kelvor)";

fs::path app_dir(const char* base) { return fs::path(base) / std::string(identity::identifier); }

class GtkPlatform final : public Platform {
 public:
  explicit GtkPlatform(char** argv) : argv_(argv), instance_(fs::path(g_get_user_runtime_dir())) {}

  [[nodiscard]] fs::path config_dir() const override { return app_dir(g_get_user_config_dir()); }
  [[nodiscard]] fs::path data_dir() const override { return app_dir(g_get_user_data_dir()); }
  CredentialStore& credentials() override { return secrets_; }
  InstanceRole claim_instance(const Handover& mine) override {
    switch (instance_.claim(mine)) {
      case SingleInstance::Role::first:
        return InstanceRole::first;
      case SingleInstance::Role::handed_over:
        return InstanceRole::handed_over;
      case SingleInstance::Role::gave_up:
        break;
    }
    return InstanceRole::gave_up;
  }
  void post_to_main(std::function<void()> task) override { main_queue_.post(std::move(task)); }
  Result<void> start_installer(const fs::path& installer, const std::vector<std::string>& arguments) override {
    std::vector<std::string> owned{installer.string()};
    owned.insert(owned.end(), arguments.begin(), arguments.end());
    std::vector<char*> args;
    for (std::string& a : owned) args.push_back(a.data());
    args.push_back(nullptr);
    ErrorSlot error;
    if (!g_spawn_async(nullptr, args.data(), nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, nullptr, error.out())) {
      return fail(std::string("cannot start the installer: ") + error.message());
    }
    return {};
  }
  void restart() override {
    instance_.release();  // the new process takes the lock
    execv("/proc/self/exe", argv_);
  }
  [[nodiscard]] TlsTrust tls_trust() const override {
    // libcurl's own system bundle, plus the build's extra authority.
    return TlsTrust{.system_bundle = {}, .extra_ca_pem = std::string(kelvor::config::extra_ca_pem)};
  }

  SingleInstance& instance() { return instance_; }
  MainQueue& main_queue() { return main_queue_; }

 private:
  char** argv_;
  MainQueue main_queue_;
  SingleInstance instance_;
  SecretStore secrets_;
};

int scale_of(GtkWidget* w) { return std::max(1, gtk_widget_get_scale_factor(w)); }

class GtkMainWindow final : public MainWindow {
 public:
  GtkWidget* widget = nullptr;
  bool maximized = false;
  bool minimized = false;
  bool fullscreen = false;

  [[nodiscard]] WindowFacts facts() const override {
    if (!widget) return {};
    GtkWindow* w = GTK_WINDOW(widget);
    int width = 0, height = 0, x = 0, y = 0;
    gtk_window_get_size(w, &width, &height);
    gtk_window_get_position(w, &x, &y);
    const int scale = scale_of(widget);
    gboolean prefer_dark = FALSE;
    gchar* theme = nullptr;
    g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name",
                 &theme, nullptr);
    GCharPtr theme_name(theme);
    // Dark variants of a theme are named with a "-dark" suffix (Adwaita-dark) or as "Name:dark".
    const std::string_view name(theme ? theme : "");
    const char* title = gtk_window_get_title(w);
    return WindowFacts{.width = static_cast<std::uint32_t>(std::max(0, width * scale)),
                       .height = static_cast<std::uint32_t>(std::max(0, height * scale)),
                       .x = x * scale,
                       .y = y * scale,
                       .maximized = maximized,
                       .minimized = minimized,
                       .fullscreen = fullscreen,
                       .visible = gtk_widget_get_visible(widget) != FALSE,
                       .focused = gtk_window_is_active(w) != FALSE,
                       .decorated = gtk_window_get_decorated(w) != FALSE,
                       .title = title ? title : "",
                       .dark = prefer_dark || name.ends_with("-dark") || name.ends_with(":dark")};
  }

  [[nodiscard]] std::vector<Screen> screens() const override {
    std::vector<Screen> out;
    GdkDisplay* display = gdk_display_get_default();
    GdkMonitor* primary = gdk_display_get_primary_monitor(display);
    const auto add = [&out](GdkMonitor* m) {
      GdkRectangle r;
      gdk_monitor_get_workarea(m, &r);
      const int s = std::max(1, gdk_monitor_get_scale_factor(m));
      out.push_back({.work_area = {r.x * s, r.y * s, r.width * s, r.height * s}, .scale = s});
    };
    if (primary) add(primary);
    const int n = gdk_display_get_n_monitors(display);
    for (int i = 0; i < n; ++i) {
      GdkMonitor* m = gdk_display_get_monitor(display, i);
      if (m != primary) add(m);
    }
    return out;
  }

  void apply(const WindowPlacement& p) override {
    if (!widget) return;
    GtkWindow* w = GTK_WINDOW(widget);
    const int scale = scale_of(widget);
    gtk_window_set_position(w, GTK_WIN_POS_NONE);  // a remembered place, not the centre
    if (gtk_widget_get_realized(widget)) {
      gtk_window_unmaximize(w);
      gtk_window_unfullscreen(w);
      gtk_window_resize(w, p.normal.width / scale, p.normal.height / scale);
    } else {
      gtk_window_set_default_size(w, p.normal.width / scale, p.normal.height / scale);
    }
    gtk_window_move(w, p.normal.x / scale, p.normal.y / scale);
    gtk_window_set_decorated(w, p.decorated);
    if (p.maximized) gtk_window_maximize(w);
    if (p.fullscreen) gtk_window_fullscreen(w);
  }

  void bring_forward() override {
    if (!widget) return;
    gtk_window_deiconify(GTK_WINDOW(widget));
    gtk_window_present_with_time(GTK_WINDOW(widget), GDK_CURRENT_TIME);
  }

  void close() override {
    if (widget) gtk_window_close(GTK_WINDOW(widget));
  }

  void ask_save_path(const SaveQuestion& question, std::function<void(std::optional<fs::path>)> answer) override {
    // The native chooser goes through the desktop's portal where there is one.
    GtkFileChooserNative* chooser = gtk_file_chooser_native_new("Save as", widget ? GTK_WINDOW(widget) : nullptr,
                                                                GTK_FILE_CHOOSER_ACTION_SAVE, "_Save", "_Cancel");
    GtkFileChooser* files = GTK_FILE_CHOOSER(chooser);
    gtk_file_chooser_set_do_overwrite_confirmation(files, TRUE);
    gtk_file_chooser_set_current_name(files, question.file_name.c_str());
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, question.filter_label.c_str());
    gtk_file_filter_add_pattern(filter, question.pattern.c_str());
    gtk_file_chooser_add_filter(files, filter);  // takes the floating reference
    auto* pending = new std::function<void(std::optional<fs::path>)>(std::move(answer));
    g_signal_connect(chooser, "response",
                     G_CALLBACK(+[](GtkNativeDialog* dialog, gint response, gpointer data) noexcept {
                       std::unique_ptr<std::function<void(std::optional<fs::path>)>> done(
                           static_cast<std::function<void(std::optional<fs::path>)>*>(data));
                       std::optional<fs::path> chosen;
                       if (response == GTK_RESPONSE_ACCEPT) {
                         if (gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
                           chosen = fs::path(name);
                           g_free(name);
                         }
                       }
                       try {
                         (*done)(std::move(chosen));
                       } catch (...) {
                         // Nothing may cross into the main loop.
                       }
                       g_object_unref(dialog);
                     }),
                     pending);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
  }
};

// Everything the window needs while it runs. Lives on the main thread.
struct Shell {
  HostApp& app;
  GtkMainWindow window;
  WebKitWebView* view = nullptr;
  bool automation = false;
  PageRecovery recovery;
  GObjectPtr<GtkWidget> retired_view;  // out of the window once its page was given up on
};

// ---- The bridge: the page's messages go to the core, answers come back on the main thread ----

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                    gpointer data) noexcept {
  auto* shell = static_cast<Shell*>(data);
  // Held until the answer arrives; the core delivers on the main thread.
  std::shared_ptr<WebKitScriptMessageReply> held(webkit_script_message_reply_ref(reply),
                                                 webkit_script_message_reply_unref);
  std::shared_ptr<JSCContext> js(static_cast<JSCContext*>(g_object_ref(jsc_value_get_context(value))), g_object_unref);
  auto deliver = [held, js](Result<std::string> answer) {
    if (answer) {
      GObjectPtr<JSCValue> text(jsc_value_new_string(js.get(), answer->c_str()));
      webkit_script_message_reply_return_value(held.get(), text.get());
    } else {
      webkit_script_message_reply_return_error_message(held.get(), answer.error().message.c_str());
    }
  };
  try {
    if (!jsc_value_is_string(value)) {
      deliver(fail("the command bridge takes one JSON text"));
      return TRUE;
    }
    // A string longer than any message is refused before it is converted (which would copy it
    // once more as UTF-8); its length in UTF-16 units is at most its length in UTF-8 bytes.
    GObjectPtr<JSCValue> length_of(jsc_context_evaluate(js.get(), "(s) => s.length", -1));
    GObjectPtr<JSCValue> length(jsc_value_function_call(length_of.get(), JSC_TYPE_VALUE, value, G_TYPE_NONE));
    if (!length || jsc_value_to_double(length.get()) > static_cast<double>(page_message_max_bytes)) {
      deliver(page_message_too_large());
      return TRUE;
    }
    GCharPtr text(jsc_value_to_string(value));
    const char* uri = webkit_web_view_get_uri(shell->view);
    shell->app.on_message(text.get(), uri ? uri : "", deliver);
  } catch (...) {
    webkit_script_message_reply_return_error_message(reply, "the host could not run the command");
  }
  return TRUE;
}

void serve_asset(WebKitURISchemeRequest* request, gpointer data) noexcept {
  auto* shell = static_cast<Shell*>(data);
  try {
    const char* path = webkit_uri_scheme_request_get_path(request);
    auto answer = shell->app.answer_asset(webkit_uri_scheme_request_get_uri(request), path ? path : "/");
    if (!answer) {
      GErrorPtr error(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, answer.error().message.c_str()));
      webkit_uri_scheme_request_finish_error(request, error.get());
      return;
    }
    auto* body = new std::vector<std::uint8_t>(std::move(answer->body));
    GBytes* bytes = g_bytes_new_with_free_func(
        body->data(), body->size(), +[](gpointer b) { delete static_cast<std::vector<std::uint8_t>*>(b); }, body);
    GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes));
    const gsize size = g_bytes_get_size(bytes);
    g_bytes_unref(bytes);
    GObjectPtr<WebKitURISchemeResponse> response(
        webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(size)));
    webkit_uri_scheme_response_set_content_type(response.get(), answer->content_type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", answer->content_type.c_str());
    for (const auto& [name, v] : answer->headers) soup_message_headers_append(headers, name.c_str(), v.c_str());
    webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes ownership
    webkit_uri_scheme_request_finish_with_response(request, response.get());
  } catch (...) {
    GErrorPtr error(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_FAILED, "the host could not serve the file"));
    webkit_uri_scheme_request_finish_error(request, error.get());
  }
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer) noexcept {
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    if (decide_navigation(NavigationKind::new_window, "") == Navigation::deny) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (decide_navigation(NavigationKind::navigate, uri ? uri : "") == Navigation::deny) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
  }
  return FALSE;
}

// The page in place of a blank window: plain text saying what happened.
void show_page_failure(Shell& shell, PageEnd why) {
  if (!shell.window.widget || shell.retired_view) return;
  GtkWidget* view = GTK_WIDGET(shell.view);
  shell.retired_view.reset(GTK_WIDGET(g_object_ref(view)));  // the bridge and the driver still name it
  gtk_container_remove(GTK_CONTAINER(shell.window.widget), view);
  GtkWidget* label = gtk_label_new(page_failure_text(why).c_str());
  GtkLabel* text = GTK_LABEL(label);
  gtk_label_set_line_wrap(text, TRUE);
  gtk_label_set_max_width_chars(text, 60);
  gtk_label_set_justify(text, GTK_JUSTIFY_CENTER);
  gtk_label_set_selectable(text, TRUE);
  for (auto margin : {gtk_widget_set_margin_start, gtk_widget_set_margin_end, gtk_widget_set_margin_top,
                      gtk_widget_set_margin_bottom}) {
    margin(label, 32);
  }
  gtk_container_add(GTK_CONTAINER(shell.window.widget), label);
  gtk_widget_show(label);
}

// A page process that ended unasked leaves the view blank: load the page again, within limits.
void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data) noexcept {
  auto* shell = static_cast<Shell*>(data);
  // Ended on purpose, or the window is going: nothing to bring back.
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API || !shell->window.widget) return;
  try {
    if (shell->recovery.page_ended(PageRecovery::Clock::now()) == PageRecovery::Action::reload) {
      webkit_web_view_load_uri(view, shell->app.start_uri().c_str());
      return;
    }
    show_page_failure(*shell, reason == WEBKIT_WEB_PROCESS_CRASHED                 ? PageEnd::crashed
                              : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? PageEnd::out_of_memory
                                                                                   : PageEnd::other);
  } catch (...) {
    // Nothing may cross into the main loop.
  }
}

WebKitWebView* create_view(Shell& shell, const fs::path& data) {
  const std::string profile = (data / "webview").string();
  const std::string cache = (data / "webview-cache").string();
  // Made here so they are the user's alone before the web view writes into them.
  (void)ensure_private_folder(profile);
  (void)ensure_private_folder(cache);
  GObjectPtr<WebKitWebsiteDataManager> manager(
      WEBKIT_WEBSITE_DATA_MANAGER(g_object_new(WEBKIT_TYPE_WEBSITE_DATA_MANAGER, "base-data-directory", profile.c_str(),
                                               "base-cache-directory", cache.c_str(), nullptr)));
  // The page's own requests go straight to where they are addressed, as the host's do: no proxy
  // from the environment or the desktop's settings.
  webkit_website_data_manager_set_network_proxy_settings(manager.get(), WEBKIT_NETWORK_PROXY_MODE_NO_PROXY, nullptr);
  WebKitWebContext* web = webkit_web_context_new_with_website_data_manager(manager.get());
  allow_service_certificate(web, shell.app.context().service_url, kelvor::config::extra_ca_pem);
  webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(web),
                                                        std::string(app_scheme).c_str());
  webkit_web_context_register_uri_scheme(web, std::string(app_scheme).c_str(), serve_asset, &shell, nullptr);

  if (shell.automation) {
    webkit_web_context_set_automation_allowed(web, TRUE);
    g_signal_connect(
        web, "automation-started",
        G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session, gpointer data) noexcept {
          WebKitApplicationInfo* info = webkit_application_info_new();
          webkit_application_info_set_name(info, std::string(identity::package_name).c_str());
          if (const auto v = kelvor::host::updater::parse_semver(identity::version)) {
            webkit_application_info_set_version(info, static_cast<guint64>(v->major), static_cast<guint64>(v->minor),
                                                static_cast<guint64>(v->patch));
          }
          webkit_automation_session_set_application_info(session, info);
          webkit_application_info_unref(info);
          g_signal_connect(session, "create-web-view",
                           G_CALLBACK(+[](WebKitAutomationSession*, gpointer d) noexcept -> WebKitWebView* {
                             return static_cast<Shell*>(d)->view;
                           }),
                           data);
        }),
        &shell);
  }

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  const std::string allow_pattern = std::string(app_origin) + "/*";
  const char* allow[] = {allow_pattern.c_str(), nullptr};
  const std::string script = shell.app.page_script(post_expression);
  WebKitUserScript* user_script = webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                         WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
  webkit_user_content_manager_add_script(content, user_script);
  webkit_user_script_unref(user_script);
  const std::string signal = "script-message-with-reply-received::" + std::string(message_handler);
  g_signal_connect(content, signal.c_str(), G_CALLBACK(on_message), &shell);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, std::string(message_handler).c_str(),
                                                                         nullptr);

  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web, "user-content-manager", content,
                                            "is-controlled-by-automation", shell.automation ? TRUE : FALSE, nullptr));
  g_object_unref(content);
  g_object_unref(web);  // the view keeps it
  // The interface is flat pages with small fades: painted straight into the view, it looks the
  // same, and the web process is spared the compositor's layers and tiles (about 50 to 100 MiB).
  webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(view),
                                                   WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), &shell);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), &shell);
  return view;
}

// Closing as the staff member would, so the window state is taken as for any close.
void close_now(Shell& shell) {
  if (!shell.window.widget) return;
  shell.app.window_closing();
  gtk_widget_destroy(shell.window.widget);
}

// Start-up (the display, the web engine's set-up, the trust bundle, the embedded interface)
// leaves a few MiB freed but still held by the allocator; once the first page is in, they go
// back to the system. Only once: later frees are the allocator's to keep.
void trim_after_first_load(WebKitWebView* view, WebKitLoadEvent event, gpointer) noexcept {
  if (event != WEBKIT_LOAD_FINISHED) return;
  g_signal_handlers_disconnect_by_func(view, reinterpret_cast<gpointer>(trim_after_first_load), nullptr);
  g_idle_add(
      +[](gpointer) noexcept -> gboolean {
        malloc_trim(0);
        return G_SOURCE_REMOVE;
      },
      nullptr);
}

void fail_to_run(const std::string& why) {
  std::fprintf(stderr, "error while running %s: %s\n", std::string(identity::product_name).c_str(), why.c_str());
}

}  // namespace

int run(int argc, char** argv) {
  // Which version this copy is, without a display: what the installer's checks ask.
  if (argc == 2 && std::string_view(argv[1]) == "--version") {
    std::printf("%.*s %.*s\n", static_cast<int>(identity::product_name.size()), identity::product_name.data(),
                static_cast<int>(identity::version.size()), identity::version.data());
    return 0;
  }
  // The web engine's processes start from this environment. Their allocator would otherwise
  // keep a freed top of its heap once it has seen large blocks come and go, about 4 MiB of the
  // page's process after sign-in; a fixed threshold hands it back. Set before any thread runs,
  // and not over a value the user chose.
  setenv("MALLOC_TRIM_THRESHOLD_", "131072", 0);
  // Nor may anyone open an inspector into the page from the environment of a build without automation.
  for (const auto& name : clear_web_engine_inspection(WebEngineKind::webkitgtk, kelvor::config::automation))
    std::fprintf(stderr, "kelvor-manager: %s is ignored: this build is not inspectable\n", name.c_str());
  // 1. The embedded application context, first, on a worker with a large stack.
  auto built = build_on_worker([] { return build_app_context(embedded_assets()); });
  if (!built) {
    std::fprintf(stderr, "%s\n", built.error().message.c_str());
    return 101;
  }
  GtkPlatform platform(argv);
  auto app = std::make_unique<HostApp>(std::move(built.value()), platform, make_transfer_engine);

  // 2. Services, in order.
  Handover mine;
  std::error_code ec;
  mine.working_directory = fs::current_path(ec).string();
  for (int i = 1; i < argc; ++i) mine.arguments.emplace_back(argv[i]);
  const HostApp::Started started = app->start(mine);
  if (started.outcome == HostApp::Outcome::ended_quietly) return 0;
  if (started.outcome == HostApp::Outcome::failed) {
    fail_to_run(started.failure);
    return 1;
  }

  // 3. The shell.
  if (!gtk_init_check(&argc, &argv)) {
    fail_to_run("cannot open the display");
    return 1;
  }
  auto shell = std::make_unique<Shell>(Shell{.app = *app, .window = {}, .view = nullptr, .automation = false});
  shell->automation = kelvor::config::automation && argc > 1 && std::string_view(argv[1]) == "--automation";
  platform.instance().listen([a = app.get()](const Handover& theirs) { a->another_start(theirs); });

  const WindowConfig& config = app->context().window;
  GtkWidget* widget = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  shell->window.widget = widget;
  GtkWindow* w = GTK_WINDOW(widget);
  gtk_window_set_title(w, std::string(config.title).c_str());
  gtk_window_set_default_size(w, config.width, config.height);
  GdkGeometry hints{};
  hints.min_width = config.min_width;
  hints.min_height = config.min_height;
  gtk_window_set_geometry_hints(w, nullptr, &hints, GDK_HINT_MIN_SIZE);
  gtk_window_set_resizable(w, config.resizable);
  gtk_window_set_icon_name(w, std::string(identity::package_name).c_str());
  if (config.centred) gtk_window_set_position(w, GTK_WIN_POS_CENTER);

  shell->view = create_view(*shell, platform.data_dir());
  gtk_container_add(GTK_CONTAINER(widget), GTK_WIDGET(shell->view));

  const auto changed = +[](GtkWidget*, GdkEvent* event, gpointer data) noexcept -> gboolean {
    auto* s = static_cast<Shell*>(data);
    if (event->type == GDK_WINDOW_STATE) {
      const auto state = reinterpret_cast<GdkEventWindowState*>(event)->new_window_state;
      s->window.maximized = (state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
      s->window.minimized = (state & GDK_WINDOW_STATE_ICONIFIED) != 0;
      s->window.fullscreen = (state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
    }
    s->app.window_changed();
    return FALSE;
  };
  g_signal_connect(widget, "configure-event", G_CALLBACK(changed), shell.get());
  g_signal_connect(widget, "window-state-event", G_CALLBACK(changed), shell.get());
  g_signal_connect(widget, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) noexcept -> gboolean {
                     static_cast<Shell*>(data)->app.window_closing();
                     return FALSE;  // go on and close
                   }),
                   shell.get());
  g_signal_connect(widget, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) noexcept {
                     auto* s = static_cast<Shell*>(data);
                     s->window.widget = nullptr;
                     s->app.detach();
                     gtk_main_quit();
                   }),
                   shell.get());

  // A polite stop (logout, kill) closes the window as the staff member would.
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
    g_unix_signal_add(
        sig,
        +[](gpointer data) noexcept -> gboolean {
          close_now(*static_cast<Shell*>(data));
          return G_SOURCE_CONTINUE;
        },
        shell.get());
  }
  // The driver closes its browsing context through the view; only then may it close the window.
  if (shell->automation) {
    g_signal_connect(shell->view, "close",
                     G_CALLBACK(+[](WebKitWebView*, gpointer data) noexcept { close_now(*static_cast<Shell*>(data)); }),
                     shell.get());
  }

  g_signal_connect(shell->view, "load-changed", G_CALLBACK(trim_after_first_load), nullptr);
  const bool show = app->attach(shell->window);
  webkit_web_view_load_uri(shell->view, app->start_uri().c_str());
  gtk_widget_show_all(widget);
  if (!show) gtk_widget_hide(widget);
  app->window_shown();

  gtk_main();

  // 4. Exit. The bridge stopped as the window went; what it answered since, or let go of, is
  // still queued for this thread. Then the window state, written whole or not at all.
  platform.main_queue().run_pending();
  if (auto finished = app->finish(); !finished) std::fprintf(stderr, "%s\n", finished.error().message.c_str());
  const bool restart = app->restart_requested();
  shell.reset();
  app.reset();
  if (restart) platform.restart();
  return 0;
}

}  // namespace kelvor::host::gtk
