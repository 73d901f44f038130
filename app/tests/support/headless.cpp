/*
 * Plays the desktop for tests without opening any window. One thread, started by the constructor,
 * acts as the main thread and runs posted work in order; window operations, page calls and user
 * events pass through it. Tests set up failures, displays and updates beforehand, and read back
 * what was recorded. The queue has a mutex of its own, apart from mu_, which guards the recorded
 * state. Hooks are copied out and called without a lock, so they can call back into the shell.
 */
#include "support/headless.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <exception>

#include "json/write.hpp"

namespace zarvo_pos::shell {

// ---------------------------------------------------------------------------------------------
// ManualSleeper

std::chrono::steady_clock::time_point ManualSleeper::now() {
  // This clock moves only when a test calls advance; real time has no effect on it.
  std::lock_guard lock(mu_);
  return now_;
}

bool ManualSleeper::sleep_for(std::chrono::milliseconds d) {
  std::unique_lock lock(mu_);
  // Noted before the check for a shutdown, so requested() also lists sleeps that were refused.
  requested_.push_back(d);
  if (stopped_) return false;
  // The deadline is on the manual clock. A sleep of 200 ms begun at 0 goes on waiting after
  // advance(150) and ends after a further advance(50). A sleep of zero returns at once, since the
  // condition is tested before waiting.
  const auto deadline = now_ + d;
  ++sleeping_;
  // Tells wait_for_sleepers about the new sleeper. The lock is held until the wait begins, so a
  // test that sees the count can advance the clock without the sleeper missing it.
  cv_.notify_all();
  cv_.wait(lock, [&] { return stopped_ || now_ >= deadline; });
  --sleeping_;
  cv_.notify_all();
  // A shutdown wins: the result is false even if the deadline was reached as well.
  return !stopped_;
}

void ManualSleeper::shutdown() {
  {
    std::lock_guard lock(mu_);
    // This is never reset, so later sleeps return false at once.
    stopped_ = true;
  }
  cv_.notify_all();
}

void ManualSleeper::advance(std::chrono::milliseconds d) {
  {
    std::lock_guard lock(mu_);
    now_ += d;
  }
  // Wakes every sleeper; each checks its own deadline, and those not yet due go back to waiting.
  cv_.notify_all();
}

std::size_t ManualSleeper::sleeping() const {
  std::lock_guard lock(mu_);
  return sleeping_;
}

// The timeout is real time. Call this before advance: a sleeper that arrives afterwards counts its
// deadline from the clock already moved on.
bool ManualSleeper::wait_for_sleepers(std::size_t n, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, timeout, [&] { return sleeping_ >= n; });
}

std::vector<std::chrono::milliseconds> ManualSleeper::requested() const {
  std::lock_guard lock(mu_);
  return requested_;
}

// ---------------------------------------------------------------------------------------------
// Windows

class HeadlessShell::HeadlessWindow final : public Window,
                                            public std::enable_shared_from_this<HeadlessWindow> {
 public:
  // Keeps a bare pointer to the shell, so a window must not be used once its shell is gone.
  HeadlessWindow(HeadlessShell* shell, WindowState state, std::function<void(std::string)> on_new_window)
      : shell_(shell), state_(std::move(state)), on_new_window_(std::move(on_new_window)) {}

  std::string label() const override { return state_.label; }
  // Callers may hold the pointer after the window has closed; from then on this is false and the
  // operations give an error.
  bool exists() const override {
    std::lock_guard lock(shell_->mu_);
    return state_.exists;
  }

  Status show() override {
    return run<void>("show", [](WindowState& s) -> Status {
      s.visible = true;
      return {};
    });
  }
  Status hide() override {
    return run<void>("hide", [](WindowState& s) -> Status {
      s.visible = false;
      s.focused = false;
      return {};
    });
  }
  Status unminimize() override {
    return run<void>("unminimize", [](WindowState& s) -> Status {
      s.minimized = false;
      return {};
    });
  }
  Status set_focus() override {
    // Takes the focus from every window first, so at most one has it. Reaching into the other
    // windows is allowed here because run holds the shell's lock during the change.
    return run<void>("set_focus", [this](WindowState& s) -> Status {
      for (auto& w : shell_->windows_) w->state_.focused = false;
      s.focused = true;
      return {};
    });
  }
  Result<bool> is_visible() override {
    return run<bool>("is_visible", [](WindowState& s) -> Result<bool> { return s.visible; });
  }
  Result<bool> is_focused() override {
    return run<bool>("is_focused", [](WindowState& s) -> Result<bool> { return s.focused; });
  }
  Result<std::string> url() override {
    return run<std::string>("url", [](WindowState& s) -> Result<std::string> { return s.url; });
  }
  Status navigate(std::string_view url) override {
    return run<void>("navigate", [url](WindowState& s) -> Status {
      s.url = std::string(url);
      return {};
    });
  }
  Status move_to(int x, int y) override {
    return run<void>("move_to", [=](WindowState& s) -> Status {
      s.x = x;
      s.y = y;
      return {};
    });
  }
  Status resize(unsigned width, unsigned height) override {
    return run<void>("resize", [=](WindowState& s) -> Status {
      s.width = width;
      s.height = height;
      return {};
    });
  }
  Result<std::optional<Display>> current_display() override {
    // A window is on the display that contains its top left corner. The left and top edges belong
    // to the display, the right and bottom ones do not: with a width of 1920 from 0, x = 1919 is
    // inside and 1920 is not. Where displays overlap, the first in the list wins. Being on none is
    // an empty result, not an error.
    return run<std::optional<Display>>(
        "current_display", [this](WindowState& s) -> Result<std::optional<Display>> {
          for (const auto& d : shell_->displays_) {
            if (s.x >= d.x && s.y >= d.y && s.x < d.x + static_cast<int>(d.width) &&
                s.y < d.y + static_cast<int>(d.height))
              return d;
          }
          return std::nullopt;
        });
  }
  void purge_caches(std::function<void(Status)> done) override {
    // Returns before the purge has happened; the outcome goes to done, on the main thread. Holding
    // self keeps the window alive until then, even if it is closed and dropped from the list
    // meanwhile.
    shell_->post_main([this, self = shared_from_this(), done = std::move(done)] {
      Status result = run<void>("purge_caches", [](WindowState& s) -> Status {
        ++s.purges;
        return {};
      });
      if (done) done(result);
    });
  }

  // A page's new-window request, as the user clicking a link would make it.
  void request_new_window(std::string url) {
    if (on_new_window_) on_new_window_(std::move(url));
  }

  HeadlessShell* const shell_;
  WindowState state_;  // guarded by the shell's mu_

 private:
  template <class T, class F>
  Result<T> run(const char* method, F change) {
    // Starts as an error, so work that never ran cannot pass for a success.
    Result<T> out = std::unexpected(std::string("window operation did not run"));
    // The work writes to out on the caller's stack, so this depends on call_on_main returning only
    // after the work has run.
    shell_->call_on_main([&] {
      if (!shell_->on_main_thread())
        shell_->note_fault(fmt::format("{}:{} ran off the main thread", state_.label, method));
      // Recorded before the checks below, so operations() lists attempts, including those that
      // fail.
      shell_->record_operation(state_.label, method);
      // The key joins label and method: fail("main:show", "...") makes only the main window's show
      // fail, and leaves its state as it was.
      if (auto f = shell_->failure(fmt::format("{}:{}", state_.label, method))) {
        out = std::unexpected(*f);
        return;
      }
      // Taken only now because the helpers above lock mu_ themselves. For the same reason a change
      // must not call them.
      std::lock_guard lock(shell_->mu_);
      if (!state_.exists) {
        out = std::unexpected(fmt::format("window `{}` is closed", state_.label));
        return;
      }
      out = change(state_);
    });
    return out;
  }

  std::function<void(std::string)> on_new_window_;
};

class HeadlessShell::HeadlessAutostart final : public Autostart {
 public:
  explicit HeadlessAutostart(HeadlessShell* shell) : shell_(shell) {}
  Status enable() override { return set(true); }
  Status disable() override { return set(false); }
  Result<bool> is_enabled() override {
    if (auto f = shell_->failure("autostart")) return std::unexpected(*f);
    std::lock_guard lock(shell_->mu_);
    return shell_->autostart_enabled_;
  }

 private:
  Status set(bool on) {
    // The one key "autostart" covers enabling, disabling and asking. A failing call leaves the
    // setting unchanged.
    if (auto f = shell_->failure("autostart")) return std::unexpected(*f);
    std::lock_guard lock(shell_->mu_);
    shell_->autostart_enabled_ = on;
    return {};
  }
  HeadlessShell* shell_;
};

class HeadlessShell::HeadlessUpdater final : public Updater {
 public:
  explicit HeadlessUpdater(HeadlessShell* shell) : shell_(shell) {}
  Result<std::optional<UpdateOffer>> check() override {
    if (auto f = shell_->failure("update")) return std::unexpected(*f);
    std::lock_guard lock(shell_->mu_);
    return shell_->offer_;
  }
  Status download() override {
    if (auto f = shell_->failure("update")) return std::unexpected(*f);
    std::lock_guard lock(shell_->mu_);
    if (!shell_->offer_) return std::unexpected(std::string("no update has been found to download"));
    // Keeps a copy of the offer as it is now, so install takes this one even if the test withdraws
    // or replaces the offer afterwards.
    downloaded_ = shell_->offer_;
    return {};
  }
  Status install() override {
    if (auto f = shell_->failure("update")) return std::unexpected(*f);
    std::lock_guard lock(shell_->mu_);
    if (!downloaded_) return std::unexpected(std::string("no verified update is ready to install"));
    // Empties the slot as it installs, so a second install without another download is refused.
    shell_->installed_.push_back(*std::exchange(downloaded_, std::nullopt));
    return {};
  }

 private:
  HeadlessShell* shell_;
  std::optional<UpdateOffer> downloaded_;  // guarded by the shell's mu_
};

// ---------------------------------------------------------------------------------------------
// HeadlessShell

HeadlessShell::HeadlessShell()
    : autostart_(std::make_unique<HeadlessAutostart>(this)),
      updater_(std::make_unique<HeadlessUpdater>(this)) {
  main_ = std::thread([this] { main_loop(); });
  std::unique_lock lock(queue_mu_);
  // Waits until the new thread has stored its id. on_main_thread reads that id without a lock,
  // which works because it is set before the constructor returns and not changed again.
  queue_cv_.wait(lock, [&] { return main_id_ != std::thread::id{}; });
}

HeadlessShell::~HeadlessShell() {
  // Sleepers are released first: work on the main thread that is waiting in sleep_for would
  // otherwise keep the join below from ending.
  sleeper_.shutdown();
  {
    std::lock_guard lock(queue_mu_);
    stopping_ = true;
  }
  queue_cv_.notify_all();
  main_.join();
}

void HeadlessShell::main_loop() {
  {
    std::lock_guard lock(queue_mu_);
    main_id_ = std::this_thread::get_id();
  }
  queue_cv_.notify_all();
  for (;;) {
    std::function<void()> work;
    {
      std::unique_lock lock(queue_mu_);
      queue_cv_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) return;  // stopping, and everything posted has run
      // The work is moved out and the lock released before it runs, so it can post more work
      // without blocking on the queue.
      work = std::move(queue_.front());
      queue_.pop_front();
    }
    // An exception leaving the thread's function would end the whole process, so it is kept as a
    // fault and the loop goes on with the next piece.
    try {
      work();
    } catch (const std::exception& e) {
      note_fault(fmt::format("main-thread work threw: {}", e.what()));
    } catch (...) {
      note_fault("main-thread work threw");
    }
  }
}

void HeadlessShell::set_hooks(Hooks hooks) {
  std::lock_guard lock(mu_);
  hooks_ = std::move(hooks);
}

// Returns a copy, so the caller can run a hook without holding mu_ and is not affected if the
// hooks are replaced meanwhile.
Hooks HeadlessShell::hooks() const {
  std::lock_guard lock(mu_);
  return hooks_;
}

bool HeadlessShell::on_main_thread() const { return std::this_thread::get_id() == main_id_; }

// Queues the work even when called on the main thread, so it runs after the present work and all
// that was posted earlier.
void HeadlessShell::post_main(std::function<void()> work) {
  {
    std::lock_guard lock(queue_mu_);
    queue_.push_back(std::move(work));
  }
  queue_cv_.notify_all();
}

void HeadlessShell::drain() {
  // On the main thread there is nothing to wait for: queued work cannot run until the current
  // piece has ended.
  if (on_main_thread()) return;
  call_on_main([] {});
}

std::optional<std::string> HeadlessShell::failure(const std::string& operation) const {
  std::lock_guard lock(mu_);
  auto it = failures_.find(operation);
  if (it == failures_.end()) return std::nullopt;
  return it->second;
}

void HeadlessShell::fail(std::string operation, std::string text) {
  std::lock_guard lock(mu_);
  // Stays in force for every later call until clear_failure; setting it again replaces the text.
  failures_[std::move(operation)] = std::move(text);
}

void HeadlessShell::clear_failure(const std::string& operation) {
  std::lock_guard lock(mu_);
  failures_.erase(operation);
}

void HeadlessShell::note_fault(std::string fault) {
  std::lock_guard lock(mu_);
  faults_.push_back(std::move(fault));
}

void HeadlessShell::record_operation(const std::string& label, const char* method) {
  std::lock_guard lock(mu_);
  operations_.push_back(fmt::format("{}:{}", label, method));
}

WindowPtr HeadlessShell::window(std::string_view label) {
  std::lock_guard lock(mu_);
  for (auto& w : windows_)
    if (w->state_.label == label && w->state_.exists) return w;
  return nullptr;
}

std::vector<WindowPtr> HeadlessShell::windows() {
  std::lock_guard lock(mu_);
  std::vector<WindowPtr> out;
  for (auto& w : windows_)
    if (w->state_.exists) out.push_back(w);
  return out;
}

Result<WindowPtr> HeadlessShell::create_window(const WindowSpec& spec) {
  Result<WindowPtr> out = std::unexpected(std::string("window creation did not run"));
  call_on_main([&] {
    // Two keys are tried: "create_window" fails every creation, "create_window:main" only that of
    // the window labelled main.
    if (auto f = failure("create_window")) {
      out = std::unexpected(*f);
      return;
    }
    if (auto f = failure("create_window:" + spec.label)) {
      out = std::unexpected(*f);
      return;
    }
    // A label is unique among the open windows only, so it can be used again after its window has
    // closed.
    if (window(spec.label)) {
      out = std::unexpected(fmt::format("a window labelled `{}` already exists", spec.label));
      return;
    }
    WindowState s;
    s.label = spec.label;
    s.title = spec.title;
    s.url = spec.url;
    s.bridge = spec.bridge;
    if (spec.position) std::tie(s.x, s.y) = *spec.position;
    s.width = spec.width;
    s.height = spec.height;
    s.min_width = spec.min_width;
    s.min_height = spec.min_height;
    auto w = std::make_shared<HeadlessWindow>(this, std::move(s), spec.on_new_window);
    std::lock_guard lock(mu_);
    windows_.push_back(w);
    // Unlike the operations of a window, a creation is recorded only once it has succeeded.
    operations_.push_back(spec.label + ":create");
    out = WindowPtr(w);
  });
  return out;
}

Result<std::vector<Display>> HeadlessShell::displays() {
  if (auto f = failure("displays")) return std::unexpected(*f);
  std::lock_guard lock(mu_);
  return displays_;
}

Status HeadlessShell::emit_json(std::optional<std::string_view> to, std::string_view event,
                                std::string payload) {
  if (auto f = failure("emit")) return std::unexpected(*f);
  // The event is recorded later, on the main thread, so the views are copied into strings that
  // outlive the caller's text. An event without a target gets an empty label.
  post_main(
      [this, e = Emitted{std::string(to.value_or("")), std::string(event), std::move(payload)}]() mutable {
        {
          std::lock_guard lock(mu_);
          emitted_.push_back(std::move(e));
        }
        changed_.notify_all();
      });
  return {};
}

Status HeadlessShell::open_url(std::string_view url) {
  if (auto f = failure("open_url")) return std::unexpected(*f);
  std::lock_guard lock(mu_);
  opened_urls_.emplace_back(url);
  return {};
}

Status HeadlessShell::open_path(const std::filesystem::path& path) {
  if (auto f = failure("open_path")) return std::unexpected(*f);
  std::lock_guard lock(mu_);
  opened_paths_.push_back(path);
  return {};
}

Status HeadlessShell::set_tray(const TraySpec& spec) {
  if (auto f = failure("set_tray")) return std::unexpected(*f);
  std::lock_guard lock(mu_);
  tray_ = spec;
  return {};
}

Autostart& HeadlessShell::autostart() { return *autostart_; }
Updater& HeadlessShell::updater() { return *updater_; }

std::vector<std::string> HeadlessShell::start_links() {
  std::lock_guard lock(mu_);
  return start_links_;
}

Status HeadlessShell::release_single_instance() {
  if (auto f = failure("release_single_instance")) return std::unexpected(*f);
  std::lock_guard lock(mu_);
  ++releases_;
  return {};
}

void HeadlessShell::exit(int code) {
  std::lock_guard lock(mu_);
  // The process goes on, so code after the call still runs; the first code given is the one kept.
  if (!exit_code_) exit_code_ = code;
}

Status HeadlessShell::restart() {
  if (auto f = failure("restart")) return std::unexpected(*f);
  std::lock_guard lock(mu_);
  ++restarts_;
  return {};
}

std::future<Reply> HeadlessShell::invoke(std::string label, std::string origin, std::string command,
                                         std::string args) {
  // The work is stored in a std::function, which must be copyable, and a promise can only be
  // moved; hence the shared pointer.
  auto promise = std::make_shared<std::promise<Reply>>();
  auto future = promise->get_future();
  post_main([this, promise, label = std::move(label), origin = std::move(origin),
             command = std::move(command), args = std::move(args)]() mutable {
    auto deliver = hooks().deliver;
    // Without a handler the call gets a failing reply at once, so the caller's future does not
    // stay open for ever.
    if (!deliver) {
      promise->set_value(
          Reply{false, zarvo_core::json::write(zarvo_core::json::Value("no command handler"))});
      return;
    }
    // Shared by all copies of resolve, and atomic because an answer may come from another thread.
    // The first answer wins; a second is noted as a fault and never reaches the promise, which
    // would throw.
    auto settled = std::make_shared<std::atomic<bool>>(false);
    std::string name = command;
    Call call{std::move(label), std::move(origin), true, std::move(command), std::move(args), {}};
    call.resolve = [this, promise, settled, name](Reply reply) {
      if (settled->exchange(true)) {
        note_fault(fmt::format("command `{}` was answered twice", name));
        return;
      }
      // Replies reach pages on the main thread, as under GTK.
      post_main([promise, reply = std::move(reply)]() mutable { promise->set_value(std::move(reply)); });
    };
    deliver(std::move(call));
  });
  return future;
}

void HeadlessShell::request_close(std::string_view label) {
  post_main([this, label = std::string(label)] {
    std::shared_ptr<HeadlessWindow> target;
    {
      std::lock_guard lock(mu_);
      for (auto& w : windows_)
        if (w->state_.label == label && w->state_.exists) target = w;
    }
    if (!target) return;
    auto h = hooks();
    // Without this hook the window simply closes; a hook that returns false keeps it open. No lock
    // is held here, so the hook can use the window and the shell.
    if (h.close_requested && !h.close_requested(*target)) return;
    {
      std::lock_guard lock(mu_);
      target->state_.exists = false;
      target->state_.visible = false;
      // Gone from the list, but target still keeps the window object alive until this work ends.
      windows_.erase(std::remove(windows_.begin(), windows_.end(), target), windows_.end());
    }
    // Called after the removal, so a handler that lists the windows no longer finds this one.
    if (h.closed) h.closed(label);
  });
}

void HeadlessShell::select_tray(std::string id) {
  // As with the other user events, this returns before the hook has run, and without a hook
  // nothing happens.
  post_main([this, id = std::move(id)] {
    if (auto h = hooks(); h.tray_selected) h.tray_selected(id);
  });
}

void HeadlessShell::second_launch(std::vector<std::string> argv, std::string cwd) {
  post_main([this, argv = std::move(argv), cwd = std::move(cwd)] {
    if (auto h = hooks(); h.second_launch) h.second_launch(argv, cwd);
  });
}

void HeadlessShell::push_links(std::vector<std::string> urls) {
  post_main([this, urls = std::move(urls)] {
    if (auto h = hooks(); h.links) h.links(urls);
  });
}

void HeadlessShell::open_window_request(std::string_view label, std::string url) {
  post_main([this, label = std::string(label), url = std::move(url)]() mutable {
    std::shared_ptr<HeadlessWindow> target;
    {
      std::lock_guard lock(mu_);
      for (auto& w : windows_)
        if (w->state_.label == label && w->state_.exists) target = w;
    }
    // A request from a window that is not open is dropped silently.
    if (target) target->request_new_window(std::move(url));
  });
}

void HeadlessShell::set_start_links(std::vector<std::string> urls) {
  std::lock_guard lock(mu_);
  start_links_ = std::move(urls);
}

void HeadlessShell::set_displays(std::vector<Display> displays) {
  std::lock_guard lock(mu_);
  displays_ = std::move(displays);
}

void HeadlessShell::set_window_state(std::string_view label,
                                     const std::function<void(WindowState&)>& change) {
  // Running on the main thread puts the change between two pieces of work and never in the middle
  // of one. It is made under mu_, so the function passed in must not call back into the shell.
  call_on_main([&] {
    std::lock_guard lock(mu_);
    for (auto& w : windows_)
      if (w->state_.label == label) change(w->state_);
  });
}

// Also finds a window that set_window_state has marked as not existing, which window() skips.
// After request_close has removed it, the answer is empty.
std::optional<WindowState> HeadlessShell::state(std::string_view label) const {
  std::lock_guard lock(mu_);
  for (auto& w : windows_)
    if (w->state_.label == label) return w->state_;
  return std::nullopt;
}

std::vector<std::string> HeadlessShell::operations() const {
  std::lock_guard lock(mu_);
  return operations_;
}

std::vector<Emitted> HeadlessShell::emitted() const {
  std::lock_guard lock(mu_);
  return emitted_;
}

bool HeadlessShell::wait_emitted(std::size_t n, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mu_);
  // Counts all events since the shell was made, not those since the call: with two already
  // recorded, waiting for one more takes n = 3.
  return changed_.wait_for(lock, timeout, [&] { return emitted_.size() >= n; });
}

std::vector<std::string> HeadlessShell::opened_urls() const {
  std::lock_guard lock(mu_);
  return opened_urls_;
}

std::vector<std::filesystem::path> HeadlessShell::opened_paths() const {
  std::lock_guard lock(mu_);
  return opened_paths_;
}

std::optional<TraySpec> HeadlessShell::tray() const {
  std::lock_guard lock(mu_);
  return tray_;
}

std::optional<int> HeadlessShell::exit_code() const {
  std::lock_guard lock(mu_);
  return exit_code_;
}

unsigned HeadlessShell::restarts() const {
  std::lock_guard lock(mu_);
  return restarts_;
}

unsigned HeadlessShell::releases() const {
  std::lock_guard lock(mu_);
  return releases_;
}

std::vector<UpdateOffer> HeadlessShell::installed() const {
  std::lock_guard lock(mu_);
  return installed_;
}

void HeadlessShell::offer_update(std::optional<UpdateOffer> offer) {
  // An empty offer withdraws the update, so check then finds none; a copy already downloaded is
  // not touched.
  std::lock_guard lock(mu_);
  offer_ = std::move(offer);
}

// Collects what no single reply shows: window work off the main thread, commands answered twice
// and exceptions thrown by posted work.
std::vector<std::string> HeadlessShell::faults() const {
  std::lock_guard lock(mu_);
  return faults_;
}

}  // namespace zarvo_pos::shell
