// The shell without a desktop, for tests: it keeps window state in memory, records everything the
// core asked of it (window operations, events, opened addresses, tray, restart, exit) and runs
// main-thread work on a thread of its own, so work done on the wrong thread, or a wait on the main
// thread for something the main thread must do, shows up as it would under GTK. Failures can be
// injected per operation; the displays are whatever the test sets; the sleeper is a manual clock.
//
//   HeadlessShell shell;
//   shell.set_hooks(hooks);
//   auto reply = shell.invoke("main", shell::kEmbeddedOrigin, "app_version", "{}").get();
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "shell/shell.hpp"

namespace zarvo_pos::shell {

// A clock that moves only when the test says so. Sleepers wake when the clock passes their
// deadline or when the sleeper is shut down.
class ManualSleeper final : public Sleeper {
 public:
  std::chrono::steady_clock::time_point now() override;
  bool sleep_for(std::chrono::milliseconds d) override;
  void shutdown() override;

  // Moves the clock and wakes the sleepers whose deadline has come.
  void advance(std::chrono::milliseconds d);
  // Threads waiting in sleep_for right now.
  std::size_t sleeping() const;
  // Waits (real time, bounded) until at least n threads sleep; whether they do.
  bool wait_for_sleepers(std::size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
  // Every wait asked for, in order.
  std::vector<std::chrono::milliseconds> requested() const;

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::chrono::steady_clock::time_point now_{std::chrono::hours(1)};
  std::size_t sleeping_ = 0;
  std::vector<std::chrono::milliseconds> requested_;
  bool stopped_ = false;
};

class HeadlessShell;

// A window's state as a test reads it. Positions and sizes given at creation are logical units, as
// the WindowSpec gave them; move_to and resize store physical pixels.
struct WindowState {
  std::string label;
  std::string title;
  std::string url;
  bool exists = true;
  bool visible = true;
  bool minimized = false;
  bool focused = false;
  bool bridge = true;
  int x = 0;
  int y = 0;
  unsigned width = 0;
  unsigned height = 0;
  unsigned min_width = 0;
  unsigned min_height = 0;
  unsigned purges = 0;
};

// One thing the shell was asked to do, for assertions on order.
struct Emitted {
  std::string target;  // empty: every window
  std::string event;
  std::string payload;  // compact JSON
};

class HeadlessShell final : public Shell {
 public:
  HeadlessShell();
  ~HeadlessShell() override;
  HeadlessShell(const HeadlessShell&) = delete;
  HeadlessShell& operator=(const HeadlessShell&) = delete;

  // Shell
  void set_hooks(Hooks hooks) override;
  bool on_main_thread() const override;
  void post_main(std::function<void()> work) override;
  WindowPtr window(std::string_view label) override;
  std::vector<WindowPtr> windows() override;
  Result<WindowPtr> create_window(const WindowSpec& spec) override;
  Result<std::vector<Display>> displays() override;
  Status emit_json(std::optional<std::string_view> to, std::string_view event, std::string payload) override;
  Status open_url(std::string_view url) override;
  Status open_path(const std::filesystem::path& path) override;
  Status set_tray(const TraySpec& spec) override;
  Autostart& autostart() override;
  Updater& updater() override;
  Sleeper& sleeper() override { return sleeper_; }
  std::vector<std::string> start_links() override;
  Status release_single_instance() override;
  void exit(int code) override;
  Status restart() override;

  // --- What the test does as the user, the desktop or a page ---

  // A page in window `label`, whose frame has `origin`, calls a named command. The future is
  // settled when the core replies.
  std::future<Reply> invoke(std::string label, std::string origin, std::string command,
                            std::string args = "{}");
  // The user closes the window (the close hook decides whether it goes).
  void request_close(std::string_view label);
  void select_tray(std::string id);
  void second_launch(std::vector<std::string> argv, std::string cwd);
  void push_links(std::vector<std::string> urls);
  // The page in window `label` asks for a new window (window.open, a target=_blank link).
  void open_window_request(std::string_view label, std::string url);
  void set_start_links(std::vector<std::string> urls);
  void set_displays(std::vector<Display> displays);
  // Window state changed behind the core's back (the user minimised it, focused another one).
  void set_window_state(std::string_view label, const std::function<void(WindowState&)>& change);
  ManualSleeper& clock() { return sleeper_; }
  // Waits until the main thread has run everything posted so far.
  void drain();

  // Makes the operation fail with `text` until cleared. Operation names: "create_window" (any
  // label) or "create_window:<label>", "displays", "emit", "open_url", "open_path", "set_tray",
  // "release_single_instance", "restart", "autostart", "update", and per window
  // "<label>:<method>" with the Window method names (show, hide, unminimize, set_focus,
  // is_visible, is_focused, url, navigate, move_to, resize, current_display, purge_caches).
  void fail(std::string operation, std::string text);
  void clear_failure(const std::string& operation);

  // --- What the core asked for ---
  std::optional<WindowState> state(std::string_view label) const;
  // "<label>:<method>" for every window operation, in order.
  std::vector<std::string> operations() const;
  std::vector<Emitted> emitted() const;
  // Waits (bounded) until at least n events were emitted.
  bool wait_emitted(std::size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
  std::vector<std::string> opened_urls() const;
  std::vector<std::filesystem::path> opened_paths() const;
  std::optional<TraySpec> tray() const;
  std::optional<int> exit_code() const;
  unsigned restarts() const;
  unsigned releases() const;
  std::vector<UpdateOffer> installed() const;
  void offer_update(std::optional<UpdateOffer> offer);
  // Faults the shell noticed in how it was used: window work off the main thread, a resolver
  // called twice. Empty in a sound program.
  std::vector<std::string> faults() const;

 private:
  class HeadlessWindow;
  class HeadlessAutostart;
  class HeadlessUpdater;
  friend class HeadlessWindow;
  friend class HeadlessAutostart;
  friend class HeadlessUpdater;

  std::optional<std::string> failure(const std::string& operation) const;
  void note_fault(std::string fault);
  void record_operation(const std::string& label, const char* method);
  Hooks hooks() const;
  void main_loop();

  // The main thread.
  std::thread main_;
  std::thread::id main_id_;
  mutable std::mutex queue_mu_;
  std::condition_variable queue_cv_;
  std::deque<std::function<void()>> queue_;
  bool stopping_ = false;

  // Everything below is guarded by mu_.
  mutable std::mutex mu_;
  mutable std::condition_variable changed_;
  Hooks hooks_;
  std::vector<std::shared_ptr<HeadlessWindow>> windows_;
  std::vector<Display> displays_;
  std::map<std::string, std::string> failures_;
  std::vector<std::string> operations_;
  std::vector<Emitted> emitted_;
  std::vector<std::string> opened_urls_;
  std::vector<std::filesystem::path> opened_paths_;
  std::optional<TraySpec> tray_;
  std::optional<int> exit_code_;
  unsigned restarts_ = 0;
  unsigned releases_ = 0;
  std::vector<std::string> start_links_;
  std::vector<std::string> faults_;
  bool autostart_enabled_ = false;
  std::optional<UpdateOffer> offer_;
  std::vector<UpdateOffer> installed_;

  ManualSleeper sleeper_;
  std::unique_ptr<HeadlessAutostart> autostart_;
  std::unique_ptr<HeadlessUpdater> updater_;
};

}  // namespace zarvo_pos::shell
