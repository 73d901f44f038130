// A hook for tests: while a Capture lives, every event logged by any thread is recorded in it as
// given (message and fields unescaped), whatever the filter says, so a test can assert on what a
// module logged without reading files or standard error.
//
//   logs::Capture cap;
//   queue.store(job);
//   EXPECT_TRUE(cap.contains(logs::Level::Info, "job stored"));
//   EXPECT_EQ(cap.find("job stored").at(0).field("job"), "7");
#pragma once

#include <atomic>
#include <cstddef>
#include <initializer_list>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "logs/log.hpp"

namespace zarvo_core::logs {

struct Event {
  Level level = Level::Info;
  std::string target;
  std::string message;
  std::vector<std::pair<std::string, std::string>> fields;
  std::string thread;  // the name the system keeps for the thread that logged it

  // The value of the first field of that name.
  std::optional<std::string> field(std::string_view name) const;
};

class Capture {
 public:
  Capture();
  ~Capture();
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;

  std::vector<Event> events() const;
  // The events with this message, in the order they were logged.
  std::vector<Event> find(std::string_view message) const;
  std::size_t count(std::string_view message) const;
  bool contains(Level level, std::string_view message) const;
  void clear();

 private:
  friend void deliver_to_captures(Level, std::string_view, std::string_view, std::initializer_list<Field>);
  mutable std::mutex mu_;
  std::vector<Event> events_;
};

// Called by the logging facility for every event while a capture is active.
void deliver_to_captures(Level level, std::string_view target, std::string_view message,
                         std::initializer_list<Field> fields);
bool capturing();

}  // namespace zarvo_core::logs
