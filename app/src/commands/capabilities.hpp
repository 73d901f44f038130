// Which window, showing a page of which origin, may call which named command. The shell takes
// the label and the calling frame's origin itself; nothing the page says counts.
//
//   "main"           the embedded agent interface only: every command
//   "pos"            the embedded interface; https pages of the older point-of-sale host and of
//                    hosts under the maker's system domain; in development builds also
//                    localhost:3000 pages: agent_health_ipc, log_ipc, print_receipt_ipc,
//                    show_agent_ui, this_device
//   "order_monitor"  nothing
// The self-update's calls ("plugin:updater|check", "|download", "|install") are the agent
// interface's alone: the "main" window's embedded page, from its top frame.
#pragma once

#include <string>
#include <string_view>

namespace zarvo_pos::capabilities {

// The prefix of the self-update's calls.
inline constexpr std::string_view kUpdaterPrefix = "plugin:updater|";

// The origins the "pos" window trusts besides the embedded interface.
struct PosOrigins {
  std::string retired_host;   // host[:port] of the older point-of-sale address, over https
  std::string system_domain;  // every https host under it (not the domain itself)
  bool development = false;   // http(s)://*.localhost:3000 and http://localhost:3000
};
// This build's: the older point-of-sale address and the system domain chosen at build time.
const PosOrigins& build_pos_origins();

// The calling frame, as the shell knows it.
struct Caller {
  std::string_view label;
  std::string_view origin;
  bool main_frame = true;
};

// The one check every call from a page passes before anything of it runs.
bool allowed(const Caller& caller, std::string_view command, const PosOrigins& pos);
inline bool allowed(std::string_view label, std::string_view origin, std::string_view command,
                    const PosOrigins& pos) {
  return allowed(Caller{label, origin}, command, pos);
}
inline bool allowed(std::string_view label, std::string_view origin, std::string_view command) {
  return allowed(label, origin, command, build_pos_origins());
}
// What the page is told when the check refuses `command` to the window `label`.
std::string refusal(std::string_view label, std::string_view command);

}  // namespace zarvo_pos::capabilities
