// The process entry of the desktop application.
#include <gtk/gtk.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "config/build.hpp"
#include "config/paths.hpp"
#include "gtk/gtk_shell.hpp"
#include "logs/file.hpp"
#include "logs/log.hpp"
#include "update/install.hpp"

namespace fs = std::filesystem;
namespace logs = zarvo_core::logs;

namespace {

// The path this process was started by, made absolute: a relaunch after an update must start
// the installation's launcher again, not the replaced file the running image came from.
fs::path launch_path(const char* argv0) {
  std::error_code ec;
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  if (auto inst = zarvo_pos::update::Installation::of_executable(self)) return inst->launcher();
  if (argv0 && std::string_view(argv0).find('/') != std::string_view::npos) return fs::absolute(argv0, ec);
  return self;
}

fs::path runtime_dir() {
  const char* r = std::getenv("XDG_RUNTIME_DIR");
  if (r && r[0] == '/') return fs::path(r) / "zarvo-pos";
  return zarvo_core::config::data_dir() / "run";
}

fs::path cache_dir() {
  const char* c = std::getenv("XDG_CACHE_HOME");
  if (c && c[0] == '/') return fs::path(c) / "zarvo" / "webview";
  const char* home = std::getenv("HOME");
  return fs::path(home && *home ? home : "/tmp") / ".cache" / "zarvo" / "webview";
}

// The web-process extension sits beside the executable in a build tree, in lib/zarvo-pos in an
// installation.
fs::path extension_dir() {
  std::error_code ec;
  const fs::path exe = fs::canonical("/proc/self/exe", ec);
  const fs::path installed = exe.parent_path().parent_path() / "lib" / "zarvo-pos";
  if (fs::exists(installed / "libzarvo-web-extension.so", ec)) return installed;
  return exe.parent_path();
}

}  // namespace

int main(int argc, char** argv) {
  signal(SIGPIPE, SIG_IGN);
  if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY")) {
    std::fprintf(stderr, "zarvo-pos: no graphical display (neither DISPLAY nor WAYLAND_DISPLAY is set)\n");
    return 1;
  }
  logs::install(logs::LogFile::open());
  logs::info("zarvo_pos_lib", "logging to disk", {{"path", logs::dir().string()}});

  zarvo_pos::gtk::Options options;
  options.app_id = ZARVO_BUNDLE_ID;
  options.data_dir = zarvo_core::config::data_dir();
  options.cache_dir = cache_dir();
  options.runtime_dir = runtime_dir();
  options.extension_dir = extension_dir();
  options.executable = launch_path(argv[0]);
  options.argv.assign(argv, argv + argc);
  for (std::string_view url : {zarvo_core::config::build::update_url(), std::string_view(ZARVO_UPDATE_DEV_URL)})
    if (!url.empty()) options.update.endpoints.emplace_back(url);
  options.update.public_key = std::string(zarvo_core::config::build::update_pubkey());
  options.update.running = *zarvo_pos::update::Version::parse(zarvo_pos::shell::package_info().version);
  std::error_code ec;
  options.update.installation = zarvo_pos::update::Installation::of_executable(fs::read_symlink("/proc/self/exe", ec));

  zarvo_pos::gtk::GtkShell shell(std::move(options));
  bool quitting = false;
  zarvo_pos::shell::Hooks hooks;
  hooks.close_requested = [&](zarvo_pos::shell::Window& w) {
    if (w.label() != "main" || quitting) return true;
    (void)w.hide();
    logs::info("zarvo_pos_lib::tray", "window hidden; the agent is still printing");
    return false;
  };
  hooks.tray_selected = [&](std::string id) {
    if (id == "quit") {
      quitting = true;
      logs::info("zarvo_pos_lib::tray", "exiting from the tray");
      shell.exit(0);
    } else if (id == "open") {
      if (auto m = shell.window("main")) {
        (void)m->unminimize();
        (void)m->show();
        (void)m->set_focus();
      }
    }
  };
  hooks.second_launch = [&](std::vector<std::string>, std::string) {
    auto w = shell.window("pos");
    if (!w) w = shell.window("main");
    if (w) {
      (void)w->unminimize();
      (void)w->show();
      (void)w->set_focus();
    }
    logs::info("zarvo_pos_lib", "second launch handed to the running instance");
  };
  shell.set_hooks(hooks);
  const int code = shell.run(argc, argv, [&] {
    zarvo_pos::shell::WindowSpec spec;
    spec.label = "main";
    spec.url = std::string(zarvo_pos::shell::kEmbeddedEntry);
    spec.title = "zarvo-pos";
    spec.width = 1040;
    spec.height = 760;
    spec.min_width = 720;
    spec.min_height = 560;
    if (auto w = shell.create_window(spec); !w) {
      std::fprintf(stderr, "zarvo-pos: %s\n", w.error().c_str());
      shell.exit(1);
      return;
    }
    zarvo_pos::shell::TraySpec tray{"zarvo", "Zarvo — захиалга хэвлэж байна",
                                    {{"open", "Принтер удирдах / Printer settings"},
                                     {"open_pos", "POS нээх / Open POS"},
                                     {"open_order_monitor", "Дэлгэц 2 / Second monitor"},
                                     {"", ""},
                                     {"quit", "Гарах / Quit"}}};
    if (auto t = shell.set_tray(tray); !t) logs::error("zarvo_pos_lib::tray", "tray failed", {{"error", t.error()}});
    else logs::info("zarvo_pos_lib::tray", "tray icon ready; closing the window will hide it");
  });
  // Detached threads (cleaner, timers, streams) may still run: end without static destructors.
  _exit(code);
}
