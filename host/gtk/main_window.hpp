// The main window on GTK: the toplevel, its web view, and what the core asks of them. One
// lives on the main thread from the window's creation until the program ends.
#pragma once

#include "app/host_app.hpp"
#include "app/page_recovery.hpp"
#include "app/platform.hpp"
#include "gobject.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace kelvor::host::gtk {

class GtkMainWindow final : public MainWindow {
 public:
  GtkMainWindow(HostApp& app, bool automation) : app(app), automation(automation) {}

  // Makes the toplevel and its web view on the profile under `data_dir`, and connects them to
  // the core. The window is not shown yet.
  void create(const std::filesystem::path& data_dir);
  // Loads the app's page, then shows the window unless the remembered state keeps it hidden.
  void show();
  // Closes as the staff member would, so the window state is taken as for any close.
  void close_now();

  [[nodiscard]] WindowFacts facts() const override;
  [[nodiscard]] std::vector<Screen> screens() const override;
  [[nodiscard]] SystemFacts system_facts() const override;
  void apply(const WindowPlacement& p) override;
  void bring_forward() override;
  void close() override;
  void ask_save_path(const SaveQuestion& question,
                     std::function<void(std::optional<std::filesystem::path>)> answer) override;

  HostApp& app;
  const bool automation;
  GtkWidget* widget = nullptr;
  WebKitWebView* view = nullptr;
  PageRecovery recovery;
  GObjectPtr<GtkWidget> retired_view;  // out of the window once its page was given up on
  // The script context that the page's messages arrive in, and the function made in it once that
  // measures a message before it is converted.
  GObjectPtr<JSCContext> message_context;
  GObjectPtr<JSCValue> message_length;
  bool maximized = false;
  bool minimized = false;
  bool fullscreen = false;
};

}  // namespace kelvor::host::gtk
