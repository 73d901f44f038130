#include "remote/activation.hpp"

#include <fmt/format.h>

#include "base/paths.hpp"
#include "base/text.hpp"
#include "base/url.hpp"
#include "config/app_config.hpp"
#include "desktop/windows.hpp"
#include "logs/log.hpp"
#include "state/config_store.hpp"

namespace zarvo_pos::activation {

namespace logs = zarvo_core::logs;
using zarvo_core::config::AppConfig;

namespace {

// The pieces of a URL this module looks at, by its generic syntax.
struct Parts {
  std::string scheme;  // lower case
  std::optional<std::string> host;
  std::string_view path;
  std::string_view query;
};

std::optional<Parts> split(std::string_view url) {
  const auto colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  Parts p;
  for (char c : url.substr(0, colon)) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' ||
                    c == '-' || c == '.';
    if (!ok) return std::nullopt;
    p.scheme += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  }
  std::string_view rest = url.substr(colon + 1);
  if (const auto hash = rest.find('#'); hash != std::string_view::npos) rest = rest.substr(0, hash);
  if (const auto q = rest.find('?'); q != std::string_view::npos) {
    p.query = rest.substr(q + 1);
    rest = rest.substr(0, q);
  }
  if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    const auto slash = rest.find('/');
    const std::string_view authority = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash);
    auto parts = zarvo_core::url::split_authority(authority);
    if (!parts) return std::nullopt;
    if (!parts->host.empty()) p.host = parts->host;
  }
  p.path = rest;
  return p;
}

std::string_view strip_slashes(std::string_view s) {
  while (!s.empty() && s.front() == '/') s.remove_prefix(1);
  while (!s.empty() && s.back() == '/') s.remove_suffix(1);
  return s;
}

std::optional<std::string> accepted_key(std::string_view url) {
  if (!is_activation(url)) return std::nullopt;
  auto key = param(url, "key");
  if (!key || key->size() > kMaxKey) return std::nullopt;
  return key;
}

AppConfig current_config() { return ConfigStore::read_file_or_defaults(); }

}  // namespace

bool is_activation(std::string_view url) {
  auto p = split(url);
  if (!p || p->scheme != "zarvo-pos") return false;
  if (p->host) return *p->host == "activate";
  return strip_slashes(p->path) == "activate";
}

std::optional<std::string> param(std::string_view url, std::string_view name) {
  auto p = split(url);
  if (!p) return std::nullopt;
  std::string_view query = p->query;
  while (true) {
    const auto amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    if (!pair.empty()) {
      const auto eq = pair.find('=');
      if (zarvo_core::url::form_decode(pair.substr(0, eq)) == name) {
        const std::string value =
            eq == std::string_view::npos ? std::string() : zarvo_core::url::form_decode(pair.substr(eq + 1));
        std::string trimmed(zarvo_core::text::trim_white_space(value));
        if (trimmed.empty()) return std::nullopt;
        return trimmed;
      }
    }
    if (amp == std::string_view::npos) return std::nullopt;
    query.remove_prefix(amp + 1);
  }
}

bool token_acceptable(std::string_view token) {
  if (token.size() > kMaxToken) return false;
  std::size_t dots = 0;
  for (char c : token) {
    if (c == '.')
      ++dots;
    else if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
               c == '_'))
      return false;
  }
  return dots == 2;
}

void accept(shell::Shell& shell, PendingKey& pending, const std::vector<std::string>& urls) {
  const std::string* chosen = nullptr;
  std::optional<std::string> key;
  for (const auto& u : urls) {
    if ((key = accepted_key(u))) {
      chosen = &u;
      break;
    }
  }
  if (!chosen) {
    logs::info(kTarget, "opened by a link that is not an activation link");
    return;
  }
  tray::show_main(shell);
  if (current_config().onboarded) {
    logs::warn(kTarget, "activation link ignored: this till is already set up");
    return;
  }
  std::optional<std::string> token = param(*chosen, "token");
  if (token && !token_acceptable(*token)) token.reset();
  const bool signed_in = token.has_value();
  {
    auto key_slot = pending.key.lock();
    if (!key_slot) {
      logs::warn(kTarget, "activation link dropped: the pending key is unusable");
      return;
    }
    auto token_slot = pending.token.lock();
    if (!token_slot) {
      logs::warn(kTarget, "activation link dropped: the pending key is unusable");
      return;
    }
    **key_slot = std::move(key);
    **token_slot = std::move(token);
  }
  logs::info(kTarget, "activation key received by link", {{"signed_in", signed_in}});
  if (auto r = shell.emit_to("main", kKeyEvent, zarvo_core::json::Value(nullptr)); !r)
    logs::warn(kTarget, "could not tell the agent window about the key", {{"error", r.error()}});
}

void install(shell::Shell& shell, PendingKey& pending) {
  auto links = shell.start_links();
  if (!links.empty()) accept(shell, pending, links);
}

std::optional<std::string> take_activation_key(PendingKey& pending) {
  auto slot = pending.key.lock();
  if (!slot) return std::nullopt;
  return std::exchange(**slot, std::nullopt);
}

std::expected<void, std::string> open_connect_page(shell::Shell& shell) {
  auto config = ConfigStore::read_file();
  if (!config) return std::unexpected(config.error());
  std::string_view base = zarvo_core::text::trim_white_space(config->pos_url);
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  const std::string address = fmt::format("{}/updates/install?connect=1", base);
  // Only web addresses go to the browser: a configured address of another scheme could make the
  // system's opener start something else.
  const auto parts = split(address);
  if (!parts || (parts->scheme != "http" && parts->scheme != "https"))
    return std::unexpected(
        fmt::format("could not open the browser: `{}` is not an http or https address", address));
  if (auto r = shell.open_url(address); !r)
    return std::unexpected(fmt::format("could not open the browser: {}", r.error()));
  logs::info(kTarget, "opened the connect page in the browser", {{"url", address}});
  return {};
}

std::expected<bool, std::string> open_pos_with_session(shell::Shell& shell, AppState& state,
                                                       PendingKey& pending) {
  std::optional<std::string> token;
  {
    auto slot = pending.token.lock();
    if (!slot) return std::unexpected(std::string(kPoisonedLockText));
    token = std::exchange(**slot, std::nullopt);
  }
  if (!token) return false;
  auto config = state.config.current();
  if (!config) return std::unexpected(config.error());
  if (auto r = windows::show_pos_at(shell, state, config->pos_url, token); !r)
    return std::unexpected(r.error());
  logs::info(kTarget, "opened the POS with the session from the install page");
  return true;
}

}  // namespace zarvo_pos::activation
