#include "logs/capture.hpp"

#include <pthread.h>

#include <algorithm>

namespace zarvo_core::logs {

namespace {

std::atomic<int> g_active{0};

// Never destroyed, like the rest of the logger: logging after main has returned still looks here.
std::mutex& registry_mutex() {
  static auto& mu = *new std::mutex();
  return mu;
}

std::vector<Capture*>& registry() {
  static auto& list = *new std::vector<Capture*>();
  return list;
}

}  // namespace

std::optional<std::string> Event::field(std::string_view name) const {
  for (const auto& [n, v] : fields)
    if (n == name) return v;
  return std::nullopt;
}

Capture::Capture() {
  std::lock_guard lock(registry_mutex());
  registry().push_back(this);
  g_active.fetch_add(1);
}

Capture::~Capture() {
  std::lock_guard lock(registry_mutex());
  auto& list = registry();
  list.erase(std::remove(list.begin(), list.end(), this), list.end());
  g_active.fetch_sub(1);
}

std::vector<Event> Capture::events() const {
  std::lock_guard lock(mu_);
  return events_;
}

std::vector<Event> Capture::find(std::string_view message) const {
  std::lock_guard lock(mu_);
  std::vector<Event> out;
  for (const auto& e : events_)
    if (e.message == message) out.push_back(e);
  return out;
}

std::size_t Capture::count(std::string_view message) const {
  std::lock_guard lock(mu_);
  return static_cast<std::size_t>(
      std::count_if(events_.begin(), events_.end(), [&](const Event& e) { return e.message == message; }));
}

bool Capture::contains(Level level, std::string_view message) const {
  std::lock_guard lock(mu_);
  return std::any_of(events_.begin(), events_.end(),
                     [&](const Event& e) { return e.level == level && e.message == message; });
}

void Capture::clear() {
  std::lock_guard lock(mu_);
  events_.clear();
}

// A relaxed load is enough for this gate: delivery reads the list under the registry lock, so a
// stale answer only matters for events logged just as a capture starts or ends.
bool capturing() { return g_active.load(std::memory_order_relaxed) > 0; }

void deliver_to_captures(Level level, std::string_view target, std::string_view message,
                         std::initializer_list<Field> fields) {
  Event e{level, std::string(target), std::string(message), {}, {}};
  e.fields.reserve(fields.size());
  for (const auto& f : fields) e.fields.emplace_back(std::string(f.name), f.value);
  char name[16] = {};
  if (pthread_getname_np(pthread_self(), name, sizeof name) == 0) e.thread = name;
  // The registry lock keeps a capture alive while it is being filled.
  std::lock_guard lock(registry_mutex());
  for (Capture* c : registry()) {
    std::lock_guard inner(c->mu_);
    c->events_.push_back(e);
  }
}

}  // namespace zarvo_core::logs
