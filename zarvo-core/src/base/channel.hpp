// An unbounded multi-producer channel: the way threads hand work and events to each other.
// Senders and receivers share one state; the channel closes when every sender is gone (the
// receiver then drains what is left) or when the receiver is gone (sends then fail). A `Bell`
// lets one thread wait on several channels at once.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

namespace zarvo_core::channel {

// Rung by every channel it is attached to (Receiver::set_bell) after each send and when the
// channel's last sender goes, so that a thread reading several channels can sleep until one of
// them changes. Take `rung()` before looking at the channels and wait past it: a change in
// between is never missed.
class Bell {
 public:
  void ring() {
    {
      std::lock_guard lock(mu_);
      ++rung_;
    }
    cv_.notify_all();
  }
  std::uint64_t rung() const {
    std::lock_guard lock(mu_);
    return rung_;
  }
  // Waits until the bell has rung since `seen` (an earlier `rung()`); false after `timeout`.
  template <class Rep, class Period>
  bool wait(std::uint64_t seen, std::chrono::duration<Rep, Period> timeout) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, timeout, [&] { return rung_ != seen; });
  }

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::uint64_t rung_ = 0;
};

namespace detail {
template <class T>
struct State {
  std::mutex mu;
  std::condition_variable cv;
  std::deque<T> items;
  std::size_t senders = 0;
  bool receiver_alive = true;
  std::shared_ptr<Bell> bell;
};
}  // namespace detail

enum class RecvStatus { Item, Timeout, Closed };

template <class T>
class Sender {
 public:
  Sender() = default;
  explicit Sender(std::shared_ptr<detail::State<T>> s) : s_(std::move(s)) { attach(); }
  Sender(const Sender& o) : s_(o.s_) { attach(); }
  Sender(Sender&& o) noexcept : s_(std::move(o.s_)) {}
  Sender& operator=(Sender o) noexcept {
    std::swap(s_, o.s_);
    return *this;
  }
  ~Sender() { detach(); }

  // False when the receiver has gone; the item is dropped then.
  bool send(T item) const {
    if (!s_) return false;
    std::shared_ptr<Bell> bell;
    {
      std::lock_guard lock(s_->mu);
      if (!s_->receiver_alive) return false;
      s_->items.push_back(std::move(item));
      if (s_->bell) bell = s_->bell;
    }
    s_->cv.notify_one();
    if (bell) bell->ring();
    return true;
  }

  explicit operator bool() const { return s_ != nullptr; }

 private:
  void attach() {
    if (!s_) return;
    std::lock_guard lock(s_->mu);
    ++s_->senders;
  }
  void detach() {
    if (!s_) return;
    bool last;
    std::shared_ptr<Bell> bell;
    {
      std::lock_guard lock(s_->mu);
      last = --s_->senders == 0;
      if (last) bell = s_->bell;
    }
    if (last) s_->cv.notify_all();
    if (bell) bell->ring();
    s_.reset();
  }
  std::shared_ptr<detail::State<T>> s_;
};

template <class T>
class Receiver {
 public:
  Receiver() = default;
  explicit Receiver(std::shared_ptr<detail::State<T>> s) : s_(std::move(s)) {}
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&& o) noexcept {
    close();
    s_ = std::move(o.s_);
    return *this;
  }
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  ~Receiver() { close(); }

  // Waits up to `timeout` for an item. Closed only once every sender is gone and nothing is left.
  template <class Rep, class Period>
  RecvStatus recv_timeout(std::chrono::duration<Rep, Period> timeout, T& out) {
    std::unique_lock lock(s_->mu);
    if (!s_->cv.wait_for(lock, timeout, [&] { return !s_->items.empty() || s_->senders == 0; }))
      return RecvStatus::Timeout;
    return take(out);
  }

  // Waits for an item; nullopt once the channel is closed and drained.
  std::optional<T> recv() {
    std::unique_lock lock(s_->mu);
    s_->cv.wait(lock, [&] { return !s_->items.empty() || s_->senders == 0; });
    T out;
    if (take(out) == RecvStatus::Closed) return std::nullopt;
    return out;
  }

  std::optional<T> try_recv() {
    std::lock_guard lock(s_->mu);
    if (s_->items.empty()) return std::nullopt;
    T out = std::move(s_->items.front());
    s_->items.pop_front();
    return out;
  }

  // From now on `bell` rings after every send and when the last sender goes.
  void set_bell(std::shared_ptr<Bell> bell) {
    std::lock_guard lock(s_->mu);
    s_->bell = std::move(bell);
  }

  explicit operator bool() const { return s_ != nullptr; }

 private:
  RecvStatus take(T& out) {
    if (s_->items.empty()) return RecvStatus::Closed;
    out = std::move(s_->items.front());
    s_->items.pop_front();
    return RecvStatus::Item;
  }
  void close() {
    if (!s_) return;
    std::lock_guard lock(s_->mu);
    s_->receiver_alive = false;
    s_->items.clear();
  }
  std::shared_ptr<detail::State<T>> s_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> make() {
  auto s = std::make_shared<detail::State<T>>();
  return {Sender<T>(s), Receiver<T>(s)};
}

}  // namespace zarvo_core::channel
