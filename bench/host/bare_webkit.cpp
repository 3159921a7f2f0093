// A bare WebKitGTK window on a trivial page: the floor that the host's start-up and memory are
// measured against. Built only for scripts/bench, never installed.
// Prints "painted <ms since the epoch>" once the page's first content is on screen, then stays
// open until it is sent SIGTERM, so that its memory can be read. With --automation it waits for
// WebKitWebDriver instead, which starts it as it starts the host, so that the two starts are
// timed along the same path.
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>
#include <cstdio>

static const char page[] =
    "<!doctype html><html lang=en><meta charset=utf-8><title>Bare</title>"
    "<h1>Hello</h1><p>A trivial page.</p></html>";

// The same reading the bench takes in the host and in Chromium: when the first content was
// painted, on the wall clock.
static const char painted_js[] =
    "return await new Promise((resolve) => {"
    "  const look = () => {"
    "    const p = performance.getEntriesByName('first-contentful-paint')[0];"
    "    if (p) resolve(performance.timeOrigin + p.startTime); else requestAnimationFrame(look);"
    "  };"
    "  look();"
    "});";

static void on_painted(GObject* view, GAsyncResult* result, gpointer data) {
  (void)data;
  GError* error = NULL;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
  if (!value) {
    fprintf(stderr, "bare: %s\n", error->message);
    g_error_free(error);
    gtk_main_quit();
    return;
  }
  printf("painted %.1f\n", jsc_value_to_double(value));
  fflush(stdout);
  g_object_unref(value);
}

static void on_load(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  (void)data;
  if (event != WEBKIT_LOAD_FINISHED) return;
  webkit_web_view_call_async_javascript_function(view, painted_js, -1, NULL, NULL, NULL, NULL, on_painted, NULL);
}

static gboolean on_term(gpointer data) {
  (void)data;
  gtk_main_quit();
  return G_SOURCE_REMOVE;
}

static WebKitWebView* on_create_view(WebKitAutomationSession* session, gpointer view) {
  (void)session;
  return WEBKIT_WEB_VIEW(view);
}

static void on_automation(WebKitWebContext* context, WebKitAutomationSession* session, gpointer view) {
  (void)context;
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_view), view);
}

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  const gboolean automation = argc > 1 && g_strcmp0(argv[1], "--automation") == 0;
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1120, 740);
  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "is-controlled-by-automation", automation, NULL));
  if (automation) {
    WebKitWebContext* context = webkit_web_view_get_context(WEBKIT_WEB_VIEW(view));
    webkit_web_context_set_automation_allowed(context, TRUE);
    g_signal_connect(context, "automation-started", G_CALLBACK(on_automation), view);
    g_signal_connect(view, "close", G_CALLBACK(gtk_main_quit), NULL);
  }
  // The host draws without WebKit's compositor; so does this window, so that the two are
  // compared like for like.
  webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view)),
                                                   WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  gtk_container_add(GTK_CONTAINER(window), view);
  if (!automation) g_signal_connect(view, "load-changed", G_CALLBACK(on_load), NULL);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  g_unix_signal_add(SIGTERM, on_term, NULL);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), page, "about:blank");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
