/*
 * Builds the GTK toplevel around the web view and keeps the core informed of it. create connects
 * the configure, state, delete and destroy signals to the HostApp, show attaches the window and
 * loads the start page, and the other methods answer the core's questions or carry out its
 * requests. GTK gives sizes and positions in logical units while the core exchanges device pixels,
 * so every read multiplies by the widget's or monitor's scale factor and apply divides by it. The
 * destroy handler clears widget, and the methods the core calls later check it, so they do nothing
 * or return empty facts once the window is gone.
 */
#include "main_window.hpp"

#include "base/identity.hpp"
#include "web_view.hpp"

#include <sys/utsname.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <memory>
#include <string>

namespace kelvor::host::gtk {
namespace {

namespace fs = std::filesystem;

// A reported scale below 1 is taken as 1, so the divisions in apply are never by zero.
int scale_of(GtkWidget* w) { return std::max(1, gtk_widget_get_scale_factor(w)); }

}  // namespace

void GtkMainWindow::create(const fs::path& data_dir) {
  const WindowConfig& config = app.context().window;
  widget = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* w = GTK_WINDOW(widget);
  gtk_window_set_title(w, std::string(config.title).c_str());
  gtk_window_set_default_size(w, config.width, config.height);
  // Only the minimum size is set; GDK_HINT_MIN_SIZE makes GTK read just those two fields of the
  // zeroed hints.
  GdkGeometry hints{};
  hints.min_width = config.min_width;
  hints.min_height = config.min_height;
  gtk_window_set_geometry_hints(w, nullptr, &hints, GDK_HINT_MIN_SIZE);
  gtk_window_set_resizable(w, config.resizable);
  gtk_window_set_icon_name(w, std::string(identity::package_name).c_str());
  // Centring holds only until apply sets GTK_WIN_POS_NONE for a remembered place.
  if (config.centred) gtk_window_set_position(w, GTK_WIN_POS_CENTER);

  view = create_web_view(*this, data_dir);
  gtk_container_add(GTK_CONTAINER(widget), GTK_WIDGET(view));

  // One handler serves both configure-event (moves, resizes) and window-state-event. Only the
  // latter carries a new state, so the three flags change only then, while the core hears of every
  // change. Returning FALSE lets GTK go on with its own handling.
  const auto changed = +[](GtkWidget*, GdkEvent* event, gpointer data) noexcept -> gboolean {
    auto* self = static_cast<GtkMainWindow*>(data);
    if (event->type == GDK_WINDOW_STATE) {
      // The flags are cached here because facts reports them from these fields rather than asking
      // GDK.
      const auto state = reinterpret_cast<GdkEventWindowState*>(event)->new_window_state;
      self->maximized = (state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
      self->minimized = (state & GDK_WINDOW_STATE_ICONIFIED) != 0;
      self->fullscreen = (state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
    }
    self->app.window_changed();
    return FALSE;
  };
  g_signal_connect(widget, "configure-event", G_CALLBACK(changed), this);
  g_signal_connect(widget, "window-state-event", G_CALLBACK(changed), this);
  // Reached when the user closes the window or when close() calls gtk_window_close, so the core
  // records the window while it still exists.
  g_signal_connect(widget, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) noexcept -> gboolean {
                     static_cast<GtkMainWindow*>(data)->app.window_closing();
                     return FALSE;  // go on and close
                   }),
                   this);
  // Runs last: widget is cleared first, so facts, apply and close do nothing while the core
  // detaches, and quitting the loop makes gtk_main in run_loop return.
  g_signal_connect(widget, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) noexcept {
                     auto* self = static_cast<GtkMainWindow*>(data);
                     self->widget = nullptr;
                     self->app.detach();
                     gtk_main_quit();
                   }),
                   this);
}

SystemFacts GtkMainWindow::system_facts() const {
  SystemFacts facts;
  // The distribution's own name for itself, then the kernel.
  std::ifstream release("/etc/os-release");
  // If os-release has several PRETTY_NAME lines, the last one wins; if the file is missing, the
  // loop simply does not run.
  for (std::string line; std::getline(release, line);) {
    if (!line.starts_with("PRETTY_NAME=")) continue;
    // 12 is the length of "PRETTY_NAME=". Quotes are stripped only when the value both starts and
    // ends with one: "Example 1" gives Example 1.
    facts.system = line.substr(12);
    if (facts.system.size() >= 2 && facts.system.front() == '"' && facts.system.back() == '"')
      facts.system = facts.system.substr(1, facts.system.size() - 2);
  }
  // The kernel is appended after a comma, or stands alone when no name was found.
  if (utsname name{}; uname(&name) == 0)
    facts.system += (facts.system.empty() ? "" : ", ") + std::string(name.sysname) + " " + name.release;
  facts.web_engine = "WebKitGTK " + std::to_string(webkit_get_major_version()) + "." +
                     std::to_string(webkit_get_minor_version()) + "." + std::to_string(webkit_get_micro_version());
  // The desktop's font resolution (96 unless set), times the screen's scale.
  const double resolution = widget ? gdk_screen_get_resolution(gtk_widget_get_screen(widget)) : -1;
  const int scale = widget ? scale_of(widget) : 1;
  // An unset resolution (GDK reports a negative value) or a missing widget falls back to 96; 96 at
  // scale 2 gives 192.
  facts.dpi = static_cast<int>(std::lround((resolution > 0 ? resolution : 96.0) * scale));
  return facts;
}

// The page load starts before the window is shown.
void GtkMainWindow::show() {
  const bool visible = app.attach(*this);
  webkit_web_view_load_uri(view, app.start_uri().c_str());
  // show_all marks the web view and its children visible; when the remembered state says hidden,
  // only the toplevel is hidden again, so a later show displays the whole tree.
  gtk_widget_show_all(widget);
  if (!visible) gtk_widget_hide(widget);
  app.window_shown();
}

// Called from the Unix signal handlers. gtk_widget_destroy emits no delete-event, so
// window_closing is called here by hand.
void GtkMainWindow::close_now() {
  // A second signal after destruction finds widget cleared and does nothing.
  if (!widget) return;
  app.window_closing();
  gtk_widget_destroy(widget);
}

WindowFacts GtkMainWindow::facts() const {
  if (!widget) return {};
  GtkWindow* w = GTK_WINDOW(widget);
  int width = 0, height = 0, x = 0, y = 0;
  gtk_window_get_size(w, &width, &height);
  gtk_window_get_position(w, &x, &y);
  // Logical units times scale: a 1200×800 window at scale 2 reports 2400×1600.
  const int scale = scale_of(widget);
  gboolean prefer_dark = FALSE;
  gchar* theme = nullptr;
  g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name", &theme,
               nullptr);
  // Owns the string g_object_get returned and frees it on return.
  GCharPtr theme_name(theme);
  // Dark variants of a theme are named with a "-dark" suffix (Adwaita-dark) or as "Name:dark".
  const std::string_view name(theme ? theme : "");
  const char* title = gtk_window_get_title(w);
  // Negative sizes are clamped to 0 before the unsigned cast.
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

std::vector<Screen> GtkMainWindow::screens() const {
  std::vector<Screen> out;
  GdkDisplay* display = gdk_display_get_default();
  GdkMonitor* primary = gdk_display_get_primary_monitor(display);
  const auto add = [&out](GdkMonitor* m) {
    GdkRectangle r;
    gdk_monitor_get_workarea(m, &r);
    const int s = std::max(1, gdk_monitor_get_scale_factor(m));
    out.push_back({.work_area = {r.x * s, r.y * s, r.width * s, r.height * s}, .scale = s});
  };
  // The primary monitor goes first and is skipped in the loop, so each monitor appears once; with
  // no primary, display order alone is used.
  if (primary) add(primary);
  const int n = gdk_display_get_n_monitors(display);
  for (int i = 0; i < n; ++i) {
    GdkMonitor* m = gdk_display_get_monitor(display, i);
    if (m != primary) add(m);
  }
  return out;
}

// Inverse of facts, with integer division: a width of 2401 at scale 2 becomes 1200.
void GtkMainWindow::apply(const WindowPlacement& p) {
  if (!widget) return;
  GtkWindow* w = GTK_WINDOW(widget);
  const int scale = scale_of(widget);
  gtk_window_set_position(w, GTK_WIN_POS_NONE);  // a remembered place, not the centre
  // A realized window leaves maximized and fullscreen first, so the resize and move act on its
  // normal geometry; an unrealized window only gets a default size.
  if (gtk_widget_get_realized(widget)) {
    gtk_window_unmaximize(w);
    gtk_window_unfullscreen(w);
    gtk_window_resize(w, p.normal.width / scale, p.normal.height / scale);
  } else {
    gtk_window_set_default_size(w, p.normal.width / scale, p.normal.height / scale);
  }
  gtk_window_move(w, p.normal.x / scale, p.normal.y / scale);
  gtk_window_set_decorated(w, p.decorated);
  // Maximize and fullscreen come last, over the normal geometry just set, so leaving them returns
  // the window to it.
  if (p.maximized) gtk_window_maximize(w);
  if (p.fullscreen) gtk_window_fullscreen(w);
}

void GtkMainWindow::bring_forward() {
  if (!widget) return;
  // Deiconifying first restores a minimized window; present then raises and focuses it.
  gtk_window_deiconify(GTK_WINDOW(widget));
  gtk_window_present_with_time(GTK_WINDOW(widget), GDK_CURRENT_TIME);
}

// Unlike close_now, this goes through delete-event, so window_closing runs from that handler.
void GtkMainWindow::close() {
  if (widget) gtk_window_close(GTK_WINDOW(widget));
}

void GtkMainWindow::ask_save_path(const SaveQuestion& question, std::function<void(std::optional<fs::path>)> answer) {
  // The native chooser goes through the desktop's portal where there is one.
  GtkFileChooserNative* chooser = gtk_file_chooser_native_new("Save as", widget ? GTK_WINDOW(widget) : nullptr,
                                                              GTK_FILE_CHOOSER_ACTION_SAVE, "_Save", "_Cancel");
  GtkFileChooser* files = GTK_FILE_CHOOSER(chooser);
  // GTK asks before overwriting an existing file.
  gtk_file_chooser_set_do_overwrite_confirmation(files, TRUE);
  gtk_file_chooser_set_current_name(files, question.file_name.c_str());
  GtkFileFilter* filter = gtk_file_filter_new();
  gtk_file_filter_set_name(filter, question.filter_label.c_str());
  gtk_file_filter_add_pattern(filter, question.pattern.c_str());
  gtk_file_chooser_add_filter(files, filter);  // takes the floating reference
  // The answer is moved to the heap to outlive this call; the response handler takes it back into
  // a unique_ptr and deletes it after the single response.
  auto* pending = new std::function<void(std::optional<fs::path>)>(std::move(answer));
  g_signal_connect(chooser, "response", G_CALLBACK(+[](GtkNativeDialog* dialog, gint response, gpointer data) noexcept {
                     std::unique_ptr<std::function<void(std::optional<fs::path>)>> done(
                         static_cast<std::function<void(std::optional<fs::path>)>*>(data));
                     std::optional<fs::path> chosen;
                     // Any response other than accept, or an accept without a local file name,
                     // answers with no path.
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
                     // Drops the reference gtk_file_chooser_native_new returned.
                     g_object_unref(dialog);
                   }),
                   pending);
  // Modal to the main window when there is one.
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

}  // namespace kelvor::host::gtk
