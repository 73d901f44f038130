#include "desktop/desktop_entry.hpp"

#include <fmt/format.h>

#include <cstdlib>

#include "base/fsutil.hpp"

namespace zarvo_pos::xdg {
namespace fs = std::filesystem;
namespace {

fs::path home_or(const char* variable, const char* fallback) {
  const char* v = std::getenv(variable);
  if (v && v[0] == '/') return v;
  const char* home = std::getenv("HOME");
  return fs::path(home && *home ? home : "/") / fallback;
}

// Characters that make an Exec argument need quotes.
constexpr std::string_view kReserved = " \t\n\"'\\><~|&;$*?#()`";

std::expected<void, std::string> write_entry(const fs::path& path, const std::string& text) {
  if (auto old = zarvo_core::fsutil::read_all(path); old && *old == text) return {};
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  if (ec)
    return std::unexpected(fmt::format("cannot create {}: {}", path.parent_path().string(), ec.message()));
  if (auto r = zarvo_core::fsutil::write_atomic(path, text); !r) return std::unexpected(r.error().message());
  return {};
}

}  // namespace

fs::path config_home() { return home_or("XDG_CONFIG_HOME", ".config"); }
fs::path data_home() { return home_or("XDG_DATA_HOME", ".local/share"); }
fs::path autostart_path() { return config_home() / "autostart" / kEntryName; }
fs::path link_handler_path() { return data_home() / "applications" / kEntryName; }

std::string exec_argument(std::string_view arg) {
  std::string quoted;
  if (arg.find_first_of(kReserved) == std::string_view::npos && !arg.empty()) {
    quoted = arg;
  } else {
    quoted = "\"";
    for (char c : arg) {
      if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
      quoted += c;
    }
    quoted += '"';
  }
  // Field codes, then the string escapes every value of the file goes through.
  std::string out;
  for (char c : quoted) {
    switch (c) {
      case '%':
        out += "%%";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string autostart_entry(const fs::path& executable) {
  return fmt::format(
      "[Desktop Entry]\n"
      "Type=Application\n"
      "Name=Zarvo\n"
      "Comment=Zarvo POS and print agent\n"
      "Exec={}\n"
      "Icon=zarvo-pos\n"
      "Terminal=false\n"
      "X-GNOME-Autostart-enabled=true\n",
      exec_argument(executable.string()));
}

std::string link_handler_entry(const fs::path& executable) {
  return fmt::format(
      "[Desktop Entry]\n"
      "Type=Application\n"
      "Name=Zarvo\n"
      "Comment=Zarvo POS and print agent\n"
      "Exec={} %u\n"
      "Icon=zarvo-pos\n"
      "Terminal=false\n"
      "NoDisplay=true\n"
      "MimeType=x-scheme-handler/{};\n",
      exec_argument(executable.string()), kLinkScheme);
}

std::expected<void, std::string> set_autostart(bool enable, const fs::path& executable) {
  const fs::path path = autostart_path();
  if (enable) return write_entry(path, autostart_entry(executable));
  std::error_code ec;
  fs::remove(path, ec);
  if (ec && ec != std::errc::no_such_file_or_directory)
    return std::unexpected(fmt::format("cannot remove {}: {}", path.string(), ec.message()));
  return {};
}

std::expected<void, std::string> write_link_handler(const fs::path& executable) {
  return write_entry(link_handler_path(), link_handler_entry(executable));
}

}  // namespace zarvo_pos::xdg
