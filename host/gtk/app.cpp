#include "app.hpp"

#include "app_context.hpp"
#include "bridge_script.hpp"
#include "device_commands.hpp"
#include "gobject.hpp"
#include "http_bridge.hpp"
#include "identity.hpp"
#include "router.hpp"
#include "secret_store.hpp"
#include "shell_queries.hpp"
#include "single_instance.hpp"
#include "window_state.hpp"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <kelvor/config.hpp>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <csignal>

#include <unistd.h>

namespace kelvor::host::gtk {
namespace {

namespace fs = std::filesystem;

fs::path app_dir(const char* base) { return fs::path(base) / std::string(identity::identifier); }

std::string random_token() {
  std::random_device device;
  std::string token;
  static constexpr char hex[] = "0123456789abcdef";
  for (int i = 0; i < 32; ++i) token += hex[device() % 16];
  return token;
}

// Everything the window needs while it runs. Lives on the main thread.
struct Host {
  AppContext context;
  Router router;
  std::unique_ptr<HttpBridge> http;
  SecretStore secrets;
  DeviceCommands devices{secrets};
  WindowStateMemory window_state;
  fs::path window_state_path;
  std::string token = random_token();
  bool automation = false;
  bool restart = false;

  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  WindowSnapshot last;  // the window as last seen
  bool maximized = false;
  bool minimized = false;
  bool fullscreen = false;

  explicit Host(AppContext ctx) : context(std::move(ctx)), router(std::string(app_origin), context.permissions) {}
};

// ---- Replies to the page, always delivered on the main thread ----

struct PendingReply {
  WebKitScriptMessageReply* reply;
  JSCContext* js;
};

void release_pending(PendingReply* p) {
  // The reply and the script context belong to the main thread; let it drop them.
  g_main_context_invoke(
      nullptr,
      +[](gpointer data) -> gboolean {
        auto* pending = static_cast<PendingReply*>(data);
        webkit_script_message_reply_unref(pending->reply);
        g_object_unref(pending->js);
        delete pending;
        return G_SOURCE_REMOVE;
      },
      p);
}

struct Delivery {
  std::shared_ptr<PendingReply> pending;
  Answer answer;
};

std::string reply_text(const Reply& reply) {
  if (const Json* json = std::get_if<Json>(&reply)) return json->dump(-1, ' ', false, Json::error_handler_t::replace);
  const Bytes& bytes = std::get<Bytes>(reply);
  GCharPtr encoded(g_base64_encode(bytes.data(), bytes.size()));
  return Json{{"$bytes", encoded.get()}}.dump();
}

gboolean deliver(gpointer data) noexcept {
  std::unique_ptr<Delivery> d(static_cast<Delivery*>(data));
  try {
    if (d->answer.ok()) {
      const std::string text = reply_text(d->answer.value());
      GObjectPtr<JSCValue> value(jsc_value_new_string(d->pending->js, text.c_str()));
      webkit_script_message_reply_return_value(d->pending->reply, value.get());
    } else {
      webkit_script_message_reply_return_error_message(d->pending->reply, d->answer.error().message.c_str());
    }
  } catch (...) {
    webkit_script_message_reply_return_error_message(d->pending->reply, "the host could not answer");
  }
  return G_SOURCE_REMOVE;
}

Responder responder_for(WebKitScriptMessageReply* reply, JSCValue* value) {
  auto* p = new PendingReply{webkit_script_message_reply_ref(reply),
                             static_cast<JSCContext*>(g_object_ref(jsc_value_get_context(value)))};
  std::shared_ptr<PendingReply> pending(p, release_pending);
  return [pending](Answer answer) {
    auto* d = new Delivery{pending, std::move(answer)};
    g_main_context_invoke(nullptr, deliver, d);
  };
}

std::string origin_of(const char* uri) {
  if (!uri) return {};
  const std::string_view u(uri);
  const std::size_t scheme_end = u.find("://");
  if (scheme_end == std::string_view::npos) return {};
  const std::size_t path = u.find_first_of("/?#", scheme_end + 3);
  return std::string(u.substr(0, path));
}

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) noexcept {
  auto* host = static_cast<Host*>(data);
  try {
    Responder respond = responder_for(reply, value);
    if (!jsc_value_is_string(value)) {
      respond(fail("the command bridge takes one JSON text"));
      return TRUE;
    }
    GCharPtr text(jsc_value_to_string(value));
    const Json message = Json::parse(text.get(), nullptr, false);
    if (message.is_discarded() || !message.is_object() || !message.contains("command") ||
        !message["command"].is_string()) {
      respond(fail("the command bridge takes one JSON object naming a command"));
      return TRUE;
    }
    Call call;
    call.command = message["command"].get<std::string>();
    const bool trusted = message.contains("token") && message["token"] == host->token;
    // The origin is the view's own document, never what the message claims.
    call.caller = Caller{.window = std::string(host->context.window.label),
                         .origin = origin_of(webkit_web_view_get_uri(host->view)),
                         .top_frame = trusted && message.value("top", false),
                         .trusted = trusted};
    if (message.contains("body") && message["body"].is_string()) {
      gsize size = 0;
      guchar* raw = g_base64_decode(message["body"].get_ref<const std::string&>().c_str(), &size);
      call.body.assign(raw, raw + size);
      g_free(raw);
      call.has_body = true;
      call.args = Json();
    } else {
      call.args = message.value("args", Json::object());
    }
    if (message.contains("headers") && message["headers"].is_object()) {
      for (const auto& [name, v] : message["headers"].items()) {
        if (!v.is_string()) continue;
        std::string lower = name;
        for (char& c : lower) c = static_cast<char>(g_ascii_tolower(c));
        call.headers[lower] = v.get<std::string>();
      }
    }
    host->router.dispatch(std::move(call), respond);
  } catch (const std::exception& e) {
    webkit_script_message_reply_return_error_message(reply, e.what());
  } catch (...) {
    webkit_script_message_reply_return_error_message(reply, "the host could not run the command");
  }
  return TRUE;
}

// ---- Assets under kelvor://app ----

void serve_asset(WebKitURISchemeRequest* request, gpointer data) noexcept {
  auto* host = static_cast<Host*>(data);
  try {
    const std::string uri = webkit_uri_scheme_request_get_uri(request);
    if (origin_of(uri.c_str()) != app_origin) {
      GErrorPtr error(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no such origin"));
      webkit_uri_scheme_request_finish_error(request, error.get());
      return;
    }
    const char* path = webkit_uri_scheme_request_get_path(request);
    auto served = host->context.assets.serve(path ? path : "/");
    if (!served) {
      GErrorPtr error(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_FAILED, served.error().message.c_str()));
      webkit_uri_scheme_request_finish_error(request, error.get());
      return;
    }
    auto* body = new std::vector<std::uint8_t>(std::move(served->body));
    GBytes* bytes = g_bytes_new_with_free_func(body->data(), body->size(),
                                               +[](gpointer b) { delete static_cast<std::vector<std::uint8_t>*>(b); }, body);
    GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes));
    const gsize size = g_bytes_get_size(bytes);
    g_bytes_unref(bytes);
    GObjectPtr<WebKitURISchemeResponse> response(webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(size)));
    webkit_uri_scheme_response_set_content_type(response.get(), served->content_type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", served->content_type.c_str());
    if (served->path == "/index.html") {
      soup_message_headers_append(headers, "Content-Security-Policy", host->context.content_policy.c_str());
    }
    webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes ownership
    webkit_uri_scheme_request_finish_with_response(request, response.get());
  } catch (...) {
    GErrorPtr error(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_FAILED, "the host could not serve the file"));
    webkit_uri_scheme_request_finish_error(request, error.get());
  }
}

// The page may move within its own origin but never away from it, and opens no windows.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) noexcept {
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (origin_of(uri) != app_origin) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
  }
  return FALSE;
}

// ---- Window state ----

int scale_of(GtkWidget* w) { return std::max(1, gtk_widget_get_scale_factor(w)); }

WindowSnapshot snapshot(Host& host) {
  GtkWindow* w = GTK_WINDOW(host.window);
  int width = 0, height = 0, x = 0, y = 0;
  gtk_window_get_size(w, &width, &height);
  gtk_window_get_position(w, &x, &y);
  const int scale = scale_of(host.window);
  return WindowSnapshot{.width = static_cast<std::uint32_t>(std::max(0, width * scale)),
                        .height = static_cast<std::uint32_t>(std::max(0, height * scale)),
                        .x = x * scale,
                        .y = y * scale,
                        .maximized = host.maximized,
                        .minimized = host.minimized,
                        .visible = gtk_widget_get_visible(host.window) != FALSE,
                        .decorated = gtk_window_get_decorated(w) != FALSE,
                        .fullscreen = host.fullscreen};
}

gboolean on_configure(GtkWidget*, GdkEventConfigure*, gpointer data) noexcept {
  auto* host = static_cast<Host*>(data);
  const WindowSnapshot now = snapshot(*host);
  const std::string label(host->context.window.label);
  const WindowState* before = host->window_state.find(label);
  if (before && (before->x != now.x || before->y != now.y)) host->window_state.moved(label, now.x, now.y, host->minimized);
  host->window_state.resized(label, now.width, now.height, host->minimized, host->maximized || host->fullscreen);
  host->last = now;
  return FALSE;
}

gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data) noexcept {
  auto* host = static_cast<Host*>(data);
  host->maximized = (event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
  host->minimized = (event->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
  host->fullscreen = (event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
  return FALSE;
}

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) noexcept {
  auto* host = static_cast<Host*>(data);
  host->last = snapshot(*host);
  host->window_state.refresh(std::string(host->context.window.label), host->last);
  return FALSE;  // go on and close
}

std::vector<Rect> screens() {
  std::vector<Rect> out;
  GdkDisplay* display = gdk_display_get_default();
  const int n = gdk_display_get_n_monitors(display);
  for (int i = 0; i < n; ++i) {
    GdkMonitor* m = gdk_display_get_monitor(display, i);
    GdkRectangle r;
    gdk_monitor_get_geometry(m, &r);
    const int s = gdk_monitor_get_scale_factor(m);
    out.push_back({r.x * s, r.y * s, r.width * s, r.height * s});
  }
  return out;
}

void apply_remembered(Host& host) {
  const WindowState* s = host.window_state.find(host.context.window.label);
  GtkWindow* w = GTK_WINDOW(host.window);
  if (!s) {
    gtk_window_set_position(w, GTK_WIN_POS_CENTER);
    return;
  }
  host.window_state.set_restoring(true);
  const int scale = scale_of(host.window);
  gtk_window_set_default_size(w, static_cast<int>(s->width) / scale, static_cast<int>(s->height) / scale);
  const Rect placed = place_on_screens({s->x, s->y, static_cast<std::int32_t>(s->width), static_cast<std::int32_t>(s->height)},
                                       screens());
  gtk_window_move(w, placed.x / scale, placed.y / scale);
  gtk_window_set_decorated(w, s->decorated);
  if (s->maximized) gtk_window_maximize(w);
  if (s->fullscreen) gtk_window_fullscreen(w);
}

WindowFacts window_facts(Host& host) {
  if (!host.window) return {};
  const WindowSnapshot now = snapshot(host);
  GtkWindow* w = GTK_WINDOW(host.window);
  gboolean prefer_dark = FALSE;
  gchar* theme = nullptr;
  g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name", &theme,
               nullptr);
  GCharPtr theme_name(theme);
  // Dark variants of a theme are named with a "-dark" suffix (Adwaita-dark) or as "Name:dark".
  const std::string_view name(theme ? theme : "");
  const bool dark = prefer_dark || name.ends_with("-dark") || name.ends_with(":dark");
  const char* title = gtk_window_get_title(w);
  return WindowFacts{.width = now.width,
                     .height = now.height,
                     .x = now.x,
                     .y = now.y,
                     .maximized = now.maximized,
                     .minimized = now.minimized,
                     .fullscreen = now.fullscreen,
                     .visible = now.visible,
                     .focused = gtk_window_is_active(w) != FALSE,
                     .decorated = now.decorated,
                     .title = title ? title : "",
                     .dark = dark};
}

// ---- Start ----

void fail_to_run(const std::string& why) {
  std::fprintf(stderr, "error while running %s: %s\n", std::string(identity::product_name).c_str(), why.c_str());
}

WebKitWebView* create_view(Host& host) {
  const fs::path data = app_dir(g_get_user_data_dir());
  GObjectPtr<WebKitWebsiteDataManager> manager(WEBKIT_WEBSITE_DATA_MANAGER(
      g_object_new(WEBKIT_TYPE_WEBSITE_DATA_MANAGER, "base-data-directory", (data / "webview").c_str(),
                   "base-cache-directory", (data / "webview-cache").c_str(), nullptr)));
  WebKitWebContext* web = webkit_web_context_new_with_website_data_manager(manager.get());
  webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(web),
                                                        std::string(app_scheme).c_str());
  webkit_web_context_register_uri_scheme(web, std::string(app_scheme).c_str(), serve_asset, &host, nullptr);

  if (host.automation) {
    webkit_web_context_set_automation_allowed(web, TRUE);
    g_signal_connect(web, "automation-started",
                     G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session, gpointer data) noexcept {
                       WebKitApplicationInfo* info = webkit_application_info_new();
                       webkit_application_info_set_name(info, std::string(identity::package_name).c_str());
                       webkit_application_info_set_version(info, 0, 3, 0);
                       webkit_automation_session_set_application_info(session, info);
                       webkit_application_info_unref(info);
                       g_signal_connect(session, "create-web-view",
                                        G_CALLBACK(+[](WebKitAutomationSession*, gpointer d) noexcept -> WebKitWebView* {
                                          return static_cast<Host*>(d)->view;
                                        }),
                                        data);
                     }),
                     &host);
  }

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  const char* allow[] = {"kelvor://app/*", nullptr};
  const std::string script = bridge_script(host.token);
  WebKitUserScript* user_script = webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                         WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
  webkit_user_content_manager_add_script(content, user_script);
  webkit_user_script_unref(user_script);
  g_signal_connect(content, "script-message-with-reply-received::kelvor", G_CALLBACK(on_message), &host);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, std::string(message_handler).c_str(),
                                                                         nullptr);

  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web, "user-content-manager", content,
                                            "is-controlled-by-automation", host.automation ? TRUE : FALSE, nullptr));
  g_object_unref(content);
  g_object_unref(web);  // the view keeps it
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), &host);
  return view;
}

void bring_forward(Host& host) {
  if (!host.window) return;
  gtk_window_deiconify(GTK_WINDOW(host.window));
  gtk_window_present_with_time(GTK_WINDOW(host.window), GDK_CURRENT_TIME);
}

}  // namespace

int run(int argc, char** argv) {
  // 1. The embedded application context, first, on a worker with a large stack.
  auto built = build_on_worker([] { return build_app_context(embedded_assets()); });
  if (!built) {
    std::fprintf(stderr, "%s\n", built.error().message.c_str());
    return 101;
  }
  auto host = std::make_unique<Host>(std::move(built.value()));
  host->automation = kelvor::config::automation && argc > 1 && std::string_view(argv[1]) == "--automation";
  // The shell's own read-only queries are there from the start, ahead of every service.
  register_shell_queries(host->router, [h = host.get()] { return window_facts(*h); });

  // 2. Services, in order.
  const char* runtime = g_get_user_runtime_dir();
  SingleInstance instance{fs::path(runtime)};
  std::optional<SingleInstance::Role> role;
  ServiceList services;
  services.add("single instance", [&]() -> Result<void> {
    Handover mine;
    std::error_code ec;
    mine.working_directory = fs::current_path(ec).string();
    for (int i = 1; i < argc; ++i) mine.arguments.emplace_back(argv[i]);
    role = instance.claim(mine);
    if (*role != SingleInstance::Role::first) return fail("another instance runs");
    return {};
  });
  services.add("window state", [&]() -> Result<void> {
    host->window_state_path = app_dir(g_get_user_config_dir()) / std::string(window_state_file);
    host->window_state.load(host->window_state_path);
    return {};
  });
  services.add("http bridge", [&]() -> Result<void> {
    host->http = std::make_unique<HttpBridge>(HttpBridgeOptions{
        .service_url = host->context.service_url,
        .extra_ca = host->context.extra_ca,
        .cookie_file = app_dir(g_get_user_data_dir()) / ".cookies",
    });
    host->http->register_with(host->router);
    return {};
  });
  // The updater arrives with its own work; its place in the order is kept here.
  services.add("updater", []() -> Result<void> { return {}; });
  services.add("process", [&]() -> Result<void> {
    host->router.add({.name = "process_restart", .text_args = {}, .number_args = {}, .run = [h = host.get()](Call, Responder respond) {
                        h->restart = true;
                        respond(Reply{Json(nullptr)});
                        if (h->window) gtk_window_close(GTK_WINDOW(h->window));
                      }});
    return {};
  });
  services.add("commands", [&]() -> Result<void> {
    host->devices.register_with(host->router);
    return {};
  });
  if (auto started = services.start_all(); !started) {
    if (role && *role != SingleInstance::Role::first) return 0;  // handed over, or no answer: quietly
    fail_to_run(started.error().message);
    return 1;
  }

  // 3. The shell.
  if (!gtk_init_check(&argc, &argv)) {
    fail_to_run("cannot open the display");
    return 1;
  }
  instance.listen([h = host.get()](const Handover&) { bring_forward(*h); });

  const WindowConfig& config = host->context.window;
  host->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* w = GTK_WINDOW(host->window);
  gtk_window_set_title(w, std::string(config.title).c_str());
  gtk_window_set_default_size(w, config.width, config.height);
  GdkGeometry hints{};
  hints.min_width = config.min_width;
  hints.min_height = config.min_height;
  gtk_window_set_geometry_hints(w, nullptr, &hints, GDK_HINT_MIN_SIZE);
  gtk_window_set_resizable(w, config.resizable);
  gtk_window_set_icon_name(w, std::string(identity::package_name).c_str());

  host->view = create_view(*host);
  gtk_container_add(GTK_CONTAINER(host->window), GTK_WIDGET(host->view));

  g_signal_connect(host->window, "configure-event", G_CALLBACK(on_configure), host.get());
  g_signal_connect(host->window, "window-state-event", G_CALLBACK(on_window_state), host.get());
  g_signal_connect(host->window, "delete-event", G_CALLBACK(on_delete), host.get());
  g_signal_connect(host->window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) noexcept {
                     static_cast<Host*>(data)->window = nullptr;
                     gtk_main_quit();
                   }),
                   host.get());

  // A polite stop (logout, kill) closes the window as the staff member would, so the
  // window state is still written.
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
    g_unix_signal_add(sig, +[](gpointer data) noexcept -> gboolean {
      auto* h = static_cast<Host*>(data);
      if (h->window) {
        on_delete(h->window, nullptr, h);
        gtk_widget_destroy(h->window);
      }
      return G_SOURCE_CONTINUE;
    }, host.get());
  }

  // The driver closes its browsing context through the view; only then may it close the
  // window, and the state is taken as for any close.
  if (host->automation) {
    g_signal_connect(host->view, "close", G_CALLBACK(+[](WebKitWebView*, gpointer data) noexcept {
                       auto* h = static_cast<Host*>(data);
                       if (!h->window) return;
                       on_delete(h->window, nullptr, h);
                       gtk_widget_destroy(h->window);
                     }),
                     host.get());
  }

  apply_remembered(*host);
  const WindowState* remembered = host->window_state.find(config.label);
  const bool show = remembered ? remembered->visible : config.visible;
  webkit_web_view_load_uri(host->view, (std::string(app_origin) + "/" + std::string(config.content)).c_str());
  gtk_widget_show_all(host->window);
  if (!show) gtk_widget_hide(host->window);
  if (!remembered) host->window_state.ensure(config.label, snapshot(*host));
  // The restore is over once the window has settled.
  g_timeout_add(500, +[](gpointer data) noexcept -> gboolean {
    static_cast<Host*>(data)->window_state.set_restoring(false);
    return G_SOURCE_REMOVE;
  }, host.get());

  gtk_main();

  // 4. Exit: window state written whole or not at all; the bridge saves its cookies.
  if (auto saved = host->window_state.save(host->window_state_path); !saved) {
    std::fprintf(stderr, "%s\n", saved.error().message.c_str());
  }
  const bool restart = host->restart;
  host.reset();
  if (restart) {
    instance.release();  // the new process takes the lock
    execv("/proc/self/exe", argv);
  }
  return 0;
}

}  // namespace kelvor::host::gtk
