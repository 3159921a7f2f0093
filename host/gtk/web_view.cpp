#include "web_view.hpp"

#include "app/page_recovery.hpp"
#include "base/durable_file.hpp"
#include "base/identity.hpp"
#include "bridge/protocol.hpp"
#include "bridge/web_policy.hpp"
#include "updater/semver.hpp"

#include <libsoup/soup.h>


#include <memory>
#include <string>
#include <vector>

#include <malloc.h>

namespace kelvor::host::gtk {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view message_handler = "kelvor";
// How the page script posts: WebKitGTK's script message handler with reply.
constexpr std::string_view post_expression =
    "((handler) => handler.postMessage.bind(handler))(window.webkit.messageHandlers.kelvor)";

// ---- The bridge: the page's messages go to the core, answers come back on the main thread ----

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                    gpointer data) noexcept {
  auto* window = static_cast<GtkMainWindow*>(data);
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
    // The function is compiled once per context, not for every message.
    if (window->message_context.get() != js.get()) {
      window->message_length.reset(jsc_context_evaluate(js.get(), "(s) => s.length", -1));
      window->message_context.reset(static_cast<JSCContext*>(g_object_ref(js.get())));
    }
    GObjectPtr<JSCValue> length(
        jsc_value_function_call(window->message_length.get(), JSC_TYPE_VALUE, value, G_TYPE_NONE));
    if (!length || jsc_value_to_double(length.get()) > static_cast<double>(page_message_max_bytes)) {
      deliver(page_message_too_large());
      return TRUE;
    }
    GCharPtr text(jsc_value_to_string(value));
    const char* uri = webkit_web_view_get_uri(window->view);
    window->app.on_message(text.get(), uri ? uri : "", deliver);
  } catch (...) {
    webkit_script_message_reply_return_error_message(reply, "the host could not run the command");
  }
  return TRUE;
}

void serve_asset(WebKitURISchemeRequest* request, gpointer data) noexcept {
  auto* window = static_cast<GtkMainWindow*>(data);
  try {
    const char* path = webkit_uri_scheme_request_get_path(request);
    auto answer = window->app.answer_asset(webkit_uri_scheme_request_get_uri(request), path ? path : "/");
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
void show_page_failure(GtkMainWindow& window, PageEnd why) {
  if (!window.widget || window.retired_view) return;
  GtkWidget* view = GTK_WIDGET(window.view);
  window.retired_view.reset(GTK_WIDGET(g_object_ref(view)));  // the bridge and the driver still name it
  gtk_container_remove(GTK_CONTAINER(window.widget), view);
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
  gtk_container_add(GTK_CONTAINER(window.widget), label);
  gtk_widget_show(label);
}

// A page process that ended unasked leaves the view blank: load the page again, within limits.
void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data) noexcept {
  auto* window = static_cast<GtkMainWindow*>(data);
  // Ended on purpose, or the window is going: nothing to bring back.
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API || !window->widget) return;
  try {
    if (window->recovery.page_ended(PageRecovery::Clock::now()) == PageRecovery::Action::reload) {
      webkit_web_view_load_uri(view, window->app.start_uri().c_str());
      return;
    }
    show_page_failure(*window, reason == WEBKIT_WEB_PROCESS_CRASHED                 ? PageEnd::crashed
                               : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? PageEnd::out_of_memory
                                                                                    : PageEnd::other);
  } catch (...) {
    // Nothing may cross into the main loop.
  }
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

}  // namespace

WebKitWebView* create_web_view(GtkMainWindow& window, const fs::path& data) {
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
  webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(web),
                                                        std::string(app_scheme).c_str());
  webkit_web_context_register_uri_scheme(web, std::string(app_scheme).c_str(), serve_asset, &window, nullptr);

  if (window.automation) {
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
                             return static_cast<GtkMainWindow*>(d)->view;
                           }),
                           data);
        }),
        &window);
  }

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  const std::string allow_pattern = std::string(app_origin) + "/*";
  const char* allow[] = {allow_pattern.c_str(), nullptr};
  const std::string script = window.app.page_script(post_expression);
  WebKitUserScript* user_script = webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                         WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
  webkit_user_content_manager_add_script(content, user_script);
  webkit_user_script_unref(user_script);
  const std::string signal = "script-message-with-reply-received::" + std::string(message_handler);
  g_signal_connect(content, signal.c_str(), G_CALLBACK(on_message), &window);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, std::string(message_handler).c_str(),
                                                                         nullptr);

  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web, "user-content-manager", content,
                                            "is-controlled-by-automation", window.automation ? TRUE : FALSE, nullptr));
  g_object_unref(content);
  g_object_unref(web);  // the view keeps it
  // The interface is flat pages with small fades: painted straight into the view, it looks the
  // same, and the web process is spared the compositor's layers and tiles (about 50 to 100 MiB).
  webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(view),
                                                   WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), &window);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), &window);
  g_signal_connect(view, "load-changed", G_CALLBACK(trim_after_first_load), nullptr);
  // The driver closes its browsing context through the view; only then may it close the window.
  if (window.automation) {
    g_signal_connect(view, "close", G_CALLBACK(+[](WebKitWebView*, gpointer data) noexcept {
                       static_cast<GtkMainWindow*>(data)->close_now();
                     }),
                     &window);
  }
  return view;
}

}  // namespace kelvor::host::gtk
