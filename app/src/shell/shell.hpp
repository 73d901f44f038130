// The desktop as the shell core sees it: windows with web views, events to pages, displays, the
// tray, the opener, single instance, deep links, launch at login, restart, self-update and timed
// waits. The application core (state, named commands, windows logic, tray, timers) is written
// against this interface only; GtkShell implements it on GTK/WebKitGTK, HeadlessShell for tests.
//
// Threading rule
// - Every method of Shell and Window may be called from any thread.
// - Window work runs on the desktop's main thread. Called from another thread, a Window method or
//   Shell::create_window posts itself to the main thread and waits for it; called on the main
//   thread it runs inline. So never call them while holding a lock that main-thread work takes,
//   and never from the main thread while waiting for a thread that calls them.
// - emit_json, emit, emit_to, open_url, open_path and Window::purge_caches never wait for the
//   main thread: they post and return, so they are safe while the agent lock is held and threads
//   are joined.
// - Hooks run on the main thread, except Hooks::deliver, which must return at once (the shell
//   core queues the call to its own threads and replies through the resolver later).
// - A Resolver may be called from any thread, exactly once; the shell carries the reply to the
//   page on its main thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json/value.hpp"

namespace zarvo_pos::shell {

// Success, or the shell's error text.
using Status = std::expected<void, std::string>;
template <class T>
using Result = std::expected<T, std::string>;

// The origin of the embedded agent interface, and the address of its entry page. The capability
// check compares the calling frame's origin against it.
inline constexpr std::string_view kEmbeddedOrigin = "zarvo://app";
inline constexpr std::string_view kEmbeddedEntry = "zarvo://app/index.html";

// The application's package information.
struct PackageInfo {
  std::string product_name;  // "Zarvo"
  std::string name;          // "zarvo-pos": package and executable
  std::string version;       // the build's ZARVO_APP_VERSION, the project's version
  std::string description;   // "Zarvo POS and print agent"
};
// This build's package information.
const PackageInfo& package_info();

// One display, in physical pixels, as the system lists it.
struct Display {
  std::string name;
  int x = 0;
  int y = 0;
  unsigned width = 0;
  unsigned height = 0;
  double scale = 1.0;
  friend bool operator==(const Display&, const Display&) = default;
};

struct WindowSpec {
  std::string label;  // "main", "pos", "order_monitor"
  std::string url;    // kEmbeddedEntry or an http(s) address
  std::string title;
  // Inner size and minimum inner size, logical units; 0 leaves the shell's default.
  unsigned width = 0;
  unsigned height = 0;
  unsigned min_width = 0;
  unsigned min_height = 0;
  // Position of the window's top-left corner, logical units; none lets the shell place it.
  std::optional<std::pair<int, int>> position;
  // Whether the page gets window.zarvo (invoke and listen). The order monitor gets none.
  bool bridge = true;
  // New-window requests (window.open, target=_blank) are refused and handed to this instead.
  std::function<void(std::string url)> on_new_window;
};

class Window {
 public:
  virtual ~Window() = default;
  virtual std::string label() const = 0;
  // False once the window is gone (closed by the user); every other call then fails.
  virtual bool exists() const = 0;

  virtual Status show() = 0;
  virtual Status hide() = 0;
  virtual Status unminimize() = 0;
  virtual Status set_focus() = 0;
  virtual Result<bool> is_visible() = 0;
  virtual Result<bool> is_focused() = 0;

  // The address the web view shows now, and loading another one (also a reload of the same).
  virtual Result<std::string> url() = 0;
  virtual Status navigate(std::string_view url) = 0;

  // Position and inner size in physical pixels.
  virtual Status move_to(int x, int y) = 0;
  virtual Status resize(unsigned width, unsigned height) = 0;
  // The display that holds most of the window; none when the system does not say.
  virtual Result<std::optional<Display>> current_display() = 0;

  // Clears the web view's disk and memory caches (cookies and storage stay); `done` is called
  // once, on the main thread, with the outcome.
  virtual void purge_caches(std::function<void(Status)> done) = 0;
};
using WindowPtr = std::shared_ptr<Window>;

// A named-command call from a page. The label and origin are the shell's own knowledge of the
// calling frame, never something the page said.
struct Reply {
  bool ok = false;
  std::string json;  // the result as JSON text; for a failure a JSON string holding the error text
};
using Resolver = std::function<void(Reply)>;
struct Call {
  std::string label;   // the calling window
  std::string origin;  // "scheme://host[:port]" of the calling frame
  bool main_frame = true;
  std::string command;
  std::string args;  // JSON text of an object; empty: none, or `parsed_args` holds them
  Resolver resolve;
  // The arguments as the shell already read them out of the message the call came in, so that
  // nothing reads them twice.
  std::optional<zarvo_core::json::Value> parsed_args = std::nullopt;
};

// The tray icon's menu. An entry with an empty id is a separator.
struct TrayItem {
  std::string id;
  std::string label;
};
struct TraySpec {
  std::string id;       // "zarvo"
  std::string tooltip;  // shown where the desktop has tooltips, else as the title
  std::vector<TrayItem> items;
};

class Autostart {
 public:
  virtual ~Autostart() = default;
  virtual Status enable() = 0;
  virtual Status disable() = 0;  // nothing to remove is success
  virtual Result<bool> is_enabled() = 0;
};

// A newer signed version offered by the update manifest.
struct UpdateOffer {
  std::string version;
  std::string notes;
  std::string date;
};
// The three steps the agent interface drives, each blocking (network and disk).
class Updater {
 public:
  virtual ~Updater() = default;
  // None when the running version is the newest.
  virtual Result<std::optional<UpdateOffer>> check() = 0;
  // Downloads the package of the last check and verifies its signature.
  virtual Status download() = 0;
  // Installs the verified package; the next start runs it.
  virtual Status install() = 0;
};

// Timed waits of the shell's timers (the 10 s auto-hide, the 60 s web cache tick, the 600 s
// cleaner pass). Tests replace the clock with one they advance by hand.
class Sleeper {
 public:
  virtual ~Sleeper() = default;
  virtual std::chrono::steady_clock::time_point now() = 0;
  // Waits `d`; false when the sleeper was shut down meanwhile (the thread should end).
  virtual bool sleep_for(std::chrono::milliseconds d) = 0;
  virtual void shutdown() = 0;
};
// Real time.
std::shared_ptr<Sleeper> system_sleeper();

// What the shell calls in the core. Set once before the event loop runs.
struct Hooks {
  // A named-command call from a page; must return at once.
  std::function<void(Call)> deliver;
  // The user asked to close the window; return true to let it close, false to keep it.
  std::function<bool(Window&)> close_requested;
  // The window was closed and is gone.
  std::function<void(std::string label)> closed;
  // Another launch of the application handed over its arguments and working folder.
  std::function<void(std::vector<std::string> argv, std::string cwd)> second_launch;
  // Deep links (zarvo-pos: addresses) that arrived while running.
  std::function<void(std::vector<std::string> urls)> links;
  // A tray menu entry was chosen.
  std::function<void(std::string id)> tray_selected;
};

class Shell {
 public:
  virtual ~Shell() = default;
  virtual void set_hooks(Hooks hooks) = 0;
  virtual const PackageInfo& package() const { return package_info(); }

  // The main thread.
  virtual bool on_main_thread() const = 0;
  virtual void post_main(std::function<void()> work) = 0;
  // Runs `work` on the main thread and waits for it (inline on the main thread).
  void call_on_main(const std::function<void()>& work);

  // Windows, in creation order; none for a label that does not exist.
  virtual WindowPtr window(std::string_view label) = 0;
  virtual std::vector<WindowPtr> windows() = 0;
  // Fails when a window with the label exists.
  virtual Result<WindowPtr> create_window(const WindowSpec& spec) = 0;
  // The displays in the system's order; empty when unknown.
  virtual Result<std::vector<Display>> displays() = 0;

  // Events to pages that have the bridge: every window, or the one `to` names. The payload is
  // JSON text, written once where the event is made and handed to the page's listeners as a
  // parsed value.
  virtual Status emit_json(std::optional<std::string_view> to, std::string_view event,
                           std::string payload) = 0;
  // The same with a payload given as a value.
  Status emit(std::string_view event, const zarvo_core::json::Value& payload);
  Status emit_to(std::string_view label, std::string_view event, const zarvo_core::json::Value& payload);

  // The system's default handler for an address or a folder; fails when none can be started.
  virtual Status open_url(std::string_view url) = 0;
  virtual Status open_path(const std::filesystem::path& path) = 0;

  virtual Status set_tray(const TraySpec& spec) = 0;
  virtual Autostart& autostart() = 0;
  virtual Updater& updater() = 0;
  virtual Sleeper& sleeper() = 0;

  // Deep links the application was started with.
  virtual std::vector<std::string> start_links() = 0;
  // Gives up the single-instance name so that a new process can take it.
  virtual Status release_single_instance() = 0;
  // Ends the event loop; the process exits with `code`.
  virtual void exit(int code) = 0;
  // Replaces the process with the executable recorded at start-up; returns only on failure.
  virtual Status restart() = 0;
};

}  // namespace zarvo_pos::shell
