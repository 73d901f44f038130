#include "commands/capabilities.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cctype>

#include "config/build.hpp"
#include "shell/shell.hpp"

#ifndef ZARVO_SYSTEM_DOMAIN
#error "ZARVO_SYSTEM_DOMAIN is set by app/CMakeLists.txt"
#endif

namespace zarvo_pos::capabilities {

namespace {

constexpr std::array<std::string_view, 5> kPosCommands{"agent_health_ipc", "log_ipc", "print_receipt_ipc",
                                                       "show_agent_ui", "this_device"};

std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

struct Origin {
  std::string scheme;
  std::string host;
  std::string port;  // empty: the scheme's default
};

// "scheme://host[:port]" and nothing more; anything else ("null", a path, user info) is no
// origin we trust.
bool parse(std::string_view text, Origin& out) {
  const auto sep = text.find("://");
  if (sep == std::string_view::npos || sep == 0) return false;
  out.scheme = lower(text.substr(0, sep));
  std::string_view authority = text.substr(sep + 3);
  if (authority.empty() || authority.find_first_of("/?#@\\ ") != std::string_view::npos) return false;
  if (const auto colon = authority.rfind(':'); colon != std::string_view::npos && authority.front() != '[') {
    out.port = std::string(authority.substr(colon + 1));
    authority = authority.substr(0, colon);
    if (out.port.empty() ||
        !std::all_of(out.port.begin(), out.port.end(), [](unsigned char c) { return std::isdigit(c); }))
      return false;
  }
  out.host = lower(authority);
  return !out.host.empty();
}

bool under(std::string_view host, std::string_view domain) {
  return !domain.empty() && host.size() > domain.size() + 1 && host.ends_with(domain) &&
         host[host.size() - domain.size() - 1] == '.';
}

bool pos_origin(std::string_view origin, const PosOrigins& pos) {
  if (origin == shell::kEmbeddedOrigin) return true;
  Origin o;
  if (!parse(origin, o)) return false;
  const std::string authority = o.port.empty() ? o.host : o.host + ":" + o.port;
  if (o.scheme == "https") {
    if (!pos.retired_host.empty() && authority == lower(pos.retired_host)) return true;
    if (o.port.empty() && under(o.host, lower(pos.system_domain))) return true;
  }
  if (pos.development && o.port == "3000") {
    if ((o.scheme == "http" || o.scheme == "https") && under(o.host, "localhost")) return true;
    if (o.scheme == "http" && o.host == "localhost") return true;
  }
  return false;
}

std::string host_of(std::string_view url) {
  const auto sep = url.find("://");
  if (sep == std::string_view::npos) return {};
  auto rest = url.substr(sep + 3);
  return std::string(rest.substr(0, rest.find_first_of("/?#")));
}

}  // namespace

const PosOrigins& build_pos_origins() {
  static const PosOrigins origins{host_of(zarvo_core::config::build::retired_pos_url()), ZARVO_SYSTEM_DOMAIN,
                                  ZARVO_DEV_BUILD != 0};
  return origins;
}

bool allowed(const Caller& caller, std::string_view command, const PosOrigins& pos) {
  const auto& [label, origin, main_frame] = caller;
  if (command.starts_with(kUpdaterPrefix))
    return label == "main" && origin == shell::kEmbeddedOrigin && main_frame;
  if (label == "main") return origin == shell::kEmbeddedOrigin;
  if (label == "pos")
    return pos_origin(origin, pos) &&
           std::find(kPosCommands.begin(), kPosCommands.end(), command) != kPosCommands.end();
  return false;
}

std::string refusal(std::string_view label, std::string_view command) {
  if (command.starts_with(kUpdaterPrefix)) return fmt::format("{} not allowed on window {}", command, label);
  return fmt::format("command `{}` is not allowed in the window `{}`", command, label);
}

}  // namespace zarvo_pos::capabilities
