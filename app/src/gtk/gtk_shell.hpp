// The desktop shell on GTK 3 and WebKitGTK 4.1 (X11; XWayland on Wayland desktops): windows with
// web views, the embedded agent interface on the "zarvo" scheme, the page bridge, events, the
// tray through the Ayatana app indicator, displays, the opener, single instance over the
// session bus, launch at login, restart in place and the self-update.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "shell/shell.hpp"
#include "update/updater.hpp"

namespace zarvo_pos::gtk {

struct Options {
  std::string app_id;                   // the bundle id; the session-bus name of the single instance
  std::filesystem::path data_dir;       // web view storage and cookies go to data_dir/webview (0700)
  std::filesystem::path cache_dir;      // web view caches
  std::filesystem::path runtime_dir;    // the tray icon file
  std::filesystem::path extension_dir;  // the web-process extension
  std::filesystem::path executable;     // what launch at login and relaunch start
  std::vector<std::string> argv;        // the arguments a relaunch passes again
  update::Settings update;
  bool automation = false;  // WebKit automation (test builds only)
  // The content security policy of every answer of the embedded interface.
  std::string content_security_policy = "default-src 'self'; style-src 'self' 'unsafe-inline'";
};

class GtkShell final : public shell::Shell {
 public:
  explicit GtkShell(Options options);
  ~GtkShell() override;

  // Runs the application until exit. In the first instance `started` runs once on the main
  // thread when the event loop is ready (it creates "main" and runs the set-up hook); a later
  // launch hands its arguments to the first instance and ends with 0. Returns the exit code.
  int run(int argc, char** argv, std::function<void()> started);

  void set_hooks(shell::Hooks hooks) override;
  bool on_main_thread() const override;
  void post_main(std::function<void()> work) override;

  shell::WindowPtr window(std::string_view label) override;
  std::vector<shell::WindowPtr> windows() override;
  shell::Result<shell::WindowPtr> create_window(const shell::WindowSpec& spec) override;
  shell::Result<std::vector<shell::Display>> displays() override;

  shell::Status emit_json(std::optional<std::string_view> to, std::string_view event,
                          std::string payload) override;

  shell::Status open_url(std::string_view url) override;
  shell::Status open_path(const std::filesystem::path& path) override;

  shell::Status set_tray(const shell::TraySpec& spec) override;
  shell::Autostart& autostart() override;
  shell::Updater& updater() override;
  shell::Sleeper& sleeper() override;

  std::vector<std::string> start_links() override;
  shell::Status release_single_instance() override;
  void exit(int code) override;
  shell::Status restart() override;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// The origin ("scheme://host[:port]") of an address, or "null" for one without a host.
std::string origin_of(std::string_view uri);

}  // namespace zarvo_pos::gtk
