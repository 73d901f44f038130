// Desktop Entry files of our own: the launch-at-login entry in $XDG_CONFIG_HOME/autostart and
// the handler of "zarvo-pos:" links in $XDG_DATA_HOME/applications.
//
// The executable's path goes into an Exec line, so it is quoted and escaped by the Desktop Entry
// rules: a path with blanks, quotes, "$", "`", "\" or "%" still starts exactly that file.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace zarvo_pos::xdg {

inline constexpr std::string_view kEntryName = "zarvo-pos.desktop";
inline constexpr std::string_view kLinkScheme = "zarvo-pos";

// $XDG_CONFIG_HOME (absolute), else $HOME/.config; $XDG_DATA_HOME, else $HOME/.local/share.
std::filesystem::path config_home();
std::filesystem::path data_home();

std::filesystem::path autostart_path();     // config_home()/autostart/zarvo-pos.desktop
std::filesystem::path link_handler_path();  // data_home()/applications/zarvo-pos.desktop

// One argument of an Exec line, quoted when it needs it, with the string escapes of the file
// format applied on top.
std::string exec_argument(std::string_view arg);

// The whole file texts.
std::string autostart_entry(const std::filesystem::path& executable);
std::string link_handler_entry(const std::filesystem::path& executable);

// Writes (atomically) or removes the launch-at-login entry. Removing an entry that is not there
// is success, so a till with launch at login off starts without a warning.
std::expected<void, std::string> set_autostart(bool enable, const std::filesystem::path& executable);

// Writes the link handler entry (atomically) when its content differs.
std::expected<void, std::string> write_link_handler(const std::filesystem::path& executable);

}  // namespace zarvo_pos::xdg
