// The targets the desktop application's log lines carry. Operators filter on them (ZARVO_LOG)
// and tests look for them, so each is spelled once, here; the library's are in logs/targets.hpp.
#pragma once

#include <string_view>

namespace zarvo_pos::targets {

// The shell core: start-up, the named commands, windows and the agent's control.
inline constexpr std::string_view kLib = "zarvo_pos_lib";
inline constexpr std::string_view kActivation = "zarvo_pos_lib::activation";
inline constexpr std::string_view kRemote = "zarvo_pos_lib::remote";
inline constexpr std::string_view kShell = "zarvo_pos_lib::shell";
inline constexpr std::string_view kTray = "zarvo_pos_lib::tray";
inline constexpr std::string_view kUpdate = "zarvo_pos_lib::update";
inline constexpr std::string_view kWebcache = "zarvo_pos_lib::webcache";

}  // namespace zarvo_pos::targets
