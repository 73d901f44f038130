// A mutex with the value it guards, which remembers that a holder failed: a guard left by an
// exception marks the lock poisoned, and every later lock() reports it instead of handing out
// data that a half-finished change may have left inconsistent.
#pragma once

#include <atomic>
#include <exception>
#include <expected>
#include <mutex>
#include <string_view>
#include <utility>

namespace zarvo_pos {

// What a poisoned lock reports; `fail` turns it into the text the page sees.
struct Poisoned {};
inline constexpr std::string_view kPoisonedLockText = "poisoned lock: another task failed inside";

template <class T>
class Guarded {
 public:
  class Lock {
   public:
    Lock(Lock&& o) noexcept
        : owner_(std::exchange(o.owner_, nullptr)), lock_(std::move(o.lock_)), entry_(o.entry_) {}
    Lock& operator=(Lock&&) = delete;
    ~Lock() {
      // Leaving by an exception that began while the lock was held: the value may be half changed.
      if (owner_ && std::uncaught_exceptions() > entry_) owner_->poisoned_.store(true);
    }
    T& operator*() const { return owner_->value_; }
    T* operator->() const { return &owner_->value_; }

   private:
    friend class Guarded;
    explicit Lock(Guarded* owner) : owner_(owner), lock_(owner->mu_), entry_(std::uncaught_exceptions()) {}
    Guarded* owner_;
    std::unique_lock<std::mutex> lock_;
    int entry_;
  };

  Guarded() = default;
  explicit Guarded(T value) : value_(std::move(value)) {}
  Guarded(const Guarded&) = delete;
  Guarded& operator=(const Guarded&) = delete;

  // Waits for the lock. A poisoned lock is released again at once and reported.
  std::expected<Lock, Poisoned> lock() {
    Lock l(this);
    if (poisoned_.load()) {
      l.owner_ = nullptr;  // nothing more to poison; the unique_lock unlocks on return
      return std::unexpected(Poisoned{});
    }
    return l;
  }
  bool poisoned() const { return poisoned_.load(); }

 private:
  std::mutex mu_;
  T value_{};
  std::atomic<bool> poisoned_{false};
};

}  // namespace zarvo_pos
