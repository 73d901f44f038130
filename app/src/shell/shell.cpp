#include "shell/shell.hpp"

#include <condition_variable>
#include <exception>
#include <future>
#include <mutex>

#include "json/write.hpp"

#ifndef ZARVO_APP_VERSION
#error "ZARVO_APP_VERSION is set by app/CMakeLists.txt"
#endif

namespace zarvo_pos::shell {

const PackageInfo& package_info() {
  static const PackageInfo info{"Zarvo", "zarvo-pos", ZARVO_APP_VERSION, "Zarvo POS and print agent"};
  return info;
}

void Shell::call_on_main(const std::function<void()>& work) {
  // Posting from the main thread and then waiting would block the very thread that must run the
  // work.
  if (on_main_thread()) {
    work();
    return;
  }
  std::promise<void> done;
  auto finished = done.get_future();
  // Borrows work and done from this frame, so the wait below must stay; get() rethrows what work
  // threw.
  post_main([&] {
    try {
      work();
      done.set_value();
    } catch (...) {
      done.set_exception(std::current_exception());
    }
  });
  finished.get();
}

Status Shell::emit(std::string_view event, const zarvo_core::json::Value& payload) {
  return emit_json(std::nullopt, event, zarvo_core::json::write(payload));
}

Status Shell::emit_to(std::string_view label, std::string_view event,
                      const zarvo_core::json::Value& payload) {
  return emit_json(label, event, zarvo_core::json::write(payload));
}

namespace {

class SystemSleeper final : public Sleeper {
 public:
  std::chrono::steady_clock::time_point now() override { return std::chrono::steady_clock::now(); }
  bool sleep_for(std::chrono::milliseconds d) override {
    std::unique_lock lock(mu_);
    // The predicate absorbs spurious wakes; stopped_ is never reset, so sleeps begun after
    // shutdown return false at once.
    cv_.wait_for(lock, d, [&] { return stopped_; });
    return !stopped_;
  }
  void shutdown() override {
    {
      std::lock_guard lock(mu_);
      stopped_ = true;
    }
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool stopped_ = false;
};

}  // namespace

std::shared_ptr<Sleeper> system_sleeper() { return std::make_shared<SystemSleeper>(); }

}  // namespace zarvo_pos::shell
