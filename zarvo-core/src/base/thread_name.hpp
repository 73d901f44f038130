// Names the calling thread for the system's tools (ps, top, gdb, /proc/<pid>/task/*/comm).
// Linux keeps at most 15 bytes of a name, so longer names ("zarvo-subscription",
// "zarvo-print-" and a station id) are cut there, at a character boundary; the full name is what
// the thread's own log records carry.
#pragma once

#include <string>
#include <string_view>

namespace zarvo_core {

inline constexpr std::size_t kThreadNameLimit = 15;

// The part of `name` the system keeps: at most 15 bytes, never half a UTF-8 character.
std::string os_thread_name(std::string_view name);
// Sets the calling thread's name; a name the system refuses leaves the thread unnamed.
void name_this_thread(std::string_view name);

}  // namespace zarvo_core
