// The process entry of the desktop application.
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "base/paths.hpp"
#include "commands/dispatcher.hpp"
#include "common/log_targets.hpp"
#include "config/build.hpp"
#include "desktop/webcache.hpp"
#include "desktop/windows.hpp"
#include "gtk/gtk_shell.hpp"
#include "logs/file.hpp"
#include "logs/log.hpp"
#include "startup/startup.hpp"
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

// The inspector and WebKit's automation exist only in a test build started with --automation.
bool automation_requested(int argc, char** argv) {
#if ZARVO_AUTOMATION
  for (int i = 1; i < argc; ++i)
    if (std::string_view(argv[i]) == "--automation") return true;
#else
  (void)argc;
  (void)argv;
#endif
  return false;
}

// WebKit opens its remote inspector to anyone who sets WEBKIT_INSPECTOR_HTTP_SERVER or
// WEBKIT_INSPECTOR_SERVER, and it would list the agent window with its whole bridge. Without
// automation every such variable leaves the environment before WebKit and its helper processes
// can read it. Runs while the process has one thread: unsetenv is not thread-safe.
std::vector<std::string> drop_inspector_variables() {
  constexpr std::string_view prefix = "WEBKIT_INSPECTOR";
  std::vector<std::string> names;
  for (char** e = environ; *e; ++e) {
    const std::string_view entry(*e);
    if (entry.starts_with(prefix)) names.emplace_back(entry.substr(0, entry.find('=')));
  }
  for (const auto& name : names) unsetenv(name.c_str());
  return names;
}

bool build_options(zarvo_pos::gtk::Options& o, int argc, char** argv) {
  o.app_id = ZARVO_BUNDLE_ID;
#ifdef ZARVO_FIXTURE_UI
  // The test program with fixture pages frames a loopback page to prove it cannot call us, and
  // updates from a loopback manifest signed with the test build's own key.
  o.content_security_policy += "; frame-src http://127.0.0.1:*";
#endif
  o.data_dir = zarvo_core::config::data_dir();
  o.cache_dir = cache_dir();
  o.runtime_dir = runtime_dir();
  o.extension_dir = extension_dir();
  o.executable = launch_path(argv[0]);
  o.argv.assign(argv, argv + argc);
  o.automation = automation_requested(argc, argv);
  for (std::string_view url :
       {zarvo_core::config::build::update_url(), std::string_view(ZARVO_UPDATE_DEV_URL)})
    if (!url.empty()) o.update.endpoints.emplace_back(url);
  o.update.public_key = std::string(zarvo_core::config::build::update_pubkey());
  const auto running = zarvo_pos::update::Version::parse(zarvo_pos::shell::package_info().version);
  if (!running) return false;
  o.update.running = *running;
#ifdef ZARVO_FIXTURE_UI
  o.update.public_key = ZARVO_FIXTURE_UPDATE_PUBKEY;
  if (const char* url = std::getenv("ZARVO_FIXTURE_UPDATE_URL")) o.update.endpoints = {url};
  if (const char* ca = std::getenv("ZARVO_FIXTURE_UPDATE_CA")) o.update.extra_ca_file = ca;
#endif
  std::error_code ec;
  o.update.installation =
      zarvo_pos::update::Installation::of_executable(fs::read_symlink("/proc/self/exe", ec));
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  signal(SIGPIPE, SIG_IGN);
  const std::vector<std::string> dropped =
      automation_requested(argc, argv) ? std::vector<std::string>{} : drop_inspector_variables();
  if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY")) {
    std::fprintf(stderr, "zarvo-pos: no graphical display (neither DISPLAY nor WAYLAND_DISPLAY is set)\n");
    return 1;
  }
  logs::install(logs::LogFile::open());
  logs::info(zarvo_pos::targets::kLib, "logging to disk", {{"path", logs::dir().string()}});
  if (!dropped.empty()) {
    std::string names;
    for (const auto& n : dropped) names += (names.empty() ? "" : ",") + n;
    logs::info(zarvo_pos::targets::kLib, "web inspector off; its variables were removed from the environment",
               {{"names", names}});
  }

  // The shell's context (settings, paths, the update configuration) is built on a thread with an
  // 8 MiB stack, as the desktop toolkit's own start-up work expects, and joined before the loop.
  zarvo_pos::gtk::Options options;
  struct Build {
    zarvo_pos::gtk::Options* options;
    int argc;
    char** argv;
    bool ok = false;
  } build{&options, argc, argv};
  pthread_attr_t attr;
  pthread_t builder;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 8u * 1024 * 1024);
  const int started = pthread_create(
      &builder, &attr,
      [](void* p) -> void* {
        auto* b = static_cast<Build*>(p);
        b->ok = build_options(*b->options, b->argc, b->argv);
        return nullptr;
      },
      &build);
  pthread_attr_destroy(&attr);
  if (started != 0) {
    std::fprintf(stderr, "zarvo-pos: unable to create thread with 8MiB stack\n");
    return 1;
  }
  pthread_join(builder, nullptr);
  if (!build.ok) {
    std::fprintf(stderr, "zarvo-pos: the application context could not be built\n");
    return 101;
  }

  auto shell = std::make_shared<zarvo_pos::gtk::GtkShell>(std::move(options));
  static zarvo_pos::AppState state;
  static zarvo_pos::PendingKey pending;
  zarvo_pos::shell::Hooks hooks = zarvo_pos::startup::hooks(*shell, state, pending);
  auto dispatcher = std::make_shared<zarvo_pos::commands::Dispatcher>(shell, state, pending);
  hooks.deliver = [dispatcher](zarvo_pos::shell::Call call) { dispatcher->handle(std::move(call)); };
  shell->set_hooks(hooks);
  const int code = shell->run(argc, argv, [&] {
    if (auto w = shell->create_window(zarvo_pos::windows::main_window_spec()); !w) {
      std::fprintf(stderr, "zarvo-pos: the agent window could not be created: %s\n", w.error().c_str());
      _exit(1);
    }
    if (auto r = zarvo_pos::startup::setup(*shell, state, pending); !r) {
      std::fprintf(stderr, "zarvo-pos: start-up failed: %s\n", r.error().c_str());
      _exit(1);
    }
#ifdef ZARVO_FIXTURE_UI
    // The test program purges the web cache on SIGUSR1, as the remote ClearCache command does.
    g_unix_signal_add(
        SIGUSR1,
        +[](gpointer data) -> gboolean {
          (void)zarvo_pos::webcache::purge_app(*static_cast<zarvo_pos::gtk::GtkShell*>(data));
          return G_SOURCE_CONTINUE;
        },
        shell.get());
#endif
  });
  // Detached threads (cleaner, timers, streams) may still run: end without static destructors.
  _exit(code);
}
